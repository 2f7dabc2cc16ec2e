#include "browser/launch/profile_lock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "browser/launch/profile_sweep.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/system.h"
#include "support/quote.h"
#include "support/scope.h"
#include "testing/host_entries.h"
#include "testing/temp_dir.h"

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

namespace fs = std::filesystem;

// The profile directory: made when missing (its last component only), kept as it is when there,
// refused when it cannot be a directory. The texts are the system's own.
TEST(KeptProfile, ProfileIsADirectoryThereOrMadeNow) {
  testkit::TempDir tmp;
  const std::string existing = tmp.str() + "/existing";
  fs::create_directory(existing);
  std::ofstream(existing + "/Local State") << "{}";
  const std::string file = tmp.str() + "/file";
  std::ofstream(file) << "x";

  struct Case {
    std::string value;
    std::string error;  // empty: accepted
  };
  // Windows' own texts (and wine's, which differ from them) are the system's; only the form is
  // checked there.
  const bool windows = platform::kWindows;
  const Case cases[] = {
      {tmp.str() + "/new", ""},
      {existing, ""},
      {file, "mkdir " + file + ": Not a directory"},
      {tmp.str() + "/missing/new",
       "mkdir " + tmp.str() + "/missing/new: No such file or directory"},
      {file + "/below", "mkdir " + file + "/below: Not a directory"},
  };
  for (const auto& c : cases) {
    const auto claimed = claim_kept_profile(support::Scope::make_root(), c.value);
    if (c.error.empty()) {
      ASSERT_TRUE(claimed) << c.value << ": " << claimed.error().text();
      EXPECT_TRUE(fs::is_directory(c.value)) << c.value;
    } else {
      ASSERT_FALSE(claimed) << c.value;
      if (windows) {
        EXPECT_THAT(claimed.error().text(), ::testing::StartsWith("mkdir " + c.value + ": "));
        EXPECT_GT(claimed.error().text().size(), c.value.size() + 8);
      } else {
        EXPECT_EQ(claimed.error().text(), c.error);
      }
    }
  }
  EXPECT_TRUE(fs::exists(existing + "/Local State"));  // never emptied
  EXPECT_FALSE(fs::exists(tmp.str() + "/missing"));
  if (!windows) {
    EXPECT_EQ(fs::status(tmp.str() + "/new").permissions(), fs::perms::owner_all);
  }
}

// What a running browser holds in its profile: on Windows its "lockfile" open without sharing it
// for writing, on Linux a "SingletonLock" link naming this host, with someone answering at its
// "SingletonSocket". No run of this tool holds the profile: it is the person's own browser, and
// the run is refused at once (a run that waited would never end here, under a scope without a
// limit).
TEST(KeptProfile, ProfileThatARunningBrowserHoldsIsRefusedAtOnce) {
  testkit::TempDir tmp;
  const std::string profile = tmp.str() + "/held";
  fs::create_directory(profile);
  std::ofstream held;
  std::optional<testkit::ListeningSocket> listener;
  if (platform::kWindows) {
    held.open(profile + "/lockfile");
  } else {
    fs::create_symlink(*platform::host_name() + "-1", profile + "/SingletonLock");
    listener.emplace(tmp.str() + "/socket");
    ASSERT_TRUE(listener->ok());
    fs::create_symlink(tmp.str() + "/socket", profile + "/SingletonSocket");
  }
  ::testing::internal::CaptureStderr();
  const auto refused = claim_kept_profile(support::Scope::make_root(), profile);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "profile " + support::quote(profile) + " is in use by another browser");

  // The same lock once its holder is gone, as after a killed browser: nobody at the socket.
  if (platform::kWindows) {
    held.close();
  } else {
    listener->close();
  }
  EXPECT_TRUE(claim_kept_profile(support::Scope::make_root(), profile));
}

// Another run of this tool holds the profile: the run waits for it, says for which run (the
// holder wrote its process into the lock), and takes the profile once that run has dropped it.
TEST(KeptProfile, ProfileThatAnotherRunHoldsIsWaitedFor) {
  testkit::TempDir tmp;
  const std::string profile = tmp.str() + "/kept";
  std::optional<support::Result<platform::FileLock>> holder(
      claim_kept_profile(support::Scope::make_root(), profile));
  ASSERT_TRUE(*holder) << (*holder).error().text();
  EXPECT_EQ(lock_holder(profile), platform::own_process());

  ::testing::internal::CaptureStderr();
  std::atomic<bool> returned = false;
  std::optional<support::Result<platform::FileLock>> waiter;
  std::thread waiting([&] {
    waiter.emplace(claim_kept_profile(support::Scope::make_root(), profile));
    returned = true;
  });
  // Several polls while the holder still has it; then the holder's run ends.
  std::this_thread::sleep_for(5 * kLockPoll);
  EXPECT_FALSE(returned);
  holder.reset();
  waiting.join();
  const auto printed = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(*waiter) << (*waiter).error().text();
  EXPECT_EQ(lock_holder(profile), platform::own_process());
  // Said once: the holder stayed the same.
  const std::string waiting_line = "ERROR: profile " + support::quote(profile) +
                                   " is in use by another run of vorrincode (process " +
                                   std::to_string(platform::own_process().pid) +
                                   "): waiting until it ends\n";
  EXPECT_THAT(printed, ::testing::EndsWith(waiting_line));
  EXPECT_EQ(printed.find("ERROR:"), printed.rfind("ERROR:")) << printed;
}

// The wait ends with the run's own end: its time limit, or a cancellation (a signal), each with
// its text, and a diagnostic that names the run it waited for. What the lock file says before
// its holder wrote there, or when it names a process that is gone, names no holder.
TEST(KeptProfile, AWaitForAnotherRunEndsWithTheRunAndNamesTheHolder) {
  testkit::TempDir tmp;
  const std::string profile = tmp.str() + "/kept";
  const auto holder = claim_kept_profile(support::Scope::make_root(), profile);
  ASSERT_TRUE(holder) << holder.error().text();
  const std::string pid = std::to_string(platform::own_process().pid);

  const std::string named = "ERROR: stopped waiting for profile " + support::quote(profile) +
                            ": the run of process " + pid + " still holds it\n";
  const std::string unnamed = "ERROR: stopped waiting for profile " + support::quote(profile) +
                              ": another run of vorrincode still holds it\n";
  const std::string own_text = marker_text(platform::own_process());
  struct Case {
    const char* what;
    bool cancel;            // else the time limit
    std::string lock_text;  // what the lock file says meanwhile
    std::string error;
    std::string last_line;
  };
  const Case cases[] = {
      {"the time limit", false, own_text, "context deadline exceeded", named},
      {"a cancellation", true, own_text, "context canceled", named},
      {"nothing written yet", false, "", "context deadline exceeded", unnamed},
      {"a process that is gone", false, "1073741808 12345\n", "context deadline exceeded", unnamed},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(holder->write(c.lock_text));
    auto ctx = support::Scope::make_root();
    if (!c.cancel) ctx = ctx->make_child_for(3 * kLockPoll);
    std::jthread canceller;
    if (c.cancel) {
      canceller = std::jthread([ctx] {
        std::this_thread::sleep_for(3 * kLockPoll);
        ctx->cancel();
      });
    }
    ::testing::internal::CaptureStderr();
    const auto ended = claim_kept_profile(ctx, profile);
    const auto printed = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(ended) << c.what;
    EXPECT_EQ(ended.error().text(), c.error) << c.what;
    EXPECT_THAT(printed, ::testing::EndsWith(c.last_line)) << c.what;
    const bool waiting_named = printed.find("(process " + pid + "): waiting") != std::string::npos;
    EXPECT_EQ(waiting_named, c.last_line == named) << c.what << ": " << printed;
  }
}

// A profile folder that another user owns, or that others may write to, is refused with what is
// wrong; one reached through a link is judged by its target. Windows' access lists are not read.
TEST(KeptProfile, ProfileFolderOthersControlIsRefused) {
  if (platform::kWindows) GTEST_SKIP() << "POSIX ownership and modes";
  testkit::TempDir tmp;
  const std::string open_dir = tmp.str() + "/open";
  fs::create_directory(open_dir);
  fs::permissions(open_dir, fs::perms::all);
  const std::string group_dir = tmp.str() + "/group";
  fs::create_directory(group_dir);
  fs::permissions(group_dir, fs::perms::owner_all | fs::perms::group_all);
  const std::string own_dir = tmp.str() + "/own";
  fs::create_directory(own_dir);
  fs::permissions(own_dir, fs::perms::owner_all);
  const std::string link_to_own = tmp.str() + "/link-own";
  fs::create_symlink(own_dir, link_to_own);
  const std::string link_to_open = tmp.str() + "/link-open";
  fs::create_symlink(open_dir, link_to_open);

  auto writable = [](const std::string& dir, const char* mode) {
    return "profile " + support::quote(dir) + " is refused: other users can write to the folder " +
           "(mode " + mode + "); allow writing to its owner alone (chmod go-w)";
  };
  const std::pair<std::string, std::string> cases[] = {
      {open_dir, writable(open_dir, "0777")},
      {group_dir, writable(group_dir, "0770")},
      {link_to_open, writable(link_to_open, "0777")},
      {own_dir, ""},
      {link_to_own, ""},
  };
  for (const auto& [dir, error] : cases) {
    const auto claimed = claim_kept_profile(support::Scope::make_root(), dir);
    if (error.empty()) {
      EXPECT_TRUE(claimed) << dir << ": " << claimed.error().text();
    } else {
      ASSERT_FALSE(claimed) << dir;
      EXPECT_EQ(claimed.error().text(), error);
      EXPECT_FALSE(fs::exists(dir + "/vorrincode.lock")) << "touched: " << dir;
    }
  }
}

}  // namespace
}  // namespace vorrin::browser
