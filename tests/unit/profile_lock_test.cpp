#include "browser/profile_lock.h"

#include <gtest/gtest.h>

namespace vorrin::browser {
namespace {

// The browser's SingletonLock text is "HOST-PID"; host names hold hyphens themselves.
TEST(ProfileLock, TheLockNamesAHostAndAProcess) {
  const auto runs = [](long pid) { return pid == 42; };
  struct Case {
    const char* lock;
    bool live;
  };
  const Case cases[] = {
      {"build-box-7-42", true},
      {"build-box-7-43", false},
      {"other-host-43", true},
      {"build-box-7-", false},
      {"build-box-7-4x2", false},
      {"build-box-7-0", false},
      {"42", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(internal::lock_is_live(c.lock, std::string("build-box-7"), runs), c.live) << c.lock;
  }
  // A host that cannot be told: the process decides.
  EXPECT_TRUE(internal::lock_is_live("anywhere-42", std::nullopt, runs));
  EXPECT_FALSE(internal::lock_is_live("anywhere-43", std::nullopt, runs));
}

}  // namespace
}  // namespace vorrin::browser
