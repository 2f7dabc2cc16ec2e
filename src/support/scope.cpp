#include "support/scope.h"

#include "support/sleep.h"
#include "support/thread_guard.h"

namespace vorrin::support {

ScopePtr Scope::make_root() { return std::make_shared<Scope>(PassKey{}); }

ScopePtr Scope::adopt_child(ScopePtr child) {
  child->parent_ = shared_from_this();
  // Runs at once, on this thread, if this scope has already ended.
  child->parent_link_.emplace(token(), EndWithParent{child.get(), this});
  return child;
}

ScopePtr Scope::make_child() { return adopt_child(std::make_shared<Scope>(PassKey{})); }

ScopePtr Scope::make_child_until(Clock::time_point deadline) {
  auto child = adopt_child(std::make_shared<Scope>(PassKey{}));
  if (child->done()) return child;
  // A platform timer: one thread that sleeps until the deadline or until the scope ends. It waits
  // on the scope's own timer stop, not on the thread object's: the deadline may pass, or the
  // parent end, while the thread object is still being stored below.
  // A timer that fails ends its scope with the failure: a deadline must never be lost.
  Scope* self = child.get();
  child->deadline_timer_ = std::thread(guarded(
      [self, deadline, stop = child->timer_stop_.get_token()] {
        if (sleep_until(deadline, stop)) {
          self->end(Error(std::string(texts::kDeadlineExceeded), ErrorKind::kDeadlineExceeded));
        }
      },
      [self](std::string_view text) { self->end(Error(std::string(text))); }));
  return child;
}

void Scope::EndWithParent::operator()() const {
  child->end(parent->error().value_or(Error(std::string(texts::kCanceled), ErrorKind::kCanceled)));
}

void Scope::cancel() { end(Error(std::string(texts::kCanceled), ErrorKind::kCanceled)); }

void Scope::end(Error error) {
  {
    std::lock_guard lock(mu_);
    if (error_) return;
    error_ = std::move(error);
  }
  source_.request_stop();
  timer_stop_.request_stop();
}

std::optional<Error> Scope::error() const {
  std::lock_guard lock(mu_);
  return error_;
}

void Scope::wait() const { sleep_until_stopped(token()); }

bool Scope::sleep_for(Clock::duration duration) const {
  return support::sleep_for(duration, token());
}

Scope::~Scope() {
  // Unhook from the parent first, so that the parent's end can no longer reach this scope.
  parent_link_.reset();
  // The timer thread holds no reference to the scope, so this never runs on it: joining the
  // timer cannot be a self-join.
  timer_stop_.request_stop();
  if (deadline_timer_.joinable()) deadline_timer_.join();
}

Error scope_error(const Scope& scope) {
  return scope.error().value_or(Error(std::string(texts::kCanceled), ErrorKind::kCanceled));
}

}  // namespace vorrin::support
