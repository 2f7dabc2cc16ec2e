#pragma once
// Turns the user's or a caller's request to stop (SIGINT, SIGTERM, SIGHUP on POSIX; Ctrl+C,
// Ctrl+Break and console close on Windows) into one call of a callback on a thread of its own,
// while an InterruptGuard is alive. The callback never runs inside a signal handler, so it may
// lock, allocate and cancel scopes.

#include <functional>
#include <memory>

namespace vorrin::platform {

class InterruptGuard {
 public:
  // Installs the handlers; `on_interrupt` runs at most once, for the first request. Later
  // requests while the guard lives are swallowed, so that a second Ctrl+C during the teardown
  // cannot kill the process before the browser and its profile are gone.
  explicit InterruptGuard(std::function<void()> on_interrupt);
  // Restores the handlers that were there before and joins the callback thread (waiting for a
  // running callback to return).
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Whether the system has announced that it ends this process within seconds, whatever it is
// doing: on Windows after a console close (the system waits about 5 s for the handler); never on
// POSIX, where a signal that ends the teardown would have to come separately.
bool ending_soon();

}  // namespace vorrin::platform
