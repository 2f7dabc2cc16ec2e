#include "support/sleep.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace vorrin::support {

// A condition variable that nothing notifies: its stop_token overloads wake it on the stop
// request, which is exactly the interruption wanted, with no flag to poll.

bool sleep_until(std::chrono::steady_clock::time_point until, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any never_notified;
  std::unique_lock lock(mu);
  never_notified.wait_until(lock, stop, until, [] { return false; });
  return !stop.stop_requested();
}

bool sleep_for(std::chrono::steady_clock::duration duration, std::stop_token stop) {
  return sleep_until(std::chrono::steady_clock::now() + duration, std::move(stop));
}

void sleep_until_stopped(std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any never_notified;
  std::unique_lock lock(mu);
  never_notified.wait(lock, stop, [] { return false; });
}

}  // namespace vorrin::support
