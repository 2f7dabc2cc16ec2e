// What the launcher removes of Chromium's singleton files outside the profile before the profile
// itself: exactly what the profile's links name, and only for the folder that carries its cookie.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "browser/launcher.h"
#include "platform/fs.h"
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

TEST(SingletonFiles, TheNamedSocketCookieAndTheirEmptiedFolderGo) {
  Singleton s;
  internal::remove_singleton_files(s.profile);
  EXPECT_FALSE(testkit::entry_exists(s.folder));
  // The profile's own links go with the profile.
  EXPECT_TRUE(testkit::entry_exists(s.profile + "/SingletonSocket"));
}

TEST(SingletonFiles, AFolderWithMoreInItKeepsWhatTheLinksDoNotName) {
  Singleton s;
  ASSERT_TRUE(platform::write_file(s.folder + "/other", "x"));
  internal::remove_singleton_files(s.profile);
  EXPECT_FALSE(testkit::entry_exists(s.folder + "/SingletonSocket"));
  EXPECT_FALSE(testkit::entry_exists(s.folder + "/SingletonCookie"));
  EXPECT_TRUE(testkit::entry_exists(s.folder + "/other"));
}

TEST(SingletonFiles, AnotherBrowsersFolderIsNotTouched) {
  Singleton s("999");  // the folder's cookie is not the profile's
  internal::remove_singleton_files(s.profile);
  EXPECT_TRUE(testkit::entry_exists(s.folder + "/SingletonSocket"));
  EXPECT_TRUE(testkit::entry_exists(s.folder + "/SingletonCookie"));
}

TEST(SingletonFiles, AProfileWithoutTheLinksChangesNothing) {
  testkit::TempDir tmp;
  internal::remove_singleton_files(tmp.str());
  internal::remove_singleton_files(tmp.str() + "/missing");
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
}  // namespace vorrin::browser
