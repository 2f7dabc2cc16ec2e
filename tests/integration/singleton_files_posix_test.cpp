// What the launcher removes of Chromium's singleton files outside the profile: exactly what the
// profile's links named while the browser ran, and only for the folder that still carries its
// cookie. And the profile's SingletonLock, SingletonSocket and the named process as the in-use
// check reads them.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "browser/launch/profile_lock.h"
#include "browser/launch/singleton_files.h"
#include "platform/fs.h"
#include "platform/lock_probe.h"
#include "testing/host_entries.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace vorrin::browser {
namespace {

namespace fs = std::filesystem;

struct Singleton {
  testkit::TempDir tmp;
  std::string profile = tmp.str() + "/profile";
  std::string folder = tmp.str() + "/org.chromium.Chromium.Ab12Cd";

  explicit Singleton(const std::string& folder_cookie = "1234567890") {
    fs::create_directories(profile);
    fs::create_directories(folder);
    EXPECT_TRUE(testkit::make_socket(folder + "/SingletonSocket"));
    EXPECT_TRUE(testkit::make_symlink(folder_cookie, folder + "/SingletonCookie"));
    EXPECT_TRUE(testkit::make_symlink(folder + "/SingletonSocket", profile + "/SingletonSocket"));
    EXPECT_TRUE(testkit::make_symlink("1234567890", profile + "/SingletonCookie"));
    EXPECT_TRUE(testkit::make_symlink("host-4242", profile + "/SingletonLock"));
  }
};

void remove_named(const std::string& profile) {
  if (const auto files = internal::find_singleton_files(profile)) {
    internal::remove_singleton_files(*files);
  }
}

TEST(SingletonFiles, TheNamedSocketCookieAndTheirEmptiedFolderGo) {
  Singleton s;
  remove_named(s.profile);
  EXPECT_FALSE(testkit::entry_exists(s.folder));
  // The profile's own links go with the profile.
  EXPECT_TRUE(testkit::entry_exists(s.profile + "/SingletonSocket"));
}

TEST(SingletonFiles, AFolderWithMoreInItKeepsWhatTheLinksDoNotName) {
  Singleton s;
  ASSERT_TRUE(platform::write_file(s.folder + "/other", "x"));
  remove_named(s.profile);
  EXPECT_FALSE(testkit::entry_exists(s.folder + "/SingletonSocket"));
  EXPECT_FALSE(testkit::entry_exists(s.folder + "/SingletonCookie"));
  EXPECT_TRUE(testkit::entry_exists(s.folder + "/other"));
}

TEST(SingletonFiles, AnotherBrowsersFolderIsNotTouched) {
  Singleton s("999");  // the folder's cookie is not the profile's
  remove_named(s.profile);
  EXPECT_TRUE(testkit::entry_exists(s.folder + "/SingletonSocket"));
  EXPECT_TRUE(testkit::entry_exists(s.folder + "/SingletonCookie"));
}

TEST(SingletonFiles, AProfileWithoutTheLinksChangesNothing) {
  testkit::TempDir tmp;
  EXPECT_FALSE(internal::find_singleton_files(tmp.str()));
  EXPECT_FALSE(internal::find_singleton_files(tmp.str() + "/missing"));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// A browser in the middle of its own exit removes the profile's links first, its folder last.
TEST(SingletonFiles, WhatWasReadWhileTheBrowserRanStillFindsTheFolder) {
  Singleton s;
  const auto files = internal::find_singleton_files(s.profile);
  ASSERT_TRUE(files);
  for (const char* link : {"/SingletonSocket", "/SingletonCookie", "/SingletonLock"}) {
    ASSERT_TRUE(platform::remove_file(s.profile + link));
  }
  internal::remove_singleton_files(*files);
  EXPECT_FALSE(testkit::entry_exists(s.folder));

  // Gone and made again by another browser, with a cookie of its own: left alone.
  Singleton other("5555");
  auto stale = *internal::find_singleton_files(other.profile);
  stale.cookie = "1234";
  internal::remove_singleton_files(stale);
  EXPECT_TRUE(testkit::entry_exists(other.folder + "/SingletonSocket"));
}

// On this host a lock is live while someone answers at the profile's socket; where there is no
// socket to ask, while the named process runs with that profile. This test process runs, but
// not as a browser on the profile: a pid reused after the browser's end.
TEST(ProfileLock, ALockIsLiveWhileItsSocketAnswersOrItsProcessRunsWithTheProfile) {
  testkit::TempDir tmp;
  const std::string lock = tmp.str() + "/SingletonLock";
  const std::string socket_link = tmp.str() + "/SingletonSocket";
  const std::string socket_path = tmp.str() + "/socket";
  EXPECT_FALSE(profile_in_use(tmp.str()));  // no lock at all

  const auto host = platform::host_name();
  ASSERT_TRUE(host);
  const std::string mine = *host + "-" + std::to_string(::getpid());
  // A pid far beyond pid_max: its process is gone, as after a kill -9.
  const std::string gone = *host + "-" + std::to_string(1L << 30);

  testkit::ListeningSocket listener(socket_path);
  ASSERT_TRUE(listener.ok());

  enum class Socket { kNone, kListening, kDangling };
  struct Case {
    std::string text;
    Socket socket;
    bool in_use;
  };
  const Case cases[] = {
      {mine, Socket::kNone, false},
      {gone, Socket::kNone, false},
      {mine, Socket::kListening, true},
      {gone, Socket::kListening, true},
      {mine, Socket::kDangling, false},
      {"another-host.example-" + std::to_string(::getpid()), Socket::kNone, true},
      {"garbage", Socket::kListening, false},
  };
  for (const auto& c : cases) {
    (void)platform::remove_file(lock);
    (void)platform::remove_file(socket_link);
    ASSERT_TRUE(testkit::make_symlink(c.text, lock));
    if (c.socket == Socket::kListening) {
      ASSERT_TRUE(testkit::make_symlink(socket_path, socket_link));
    }
    if (c.socket == Socket::kDangling) {
      ASSERT_TRUE(testkit::make_symlink(tmp.str() + "/gone/SingletonSocket", socket_link));
    }
    EXPECT_EQ(profile_in_use(tmp.str()), c.in_use)
        << c.text << " socket " << static_cast<int>(c.socket);
  }

  // A socket that nobody listens on any more, as a killed browser leaves it.
  listener.close();
  (void)platform::remove_file(lock);
  (void)platform::remove_file(socket_link);
  ASSERT_TRUE(testkit::make_symlink(mine, lock));
  ASSERT_TRUE(testkit::make_symlink(socket_path, socket_link));
  EXPECT_FALSE(profile_in_use(tmp.str()));
}

// The named process decides only where the socket cannot be asked: one that runs with the
// profile as its --user-data-dir (reached through a link, too) holds it; others do not.
TEST(ProfileLock, AProcessRunsWithTheProfileWhenItsCommandLineNamesIt) {
  testkit::TempDir tmp;
  const std::string profile = tmp.str() + "/profile";
  ASSERT_TRUE(platform::make_private_dir(profile));
  const std::string link = tmp.str() + "/link";
  ASSERT_TRUE(testkit::make_symlink(profile, link));
  struct Case {
    std::string arg;
    bool uses;
  };
  const Case cases[] = {
      {"--user-data-dir=" + profile, true},
      {"--user-data-dir=" + link, true},
      {"--user-data-dir=" + tmp.str(), false},
      {"--other=" + profile, false},
  };
  for (const auto& c : cases) {
    pid_t child = -1;
    // A program that leaves an argument it does not know alone (sleep would refuse it as an
    // option and exit).
    std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>("-c"),
                               const_cast<char*>("import time; time.sleep(30)"),
                               const_cast<char*>(c.arg.c_str()), nullptr};
    ASSERT_EQ(::posix_spawn(&child, "/usr/bin/python3", nullptr, nullptr, argv.data(), environ), 0);
    // The new command line shows a moment after the exec has begun.
    bool shown = false;
    for (int i = 0; i < 2000 && !shown; ++i) {
      std::ifstream in("/proc/" + std::to_string(child) + "/cmdline", std::ios::binary);
      const std::string line{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      shown = line.find(c.arg) != std::string::npos;
      if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(shown) << c.arg;
    EXPECT_EQ(platform::process_uses_profile(child, profile), c.uses) << c.arg;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(platform::process_uses_profile(child, profile)) << "gone: " << c.arg;
  }
}

}  // namespace
}  // namespace vorrin::browser
