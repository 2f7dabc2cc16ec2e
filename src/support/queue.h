#pragma once
// A queue whose pushes never block: with a capacity of one it is the one-slot queue (a report
// that its writer must never wait to hand over), unbounded it is an inbox between two threads. Pops
// wait for an item, for close(), or for a scope's end.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "support/scope.h"
#include "support/texts.h"

namespace vorrin::support {

template <class T>
class Queue {
 public:
  static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

  explicit Queue(std::size_t capacity = kUnbounded) : capacity_(capacity) {}

  // False when the queue is full or closed; the item is then dropped.
  bool push(T item) {
    {
      std::lock_guard lock(mu_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(item));
    }
    cv_.notify_one();
    return true;
  }

  // After close() pushes fail and pops return what is left, then nothing.
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  // Waits, with no limit, for an item; nothing once the queue is closed and empty.
  std::optional<T> pop() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !items_.empty() || closed_; });
    return take_front();
  }

  // Waits for an item or the end of `scope` (its error), or for close() ("queue closed").
  Result<T> pop(const Scope& scope) {
    std::unique_lock lock(mu_);
    if (!cv_.wait(lock, scope.token(), [&] { return !items_.empty() || closed_; })) {
      return fail(scope_error(scope));
    }
    if (auto item = take_front()) return std::move(*item);
    return fail(std::string(texts::kQueueClosed));
  }

 private:
  std::optional<T> take_front() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    return item;
  }

  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace vorrin::support
