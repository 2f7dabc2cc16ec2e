// What a start removes of earlier runs' temporary profiles: exactly those of this user whose
// marker names a process that no longer runs, with their browser's singleton folder, and nothing
// else in the temporary directory.

#include "browser/launch/profile_sweep.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "browser/launch/profile_lock.h"
#include "platform/host.h"
#include "platform/system.h"
#include "testing/host_entries.h"
#include "testing/temp_dir.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vorrin::browser {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;

// A process that is gone two ways: an id that names none, and this process's id with another
// start time (the id reused since).
platform::ProcessStamp gone_by_id() { return {.pid = 0x3ffffff0, .started = "12345"}; }
platform::ProcessStamp gone_by_reuse() {
  auto self = platform::own_process();
  self.started += "0";
  return self;
}

fs::path profile_in(const TempDir& tmp, const std::string& name,
                    const std::optional<platform::ProcessStamp>& owner) {
  const auto dir = tmp.path() / (std::string(kTempProfilePrefix) + name);
  fs::create_directory(dir);
  fs::create_directory(dir / "Default");
  std::ofstream(dir / "Default" / "Cookies") << "session";
  if (owner) {
    EXPECT_TRUE(mark_profile(dir.string(), *owner));
  }
  return dir;
}

#ifndef _WIN32
// A singleton folder of the browser's, with its socket and cookie, that `profile` links to.
void link_singleton_folder(const fs::path& profile, const fs::path& folder, const char* cookie) {
  fs::create_directory(folder);
  ASSERT_TRUE(testkit::make_socket((folder / "SingletonSocket").string()));
  ASSERT_TRUE(testkit::make_symlink(cookie, (folder / "SingletonCookie").string()));
  ASSERT_TRUE(testkit::make_symlink((folder / "SingletonSocket").string(),
                                    (profile / "SingletonSocket").string()));
  ASSERT_TRUE(testkit::make_symlink(cookie, (profile / "SingletonCookie").string()));
}
#endif

TEST(ProfileSweep, OwnProcessIsRunningAndAGoneOneIsNot) {
  EXPECT_TRUE(platform::process_runs(platform::own_process()));
  EXPECT_FALSE(platform::own_process().started.empty());
  EXPECT_FALSE(platform::process_runs(gone_by_id()));
  EXPECT_FALSE(platform::process_runs(gone_by_reuse()));
}

TEST(ProfileSweep, MarkerReadsBackAndAnythingElseIsNoMarker) {
  TempDir tmp;
  const auto marked = profile_in(tmp, "a", platform::own_process());
  EXPECT_EQ(profile_owner(marked.string()), platform::own_process());
  const char* bad[] = {"",         "\n",     "12\n",       "12 \n",
                       " 12 34\n", "12 34",  "x 34\n",     "12 3x\n",
                       "-12 34\n", "0 34\n", "12 34 56\n", "99999999999999999999999 1\n"};
  for (const char* text : bad) {
    std::ofstream(marked / kProfileMarkerName, std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(profile_owner(marked.string()), std::nullopt) << '"' << text << '"';
  }
  EXPECT_EQ(profile_owner((tmp.path() / "none").string()), std::nullopt);
}

TEST(ProfileSweep, RemovesOnlyMarkedProfilesWhoseToolIsGone) {
  TempDir tmp;
  const auto by_id = profile_in(tmp, "gone1", gone_by_id());
  const auto by_reuse = profile_in(tmp, "gone2", gone_by_reuse());
  const auto running = profile_in(tmp, "running", platform::own_process());
  const auto unmarked = profile_in(tmp, "unmarked", std::nullopt);
  // Named otherwise, or not a directory: not a profile of this tool's.
  const auto other_name = tmp.path() / "other-profile-x";
  fs::create_directory(other_name);
  EXPECT_TRUE(mark_profile(other_name.string(), gone_by_id()));
  std::ofstream(tmp.path() / (std::string(kTempProfilePrefix) + "file")) << "x";

  // What an earlier sweep claimed and did not finish goes, marker or not; a folder so named that
  // holds a kept profile's run lock is the person's, and a file so named is no folder.
  const auto claimed = tmp.path() / (std::string(kClaimedProfilePrefix) + "cut");
  fs::create_directories(claimed / "Default");
  std::ofstream(claimed / "Default" / "Cookies") << "session";
  const auto kept = tmp.path() / (std::string(kClaimedProfilePrefix) + "kept");
  fs::create_directory(kept);
  std::ofstream(kept / kRunLockFileName) << "";
  std::ofstream(tmp.path() / (std::string(kClaimedProfilePrefix) + "file")) << "x";

  EXPECT_EQ(sweep_stale_profiles(tmp.str()), 3);
  EXPECT_FALSE(fs::exists(by_id));
  EXPECT_FALSE(fs::exists(by_reuse));
  EXPECT_FALSE(fs::exists(claimed));
  EXPECT_TRUE(fs::exists(running / "Default" / "Cookies"));
  EXPECT_TRUE(fs::exists(unmarked / "Default" / "Cookies"));
  EXPECT_TRUE(fs::exists(other_name / kProfileMarkerName));
  EXPECT_TRUE(fs::exists(tmp.path() / (std::string(kTempProfilePrefix) + "file")));
  EXPECT_TRUE(fs::exists(kept / kRunLockFileName));
  EXPECT_TRUE(fs::exists(tmp.path() / (std::string(kClaimedProfilePrefix) + "file")));
  // Nothing is left under a claimed name of the removed profiles.
  for (const char* name : {"gone1", "gone2"}) {
    EXPECT_FALSE(fs::exists(tmp.path() / (std::string(kClaimedProfilePrefix) + name)));
  }
}

// A sweep cut short at any of its steps (a kill of the tool, or its time limit, can end it
// anywhere) leaves what the next sweep removes whole: the profile with its cookies and its
// singleton folder, and never the profile of a run that goes on.
TEST(ProfileSweep, SweepCutAtAnyStepIsFinishedByTheNext) {
  int cut_at = 0;
  for (bool finished = false; !finished; ++cut_at) {
    ASSERT_LT(cut_at, 100) << "the sweep never finished within its steps";
    SCOPED_TRACE("cut after " + std::to_string(cut_at) + " steps");
    TempDir tmp;
    const auto gone = profile_in(tmp, "gone", gone_by_id());
    fs::create_directories(gone / "Default" / "Local Storage" / "leveldb");
    std::ofstream(gone / "Default" / "Local Storage" / "leveldb" / "000003.log") << "token";
    std::ofstream(gone / "Default" / "Preferences") << "{}";
    fs::create_directory(gone / "Empty");
    const auto running = profile_in(tmp, "running", platform::own_process());
#ifndef _WIN32
    link_singleton_folder(gone, tmp.path() / "org.chromium.Chromium.cut123", "77");
    if (HasFatalFailure()) return;
#endif

    int steps_left = cut_at;
    finished = sweep_stale_profiles(tmp.str(), &steps_left) == 1;
    if (!finished) {
      EXPECT_EQ(sweep_stale_profiles(tmp.str()), 1);
    }

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(tmp.path())) {
      left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{running.filename().string()});
    EXPECT_TRUE(fs::exists(running / "Default" / "Cookies"));
  }
  // The profile's tree alone is more than a dozen steps: the cuts reached into its walk.
  EXPECT_GT(cut_at, 12);
}

#ifndef _WIN32
// The singleton folder the profile's links name goes with it, and only that one; a link named
// like a profile is not followed, and another user's profile stays.
TEST(ProfileSweep, SingletonFolderGoesAndLinksAndOtherUsersStay) {
  TempDir tmp;
  const auto gone = profile_in(tmp, "gone", gone_by_id());
  const auto folder = tmp.path() / "org.chromium.Chromium.abc123";
  const auto other_folder = tmp.path() / "org.chromium.Chromium.zzz999";
  link_singleton_folder(gone, folder, "4242");
  if (HasFatalFailure()) return;
  // Another browser's folder, which no profile here links to.
  fs::create_directory(other_folder);
  ASSERT_TRUE(testkit::make_socket((other_folder / "SingletonSocket").string()));
  ASSERT_TRUE(testkit::make_symlink("4242", (other_folder / "SingletonCookie").string()));

  // A link to a stale profile elsewhere, named like a profile here.
  TempDir elsewhere;
  const auto target = profile_in(elsewhere, "target", gone_by_id());
  const auto link = tmp.path() / (std::string(kTempProfilePrefix) + "link");
  ASSERT_TRUE(testkit::make_symlink(target.string(), link.string()));

  std::optional<fs::path> foreign;
  if (::geteuid() == 0) {
    foreign = profile_in(tmp, "foreign", gone_by_id());
    ASSERT_EQ(::chown(foreign->c_str(), 65534, 65534), 0);
  }

  EXPECT_EQ(sweep_stale_profiles(tmp.str()), 1);
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::is_symlink(other_folder / "SingletonCookie"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(target / "Default" / "Cookies"));
  if (foreign) {
    EXPECT_TRUE(fs::exists(*foreign / "Default" / "Cookies"));
  }
}
#endif

}  // namespace
}  // namespace vorrin::browser
