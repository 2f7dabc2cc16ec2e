#pragma once
// A count of running tasks that a thread can wait to see drop to zero.

#include <condition_variable>
#include <mutex>

namespace vorrin::support {

// Counts running tasks; wait() returns once the count is zero (at once if it is).
class WaitGroup {
 public:
  void add() {
    std::lock_guard lock(mu_);
    ++count_;
  }
  void done() {
    {
      std::lock_guard lock(mu_);
      --count_;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

}  // namespace vorrin::support
