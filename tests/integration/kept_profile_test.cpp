// A kept profile against the scripted fake browser: the browser is asked to close over the
// protocol when the run ends, may exit on its own meanwhile, is terminated when it does not, and
// its profile directory stays, whatever is in it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "browser/launch/launcher.h"
#include "driver/run.h"
#include "platform/fs.h"
#include "testing/fake_browser.h"
#include "testing/fake_run.h"
#include "testing/temp_dir.h"

namespace vorrin::driver {
namespace {

using cdp::Json;
using namespace std::chrono_literals;
using testkit::FakeBrowser;
using testkit::rule;
namespace fs = std::filesystem;

// What one run leaves for the tests to check: the text of its result file and the wall time the
// call to run() took.
struct KeptRun {
  std::string result;
  std::chrono::steady_clock::duration took;
};

// Blocks until run() returns. The output directory is temporary and goes when this function
// returns, so the result is read into the returned struct first; the profile belongs to the caller
// and outlives the run.
KeptRun run_kept(const FakeBrowser& fake, const std::string& profile) {
  testkit::TempDir out;
  std::ostringstream printed;
  const auto start = std::chrono::steady_clock::now();
  run({.url = "http://127.0.0.1:9/start",
       .output_dir = out.str(),
       .settings = {.time_limit = 20s, .profile = profile}},
      printed);
  // Taken before the checks below, so that only run() itself is measured.
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(fake.alive()) << "the browser outlived the run";
  return {testkit::read_file(out.path() / "vorrincode.txt"), took};
}

// Returns the whole message rather than a count, so that a caller can also look at its other
// fields, such as sessionId. Messages without a method compare as "" and are skipped.
std::vector<Json> browser_close_commands(const FakeBrowser& fake) {
  std::vector<Json> found;
  for (const auto& message : fake.received()) {
    if (message["msg"].value("method", "") == "Browser.close") found.push_back(message["msg"]);
  }
  return found;
}

TEST(KeptProfileWithFakeBrowser, TheBrowserIsAskedToCloseAndItsProfileStays) {
  testkit::TempDir tmp;
  const std::string profile = tmp.str() + "/kept";
  ASSERT_TRUE(platform::make_private_dir(profile));
  // A file with known content, read back at the end: a profile that was removed and made anew
  // would fail that check, though its directory exists.
  ASSERT_TRUE(platform::write_file(profile + "/Cookies", "signed in"));
  // The fake answers Browser.close with an empty result and then exits with status 0, so this
  // browser ends without having to be terminated.
  FakeBrowser fake(Json{
      {"addresses", {"http://127.0.0.1:9/start", "http://127.0.0.1:9/done?code=1"}},
      {"rules", Json::array({rule("Browser.close",
                                  Json::array({Json{{"reply", Json::object()}}, Json{{"exit", 0}}}),
                                  "browser")})}});

  const auto run = run_kept(fake, profile);

  EXPECT_EQ(run.result, "http://127.0.0.1:9/done?code=1");
  const auto closes = browser_close_commands(fake);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_FALSE(closes[0].contains("sessionId")) << closes[0];  // a browser-level command
  EXPECT_EQ(fake.profile_dir(), profile);
  EXPECT_EQ(testkit::read_file(profile + "/Cookies"), "signed in");
}

TEST(KeptProfileWithFakeBrowser, ABrowserThatDoesNotCloseIsTerminatedAfterTheLimit) {
  testkit::TempDir tmp;
  const std::string profile = tmp.str() + "/kept";
  ASSERT_TRUE(platform::make_private_dir(profile));
  FakeBrowser fake(
      Json{{"addresses", {"http://127.0.0.1:9/start", "http://127.0.0.1:9/done?code=1"}},
           {"rules",
            Json::array({rule("Browser.close", Json::array(), "browser")})}});  // never answered

  const auto run = run_kept(fake, profile);

  EXPECT_EQ(run.result, "http://127.0.0.1:9/done?code=1");
  EXPECT_EQ(browser_close_commands(fake).size(), 1u);
  // Only a lower bound: the time covers the whole run, launch and watching included, so it exceeds
  // the close limit whenever that limit was waited out in full.
  EXPECT_GE(run.took, browser::kCloseLimit);
  EXPECT_TRUE(fs::is_directory(fs::path(profile)));
}

}  // namespace
}  // namespace vorrin::driver
