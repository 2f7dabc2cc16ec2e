#include "browser/steps/url_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "testing/scripted_channel.h"
#include "testing/scripted_session.h"
#include "testing/scripted_transport.h"

namespace vorrin::browser {
namespace {

using cdp::Json;
using testkit::location_reply;
using testkit::ScriptedAnswer;
using testkit::ScriptedChannel;
using namespace std::chrono_literals;

// The wait between readings in the cases below: what they check is which reading counts, not how
// long the watch waits for the next one.
constexpr auto kQuick = 1ms;

// A top-level Page.frameNavigated of the browser's error page for `address`.
testkit::ScriptedEvent error_page_for(std::string address) {
  return {"Page.frameNavigated",
          {{"frame",
            {{"id", "F"},
             {"loaderId", "L2"},
             {"url", "chrome-error://chromewebdata/"},
             {"unreachableUrl", std::move(address)}}},
           {"type", "Navigation"}}};
}

// The browser's server error (-32000) with `message`, as a reply to a reading.
support::Error server_error(std::string message) {
  return support::Error(message + " (-32000)", {.code = -32000, .message = message});
}

// The tab's new document, as Chromium reports the commit of a move.
std::vector<testkit::ScriptedEvent> page_moved(std::string address) {
  return {{"Runtime.executionContextsCleared", Json::object()},
          {"Page.frameNavigated",
           {{"frame", {{"id", "F"}, {"loaderId", "L3"}, {"url", std::move(address)}}},
            {"type", "Navigation"}}}};
}

// The browser's error reply to a query whose document went away under it, with the move that did
// it reported before the reply.
ScriptedAnswer cut_off(std::string message = "Inspected target navigated or closed") {
  return {"Runtime.evaluate", support::fail(server_error(std::move(message))),
          page_moved("http://moved/")};
}

struct WatchCase {
  const char* name;
  std::optional<std::string> callback;
  std::deque<ScriptedAnswer> readings;
  std::string captured;
};

void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

class UrlWatcher : public ::testing::TestWithParam<WatchCase> {};

TEST_P(UrlWatcher, CapturesTheRightReading) {
  const auto& c = GetParam();
  ScriptedChannel tab("F", c.readings);
  auto ctx = support::Scope::make_root()->make_child_for(10s);

  std::optional<CallbackAddress> callback;
  if (c.callback) callback = CallbackAddress::parse(*c.callback).value();
  const auto address = wait_for_url_change(ctx, tab, callback, nullptr, kQuick);

  ASSERT_TRUE(address) << address.error().text();
  EXPECT_EQ(*address, c.captured);
  EXPECT_EQ(tab.calls().size(), c.readings.size()) << "readings taken";
  EXPECT_EQ(tab.live_listeners(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlWatcher,
    ::testing::Values(
        WatchCase{"FirstChange",
                  std::nullopt,
                  {location_reply("http://a/"), location_reply("http://a/"),
                   location_reply("http://b/?code=1")},
                  "http://b/?code=1"},
        WatchCase{"ErrorPageIsTheAddressThatFailed",
                  std::nullopt,
                  {location_reply("http://a/"),
                   location_reply("chrome-error://chromewebdata/",
                                  {error_page_for("http://127.0.0.1:9/cb?code=2")})},
                  "http://127.0.0.1:9/cb?code=2"},
        WatchCase{"ErrorPageWithoutAFailedAddressStaysAsItIs",
                  std::nullopt,
                  {location_reply("http://a/"), location_reply("chrome-error://chromewebdata/")},
                  "chrome-error://chromewebdata/"},
        WatchCase{"CallbackPassesOverOtherMoves",
                  "http://localhost:8765/cb",
                  {location_reply("http://id/login"), location_reply("http://id/password"),
                   location_reply("http://id/consent"),
                   location_reply("http://localhost:8765/cb?code=3")},
                  "http://localhost:8765/cb?code=3"},
        WatchCase{"CallbackOnTheErrorPageCountsAfterTheMend",
                  "http://127.0.0.1:9/cb",
                  {location_reply("http://id/login"),
                   location_reply("chrome-error://chromewebdata/",
                                  {error_page_for("http://127.0.0.1:9/cb?code=4")})},
                  "http://127.0.0.1:9/cb?code=4"},
        // The move itself cut the reading off: the next one sees where the page went.
        WatchCase{"ReadingCutOffByTheMoveIsReadAgain",
                  std::nullopt,
                  {location_reply("http://a/"), cut_off(), location_reply("http://b/?code=6")},
                  "http://b/?code=6"},
        WatchCase{"FirstReadingCutOffIsReadAgain",
                  std::nullopt,
                  {cut_off(), location_reply("http://a/"), location_reply("http://a/"),
                   location_reply("http://b/?code=7")},
                  "http://b/?code=7"},
        // The browser's cut-off text says it itself, also when the commit is late.
        WatchCase{"CutOffTextWithoutTheMoveIsReadAgain",
                  std::nullopt,
                  {location_reply("http://a/"),
                   {"Runtime.evaluate",
                    support::fail(server_error("Inspected target navigated or closed"))},
                   location_reply("http://b/?code=12")},
                  "http://b/?code=12"},
        // Other server errors say nothing of why; the tab's move does, whatever their text.
        WatchCase{"ServerErrorWithTheTabsMoveIsACutOff",
                  std::nullopt,
                  {location_reply("http://a/"), cut_off("Not allowed"),
                   location_reply("http://b/?code=10")},
                  "http://b/?code=10"},
        WatchCase{"CallbackAfterACutOffReading",
                  "http://localhost:8765/cb",
                  {location_reply("http://id/login"), cut_off(),
                   location_reply("http://localhost:8765/cb?code=8")},
                  "http://localhost:8765/cb?code=8"},
        // The readings and the event watch share one rule: by the address's parts.
        WatchCase{"CallbackIsMatchedByItsParts",
                  "http://localhost:8765/cb",
                  {location_reply("http://id/login"), location_reply("http://localhost:87650/cb"),
                   location_reply("http://localhost:8765@id/cb?code=x"),
                   location_reply("http://localhost:8765/cbX?code=y"),
                   location_reply("http://LOCALHOST:8765/cb/z?code=9")},
                  "http://LOCALHOST:8765/cb/z?code=9"},
        WatchCase{"CallbackAlreadyAtTheFirstReading",
                  "http://localhost:8765/cb",
                  {location_reply("http://localhost:8765/cb?code=5")},
                  "http://localhost:8765/cb?code=5"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only a reading cut off by the tab's move, known by the server error with the browser's cut-off
// text or with the tab's new document, is read again: any other error ends the watch with its
// text, also one that reads as a cut-off without the code, and a move of the page with another
// code.
TEST(UrlWatcherErrors, OtherReplyErrorsEndTheWatch) {
  const std::vector<std::pair<support::Error, std::vector<testkit::ScriptedEvent>>> errors = {
      {support::Error("Inspected target navigated or closed (-32000)"), page_moved("http://m/")},
      {server_error("Not allowed"), {}},
      {server_error("Cannot find context with specified id"), {}},
      {support::Error("Inspected target navigated or closed (-32001)",
                      {.code = -32001, .message = "Inspected target navigated or closed"}),
       page_moved("http://m/")},
  };
  for (const auto& [error, events] : errors) {
    ScriptedChannel tab(
        "F", {location_reply("http://a/"), {"Runtime.evaluate", support::fail(error), events}});
    auto ctx = support::Scope::make_root()->make_child_for(10s);
    const auto address = wait_for_url_change(ctx, tab, std::nullopt, nullptr, kQuick);
    ASSERT_FALSE(address) << error.text();
    EXPECT_EQ(address.error(), error);
  }
}

// Over the real page session, in the order Chromium sends them for a page that moves itself every
// few milliseconds: the server error first, once the move has started, and the new document's
// commit after it (1 to 100 ms later there; 30 ms here). A server error of another text ends the
// watch without the commit.
TEST(UrlWatcherOnTheSession, AMoveReportedAfterTheErrorReplyCutsTheReadingOff) {
  for (const bool moves : {true, false}) {
    SCOPED_TRACE(moves ? "the move follows" : "no move");
    testkit::ScriptedSession s;
    auto readings = std::make_shared<std::atomic<int>>(0);
    std::mutex later_mu;
    std::vector<std::jthread> later;  // joined before the session goes
    s.peer().on("Runtime.evaluate", [&, moves, readings](const Json& command,
                                                         testkit::ScriptedTransport& peer) {
      if (command["params"].value("expression", "") == "self")
        return peer.answer_by_default(command);
      const auto location = [&](std::string address) {
        peer.reply(command, {{"result", {{"type", "string"}, {"value", std::move(address)}}}});
      };
      switch (++*readings) {
        case 1:
          return location("http://a/");
        case 2:
          peer.reply_error(command, -32000, "Not allowed");
          if (moves) {
            std::lock_guard lock(later_mu);
            later.emplace_back([&peer] {
              std::this_thread::sleep_for(30ms);
              for (const auto& event : page_moved("http://b/")) {
                peer.event(event.method, event.params, testkit::kScriptedSession);
              }
            });
          }
          return;
        default:
          return location("http://b/?code=11");
      }
    });
    ASSERT_TRUE(s.run());
    const auto address =
        wait_for_url_change(s.run_ctx(), s.session(), std::nullopt, nullptr, kQuick);
    if (moves) {
      EXPECT_EQ(address.value(), "http://b/?code=11");
    } else {
      ASSERT_FALSE(address);
      EXPECT_EQ(address.error().text(), "Not allowed (-32000)");
    }
  }
}

struct QueryCase {
  const char* name;
  Json reply;
  std::string error;
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class LocationQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(LocationQuery, FailsWithTheReadersText) {
  ScriptedChannel tab("F", {{"Runtime.evaluate", GetParam().reply}});
  auto ctx = support::Scope::make_root()->make_child_for(5s);

  const auto address = query_location(ctx, tab);

  ASSERT_FALSE(address);
  EXPECT_EQ(address.error().text(), GetParam().error);
  EXPECT_EQ(tab.calls()[0].second, (Json{{"expression", "document.location.toString()"},
                                         {"objectGroup", "console"},
                                         {"includeCommandLineAPI", true},
                                         {"returnByValue", true}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocationQuery,
    ::testing::Values(
        QueryCase{"Exception",
                  {{"result", {{"type", "object"}}},
                   {"exceptionDetails",
                    {{"text", "Uncaught"},
                     {"lineNumber", 1},
                     {"columnNumber", 2},
                     {"exception", {{"description", "ReferenceError: x"}}}}}},
                  "exception \"Uncaught\" (1:2): ReferenceError: x"},
        QueryCase{"NullValue",
                  {{"result", {{"type", "object"}, {"value", nullptr}}}},
                  "encountered a null value"},
        QueryCase{
            "Undefined", {{"result", {{"type", "undefined"}}}}, "encountered an undefined value"},
        QueryCase{"NotAString",
                  {{"result", {{"type", "number"}, {"value", 3}}}},
                  "json: cannot unmarshal number into a string"},
        QueryCase{"NoResult", Json::object(), "the location query's reply holds no result"}),
    [](const auto& info) { return std::string(info.param.name); });

// The run context's end cuts the wait short, however long it is, and no further reading is taken.
TEST(UrlWatcherEnd, RunContextEndingBetweenReadingsIsItsError) {
  ScriptedChannel tab("F", {location_reply("http://a/"), location_reply("http://b/")});
  auto ctx = support::Scope::make_root()->make_child();
  std::thread canceler([ctx] {
    std::this_thread::sleep_for(100ms);
    ctx->cancel();
  });

  const auto address = wait_for_url_change(ctx, tab, std::nullopt, nullptr, 24h);
  canceler.join();

  ASSERT_FALSE(address);
  EXPECT_EQ(address.error().text(), "context canceled");
  EXPECT_EQ(tab.calls().size(), 1u) << "readings taken";
}

}  // namespace
}  // namespace vorrin::browser
