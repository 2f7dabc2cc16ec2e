#pragma once
// Scope: a node in a tree of cancellable lifetimes, ended once, by cancellation or by its
// deadline. A child ends with its parent and takes over the parent's error. Every blocking wait
// in the program is "this thing, or the scope's end": std::condition_variable_any's stop_token
// overloads with `token()`, `wait()` and `sleep_for()` below, or support/sleep.h with `token()`.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "support/error.h"
#include "support/texts.h"

namespace vorrin::support {

class Scope;
using ScopePtr = std::shared_ptr<Scope>;

class Scope : public std::enable_shared_from_this<Scope> {
 public:
  using Clock = std::chrono::steady_clock;

  // A scope with no deadline that nothing but cancel() ends.
  static ScopePtr make_root();

  ScopePtr make_child();
  // A child that also ends, with "context deadline exceeded", at `deadline`.
  ScopePtr make_child_until(Clock::time_point deadline);
  ScopePtr make_child_for(Clock::duration timeout) {
    return make_child_until(Clock::now() + timeout);
  }

  // Ends the scope with "context canceled", unless it has ended already.
  void cancel();
  // Ends the scope with `error` if it is still open; the first cause wins. For a failure that
  // must end everything inside the scope with its own text.
  void end(Error error);

  bool done() const { return token().stop_requested(); }
  // The error the scope ended with; empty while it is open. Set before token() fires.
  std::optional<Error> error() const;
  // Stop is requested on this token once the scope has ended. A std::stop_callback on it runs
  // when the scope ends, at once if it has already ended.
  std::stop_token token() const { return source_.get_token(); }

  // Blocks until the scope has ended.
  void wait() const;
  // Waits `duration` (a platform timer) or until the scope ends: false when the scope ended.
  bool sleep_for(Clock::duration duration) const;

  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  ~Scope();

 private:
  struct PassKey {};

 public:
  explicit Scope(PassKey) {}

 private:
  struct EndWithParent {
    Scope* child;
    const Scope* parent;
    void operator()() const;
  };

  ScopePtr adopt_child(ScopePtr child);

  ScopePtr parent_;  // keeps the parent alive as long as a child is
  std::stop_source source_;
  mutable std::mutex mu_;
  std::optional<Error> error_;
  std::optional<std::stop_callback<EndWithParent>> parent_link_;
  std::stop_source timer_stop_;  // ends the deadline timer's wait
  std::thread deadline_timer_;   // joined by the destructor
};

// The error a scope ended with, or "context canceled" if it is (still) open. For callers that
// were woken by the scope's end and must report it.
Error scope_error(const Scope& scope);

}  // namespace vorrin::support
