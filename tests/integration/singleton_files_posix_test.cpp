// What the launcher removes of Chromium's singleton files outside the profile: exactly what the
// profile's links named while the browser ran, and only for the folder that still carries its
// cookie. And the profile's SingletonLock as the in-use check reads it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "browser/launcher.h"
#include "browser/profile_lock.h"
#include "platform/fs.h"
#include "platform/lock_probe.h"
#include "testing/host_entries.h"
#include "testing/temp_dir.h"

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

TEST(ProfileLock, ALockNamingALiveProcessHereOrAnotherHostIsInUse) {
  testkit::TempDir tmp;
  const std::string lock = tmp.str() + "/SingletonLock";
  EXPECT_FALSE(profile_in_use(tmp.str()));  // no lock at all

  const auto host = platform::host_name();
  ASSERT_TRUE(host);
  struct Case {
    std::string text;
    bool in_use;
  };
  const Case cases[] = {
      {*host + "-" + std::to_string(::getpid()), true},
      {"another-host.example-" + std::to_string(::getpid()), true},
      // A pid far beyond pid_max: its process is gone, as after a kill -9.
      {*host + "-" + std::to_string(1L << 30), false},
      {"garbage", false},
  };
  for (const auto& c : cases) {
    (void)platform::remove_file(lock);
    ASSERT_TRUE(testkit::make_symlink(c.text, lock));
    EXPECT_EQ(profile_in_use(tmp.str()), c.in_use) << c.text;
  }
}

}  // namespace
}  // namespace vorrin::browser
