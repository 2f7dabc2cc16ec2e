// The built tool ended forcibly, as a caller's own time limit or a supervisor does it (SIGKILL on
// Linux, TerminateProcess on Windows), in the middle of its watch: the browser goes with it, and
// the next run's start removes the temporary profile it could not remove itself.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "browser/launch/profile_sweep.h"
#include "platform/process.h"
#include "testing/fake_browser.h"
#include "testing/fake_run.h"
#include "testing/temp_dir.h"

namespace vorrin::testkit {
namespace {

using cdp::Json;
using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  for (const auto give_up = std::chrono::steady_clock::now() + limit; !done();) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(ToolKilled, BrowserEndsWithTheToolAndTheNextStartRemovesItsProfile) {
  std::string profile;
  {
    // A page that never moves: the tool reads its address until it is killed.
    FakeBrowser fake(Json{{"addresses", {"http://127.0.0.1:9/start"}}});
    TempDir out;
    auto root = support::Scope::make_root();
    auto tool = platform::start_process(VORRIN_TOOL, {"http://127.0.0.1:9/start", out.str()}, root);
    ASSERT_TRUE(tool) << tool.error().text();
    ASSERT_TRUE(fake.wait_for(
        [](const std::vector<Json>& records) {
          int readings = 0;
          for (const auto& record : records) {
            if (record.value("kind", "") == "message" &&
                record["msg"].value("method", "") == "Runtime.evaluate") {
              ++readings;
            }
          }
          return readings >= 3;  // the takeover's own evaluation, then the watch's readings
        },
        30s))
        << "the watch never started";
    profile = fake.profile_dir();
    ASSERT_FALSE(profile.empty());
    ASSERT_TRUE(fake.alive());

    (*tool)->terminate();
    (*tool)->wait_exit();
    EXPECT_TRUE(wait_until([&] { return !fake.alive(); }, 10s)) << "the browser outlived the tool";
    EXPECT_TRUE(std::filesystem::exists(profile)) << "nobody was left to remove it";
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(profile) /
                                        std::string(browser::kProfileMarkerName)));
    EXPECT_FALSE(std::filesystem::exists(out.path() / "vorrincode.txt"));
  }

  FakeBrowser next(Json{{"addresses", {"http://127.0.0.1:9/start", "http://127.0.0.1:9/done"}}});
  EXPECT_EQ(run_against(next).result, "http://127.0.0.1:9/done");
  EXPECT_FALSE(std::filesystem::exists(profile)) << "the killed run's profile is still there";
}

}  // namespace
}  // namespace vorrin::testkit
