// A browser that names its endpoint only in the DevToolsActivePort file of its profile.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "driver/run.h"
#include "testing/fake_browser.h"
#include "testing/temp_dir.h"

namespace vorrin::driver {
namespace {

using namespace std::chrono_literals;

const cdp::Json kFileOnly = {
    {"endpoint", false},
    {"active_port_file", true},
    {"addresses", {"http://127.0.0.1:9/start", "http://127.0.0.1:9/done"}}};

TEST(ActivePortFile, EndpointFromTheProfileWhenNoLineIsPrinted) {
  testkit::FakeBrowser fake(kFileOnly);
  testkit::TempDir out_dir;
  std::ostringstream out;
  run({.url = "http://127.0.0.1:9/start", .output_dir = out_dir.str()}, out);
  EXPECT_EQ(testkit::read_file(out_dir.path() / "vorrincode.txt"), "http://127.0.0.1:9/done");
  EXPECT_EQ(fake.handshake_target(), "/devtools/browser/4f6a1e52-8c1b-4d3a-9e7f-2b5c0d9a1f00");
  EXPECT_FALSE(fake.alive());
  ASSERT_FALSE(fake.profile_dir().empty());
  EXPECT_FALSE(std::filesystem::exists(fake.profile_dir()));
}

// In a profile the caller chose, an old file could name a port that some other program now
// holds: only the browser's output counts there.
TEST(ActivePortFile, NotReadFromAProfileTheLauncherDidNotMake) {
  testkit::TempDir profile;
  testkit::FakeBrowser fake(kFileOnly);
  testkit::TempDir out_dir;
  std::ostringstream out;
  // Nothing comes on the output, so the launch waits until the run's end terminates the browser.
  run({.url = "http://127.0.0.1:9/start",
       .output_dir = out_dir.str(),
       .settings = {.time_limit = 3s, .profile = profile.str()}},
      out);
  EXPECT_EQ(testkit::read_file(out_dir.path() / "vorrincode.txt"),
            "Error: context deadline exceeded");
  EXPECT_TRUE(std::filesystem::exists(profile.path() / "DevToolsActivePort"))
      << "the fake did not write the file it was asked to";
  EXPECT_THAT(fake.methods(), ::testing::IsEmpty());
  EXPECT_FALSE(fake.alive());
}

}  // namespace
}  // namespace vorrin::driver
