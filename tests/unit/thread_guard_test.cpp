/*
 * Checks that exceptions leaving a thread's body end in a handler instead of std::terminate, both
 * when called directly and when wrapped for a thread.
 */
#include "support/thread_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

namespace vorrin::support {
namespace {

TEST(ThreadGuard, WhatEscapesReachesTheHandlerWithItsText) {
  std::string seen = "none";
  EXPECT_TRUE(run_guarded([] {}, [&](std::string_view text) { seen = text; }));
  EXPECT_EQ(seen, "none");
  EXPECT_FALSE(run_guarded([] { throw std::runtime_error("boom"); },
                           [&](std::string_view text) { seen = text; }));
  EXPECT_EQ(seen, "boom");
  // An int has no what(), so the handler gets a fixed text.
  EXPECT_FALSE(run_guarded([] { throw 7; }, [&](std::string_view text) { seen = text; }));
  EXPECT_EQ(seen, texts::kUnknownException);
}

TEST(ThreadGuard, AHandlerThatThrowsEndsTheThreadQuietly) {
  std::thread thread(guarded([] { throw std::runtime_error("body"); },
                             [](std::string_view) { throw std::logic_error("handler"); }));
  thread.join();  // std::terminate would end the test binary here
}

TEST(ThreadGuard, ABodyThatTakesTheStopTokenGetsIt) {
  bool stopped = false;
  {
    // The end of this block destroys the jthread, which requests the stop and then joins. Without
    // the token the loop would never end. The join also orders the write before the read below, so
    // a plain bool is enough.
    std::jthread thread(guarded(
        [&](std::stop_token stop) {
          while (!stop.stop_requested()) std::this_thread::yield();
          stopped = true;
        },
        [](std::string_view) {}));
  }
  EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace vorrin::support
