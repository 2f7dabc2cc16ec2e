#pragma once
// The entry of every thread the tool starts. An exception that leaves a thread's function ends
// the process through std::terminate: no result file, and the browser and its profile left
// behind. The guard catches whatever escapes and hands its text to the thread's own way of
// failing, which turns it into an outcome the run already knows (a lost connection, a
// diagnostic, a failed launch).

#include <concepts>
#include <exception>
#include <string_view>
#include <utility>

#include "support/texts.h"

namespace vorrin::support {

// Runs `body()`; true when it returned. If anything escapes it, `on_escape(text)` runs with the
// exception's what() and the result is false. What escapes `on_escape` is dropped: by then the
// thread has nothing left to fail with.
template <class Body, class OnEscape>
bool run_guarded(Body&& body, OnEscape&& on_escape) noexcept {
  std::string_view text;
  try {
    std::forward<Body>(body)();
    return true;
  } catch (const std::exception& e) {
    text = e.what();
    try {
      on_escape(text);
    } catch (...) {
    }
  } catch (...) {
    try {
      on_escape(texts::kUnknownException);
    } catch (...) {
    }
  }
  return false;
}

// A thread function (for std::jthread or std::thread) that runs `body` under run_guarded. The
// arguments the thread passes, a std::stop_token among them, reach `body` when it takes them.
template <class Body, class OnEscape>
auto guarded(Body body, OnEscape on_escape) {
  return [ body = std::move(body), on_escape = std::move(on_escape) ]<class... Args>(
      Args && ... args) mutable requires std::invocable<Body&, Args...> {
    run_guarded([&] { body(std::forward<Args>(args)...); }, on_escape);
  };
}

}  // namespace vorrin::support
