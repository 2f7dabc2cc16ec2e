// VORRINCODE_WINDOW=auto on the wire, against the scripted fake browser (so also for the Windows
// build under wine): the browser starts without a window, the takeover makes the first one
// minimized, and a dialog brings it up: restored, maximized, each state read back, the page in
// front.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/run.h"
#include "testing/fake_browser.h"
#include "testing/fake_run.h"

namespace vorrin::driver {
namespace {

using cdp::Json;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::Not;
using testkit::FakeBrowser;
using testkit::rule;
using testkit::run_against;

constexpr const char* kCallback = "http://127.0.0.1:9/cb";

Json window_bounds(const char* state) {
  return {{"reply", {{"bounds", {{"left", 0}, {"top", 0}, {"windowState", state}}}}}};
}

TEST(AutoWindowOnTheWire, MinimizedFirstWindowShownWhenADialogOpens) {
  const Json document_request = {
      {"requestId", "R9"},
      {"loaderId", "R9"},
      {"frameId", "T1"},
      {"type", "Document"},
      {"request", {{"url", std::string(kCallback) + "?code=shown"}, {"method", "GET"}}}};
  Json script = {
      // No page until the tool makes one.
      {"targets", Json::array()},
      {"rules",
       {rule("Target.createTarget", {{{"reply", {{"targetId", "T1"}}}}}, "browser"),
        rule("Page.navigate",
             {{{"default", true}},
              {{"event", "Page.javascriptDialogOpening"},
               {"params",
                {{"url", "http://127.0.0.1:9/start"}, {"message", "?"}, {"type", "alert"}}}}}),
        rule("Browser.getWindowForTarget",
             {{{"reply", {{"windowId", 7}, {"bounds", {{"windowState", "minimized"}}}}}}},
             "browser"),
        {{"method", "Browser.getWindowBounds"}, {"nth", 1}, {"actions", {window_bounds("normal")}}},
        {{"method", "Browser.getWindowBounds"},
         {"nth", 2},
         {"actions", {window_bounds("maximized")}}},
        // Once the page is in front the person signs in, and the page goes to the callback.
        rule("Page.bringToFront",
             {{{"reply", Json::object()}},
              {{"event", "Network.requestWillBeSent"}, {"params", document_request}}})}}};
  FakeBrowser fake(script);

  const auto outcome =
      run_against(fake, {.callback = browser::CallbackAddress::parse(kCallback).value(),
                         .time_limit = 20s,
                         .window = Window::kAuto});

  EXPECT_EQ(outcome.result, std::string(kCallback) + "?code=shown");
  const auto argv = fake.argv();
  EXPECT_THAT(argv, Contains("--no-startup-window"));
  EXPECT_THAT(argv, Not(Contains("--start-maximized")));

  std::vector<std::pair<std::string, Json>> window_commands;
  for (const auto& record : fake.received()) {
    const auto& msg = record["msg"];
    const std::string method = msg.value("method", "");
    if (method == "Target.createTarget" || method.starts_with("Browser.") ||
        method == "Page.bringToFront") {
      window_commands.emplace_back(method + (msg.contains("sessionId") ? " (tab)" : ""),
                                   msg.value("params", Json()));
    }
  }
  const Json bounds = {{"windowId", 7}};
  const std::vector<std::pair<std::string, Json>> expected = {
      {"Target.createTarget",
       {{"url", "about:blank"},
        {"newWindow", true},
        {"windowState", "minimized"},
        {"background", true},
        {"focus", false}}},
      {"Browser.getWindowForTarget", {{"targetId", "T1"}}},
      {"Browser.setWindowBounds", {{"windowId", 7}, {"bounds", {{"windowState", "normal"}}}}},
      {"Browser.getWindowBounds", bounds},
      {"Browser.setWindowBounds", {{"windowId", 7}, {"bounds", {{"windowState", "maximized"}}}}},
      {"Browser.getWindowBounds", bounds},
      {"Page.bringToFront (tab)", nullptr},
  };
  EXPECT_EQ(window_commands, expected);
}

// Without the setting the wire is as it always was: the browser opens its window maximized and
// nothing is sent about windows.
TEST(AutoWindowOnTheWire, ShownSendsNothingAboutWindows) {
  FakeBrowser fake(Json{{"addresses", {"http://127.0.0.1:9/start", "http://127.0.0.1:9/cb?c=1"}}});

  const auto outcome = run_against(
      fake, {.callback = browser::CallbackAddress::parse(kCallback).value(), .time_limit = 20s});

  EXPECT_EQ(outcome.result, "http://127.0.0.1:9/cb?c=1");
  EXPECT_THAT(fake.argv(), Contains("--start-maximized"));
  EXPECT_THAT(fake.argv(), Not(Contains("--no-startup-window")));
  for (const auto& method : fake.methods()) {
    EXPECT_FALSE(method.starts_with("Browser.") || method == "Target.createTarget") << method;
  }
}

}  // namespace
}  // namespace vorrin::driver
