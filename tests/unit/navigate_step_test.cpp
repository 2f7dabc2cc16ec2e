#include "browser/steps/navigate_step.h"

#include <gtest/gtest.h>

#include "testing/scripted_channel.h"

namespace vorrin::browser {
namespace {

using cdp::Json;
using testkit::ScriptedAnswer;
using testkit::ScriptedChannel;
using testkit::ScriptedEvent;
using namespace std::chrono_literals;

constexpr const char* kUrl = "http://127.0.0.1:9/start";

// The events of a document load in frame F by loader L, as the browser sends them.
std::vector<ScriptedEvent> document_load(const char* failure = nullptr) {
  std::vector<ScriptedEvent> events = {
      {"Network.requestWillBeSent",
       {{"requestId", "L"}, {"loaderId", "L"}, {"type", "Document"}, {"frameId", "F"}}},
  };
  if (failure) {
    events.push_back({"Network.loadingFailed",
                      {{"requestId", "L"}, {"errorText", failure}, {"canceled", false}}});
  }
  events.push_back({"Page.lifecycleEvent",
                    {{"frameId", "F"}, {"loaderId", "L"}, {"name", "init"}, {"timestamp", 1}}});
  events.push_back({"Page.loadEventFired", {{"timestamp", 2}}});
  return events;
}

Json navigate_result(Json error_text = nullptr) {
  Json result = {{"frameId", "F"}, {"loaderId", "L"}};
  if (!error_text.is_null()) result["errorText"] = std::move(error_text);
  return result;
}

struct StepCase {
  const char* name;
  ScriptedAnswer answer;
  std::string error;  // empty: the step succeeds, and then brings the page to the front
  // The answer to Page.bringToFront: its failure changes nothing.
  support::Result<Json> front = Json::object();
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class NavigateStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(NavigateStep, EndsAsTheReplyAndTheEventsSay) {
  ScriptedChannel tab("F", {GetParam().answer, {"Page.bringToFront", GetParam().front}});
  auto ctx = support::Scope::make_root()->make_child_for(5s);

  const auto done = navigate_and_wait(ctx, tab, kUrl);

  EXPECT_EQ(done ? "" : done.error().text(), GetParam().error);
  ASSERT_EQ(tab.calls().size(), GetParam().error.empty() ? 2u : 1u);
  EXPECT_EQ(tab.calls()[0].first, "Page.navigate");
  EXPECT_EQ(tab.calls()[0].second, (Json{{"url", kUrl}}));
  if (GetParam().error.empty()) {
    EXPECT_EQ(tab.calls()[1].first, "Page.bringToFront");
    EXPECT_EQ(tab.calls()[1].second, nullptr);
  }
  EXPECT_EQ(tab.live_listeners(), 0u) << "the step's listener outlived it";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NavigateStep,
    ::testing::Values(
        StepCase{"Loaded", {"Page.navigate", navigate_result(), document_load()}, ""},
        StepCase{
            "EmptyErrorTextIsNoError", {"Page.navigate", navigate_result(""), document_load()}, ""},
        StepCase{"BringToFrontRefusedIsNoError",
                 {"Page.navigate", navigate_result(), document_load()},
                 "",
                 support::fail("Not allowed (-32000)")},
        // The reply's errorText stands even when the events had already ended the wait.
        StepCase{"ErrorTextWinsOverAFinishedLoad",
                 {"Page.navigate", navigate_result("net::ERR_ABORTED"), document_load()},
                 "page load error net::ERR_ABORTED"},
        StepCase{"ErrorTextOfTheWrongType",
                 {"Page.navigate", navigate_result(7), document_load()},
                 "json: cannot unmarshal number into string member \"errorText\""},
        StepCase{"ErrorReply",
                 {"Page.navigate", support::fail("Cannot navigate to invalid URL (-32000)")},
                 "Cannot navigate to invalid URL (-32000)"},
        StepCase{"LoadFailedThenLoadEvent",
                 {"Page.navigate", navigate_result(), document_load("net::ERR_CONNECTION_REFUSED")},
                 "page load error net::ERR_CONNECTION_REFUSED"}),
    [](const auto& info) { return std::string(info.param.name); });

// No load event ever: the run context's end is the outcome, even over a failure the events
// recorded, since that load never completed.
TEST(NavigateStepEnd, UnfinishedLoadEndsWithTheRunContext) {
  auto events = document_load("net::ERR_FAILED");
  events.pop_back();  // no load event
  ScriptedChannel tab("F", {{"Page.navigate", navigate_result(), events}});
  auto ctx = support::Scope::make_root()->make_child_for(200ms);

  const auto done = navigate_and_wait(ctx, tab, kUrl);

  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "context deadline exceeded");
  EXPECT_EQ(tab.live_listeners(), 0u);
}

}  // namespace
}  // namespace vorrin::browser
