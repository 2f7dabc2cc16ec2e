#pragma once
// Tells the page session's release when the browser is gone: at once when no browser was ever
// started, else once the exit waiter has seen the process exit and attempted its profile's
// removal.

#include <variant>

#include "support/error.h"
#include "support/queue.h"
#include "support/scope.h"

namespace vorrin::browser {

class BrowserGoneSignal {
 public:
  BrowserGoneSignal() { token_.push(std::monostate{}); }

  // The launch, once the browser process has started: from now on wait_gone() waits for
  // mark_gone(). Waits for `scope` only if called a second time.
  support::Status mark_started(const support::Scope& scope) {
    auto taken = token_.pop(scope);
    if (!taken) return support::fail(taken.error());
    return {};
  }
  // The exit waiter, once the browser has exited and its profile's removal was attempted.
  void mark_gone() { token_.close(); }
  // Returns at once when the browser was never started, else waits, with no limit, for
  // mark_gone().
  void wait_gone() { token_.pop(); }

 private:
  // One token from the start: the launch takes it, so that a reader finds the queue empty and
  // waits for its closing. A reader that finds the token takes it, and a later start waits.
  support::Queue<std::monostate> token_{1};
};

}  // namespace vorrin::browser
