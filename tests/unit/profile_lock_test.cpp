#include "browser/profile_lock.h"

#include <gtest/gtest.h>

namespace vorrin::browser {
namespace {

using platform::SocketProbe;

// The browser's SingletonLock text is "HOST-PID"; host names hold hyphens themselves. On this
// host the socket decides; only where it cannot be asked does the process (42 runs with the
// profile, 43 is some other process or none).
TEST(ProfileLock, TheLockNamesAHostAndAProcessAndTheSocketDecides) {
  const auto runs_with_profile = [](long pid) { return pid == 42; };
  struct Case {
    const char* lock;
    SocketProbe socket;
    bool live;
  };
  const Case cases[] = {
      {"build-box-7-42", SocketProbe::kUnknown, true},
      {"build-box-7-43", SocketProbe::kUnknown, false},
      {"build-box-7-43", SocketProbe::kAnswers, true},
      // A pid reused by another process, or the browser's own, with nobody at its socket.
      {"build-box-7-42", SocketProbe::kNobody, false},
      {"other-host-43", SocketProbe::kNobody, true},
      {"build-box-7-", SocketProbe::kAnswers, false},
      {"build-box-7-4x2", SocketProbe::kAnswers, false},
      {"build-box-7-0", SocketProbe::kAnswers, false},
      {"42", SocketProbe::kAnswers, false},
      {"", SocketProbe::kAnswers, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        internal::lock_is_live(c.lock, std::string("build-box-7"), c.socket, runs_with_profile),
        c.live)
        << c.lock << " socket " << static_cast<int>(c.socket);
  }
  // A host that cannot be told: the socket, then the process decides.
  EXPECT_TRUE(internal::lock_is_live("anywhere-42", std::nullopt, SocketProbe::kUnknown,
                                     runs_with_profile));
  EXPECT_FALSE(internal::lock_is_live("anywhere-43", std::nullopt, SocketProbe::kUnknown,
                                      runs_with_profile));
  EXPECT_FALSE(
      internal::lock_is_live("anywhere-42", std::nullopt, SocketProbe::kNobody, runs_with_profile));
}

}  // namespace
}  // namespace vorrin::browser
