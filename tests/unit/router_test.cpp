// The page session's routing without a socket: messages go in as text, commands come out through
// the send function, and delivery and tracking are driven step by step.

#include "browser/session/router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "browser/session/tab_tracking.h"

namespace vorrin::browser {
namespace {

using cdp::Json;
using support::Scope;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    drained_->cancel();
    EXPECT_TRUE(router_.route_tab(*root_, "S").has_value());
  }

  // Everything the inbox holds goes to the listeners; what delivery passes on is returned.
  std::vector<cdp::Event> deliver_all() {
    while (router_.deliver_next(*drained_)) {
    }
    std::vector<cdp::Event> tracked;
    while (auto event = router_.next_tracked(*drained_)) tracked.push_back(std::move(*event));
    return tracked;
  }

  std::vector<std::string> methods(const std::vector<cdp::Event>& events) {
    std::vector<std::string> names;
    for (const auto& event : events) names.push_back(event.method);
    return names;
  }

  std::vector<std::string> sent_;
  // What "the browser" answers a command with, as soon as it is out; nothing when unset.
  std::function<void(std::int64_t id)> answer_;
  support::ScopePtr root_ = Scope::make_root();
  support::ScopePtr drained_ = Scope::make_root();
  Router router_{[this](std::string text) {
    sent_.push_back(text);
    if (answer_) answer_(cdp::decode_message(text)->id);
  }};
};

TEST_F(RouterTest, EachReplyFindsItsCommandAmongThoseOfItsSession) {
  answer_ = [this](std::int64_t id) {
    switch (id) {
      case 1:
        ASSERT_TRUE(router_.route(R"({"id":1,"result":{"a":1}})"));
        break;
      case 2:
        ASSERT_TRUE(router_.route(R"({"id":2,"sessionId":"S","result":{"b":2}})"));
        break;
      case 3:
        ASSERT_TRUE(
            router_.route(R"({"id":3,"sessionId":"S","error":{"code":-32000,"message":"Boom"}})"));
        break;
      case 4:  // a reply is found by its id, whether or not it names the session
        ASSERT_TRUE(router_.route(R"({"id":4,"result":{"c":3}})"));
        break;
      case 5:  // an id that nothing waits for answers nothing
        ASSERT_TRUE(router_.route(R"({"id":55,"sessionId":"S","result":{}})"));
        break;
    }
    deliver_all();
  };
  EXPECT_EQ(router_.send_to_session(*root_, "", "A.b", nullptr).value(), (Json{{"a", 1}}));
  EXPECT_EQ(router_.send_to_tab(*root_, "C.d", Json::object()).value(), (Json{{"b", 2}}));
  const auto refused = router_.send_to_tab(*root_, "E.f", nullptr);
  EXPECT_EQ(refused.error().text(), "Boom (-32000)");
  EXPECT_EQ(refused.error().reply(), (support::ReplyCode{.code = -32000, .message = "Boom"}));
  EXPECT_EQ(router_.send_to_tab(*root_, "G.h", nullptr).value(), (Json{{"c", 3}}));
  auto limited = root_->make_child_for(std::chrono::milliseconds(20));
  EXPECT_EQ(router_.send_to_tab(*limited, "I.j", nullptr).error().text(),
            "context deadline exceeded");
  EXPECT_THAT(sent_, ElementsAre(R"({"id":1,"method":"A.b"})",
                                 R"({"id":2,"method":"C.d","params":{},"sessionId":"S"})",
                                 R"({"id":3,"method":"E.f","sessionId":"S"})",
                                 R"({"id":4,"method":"G.h","sessionId":"S"})",
                                 R"({"id":5,"method":"I.j","sessionId":"S"})"));
}

TEST_F(RouterTest, TheTabsMessagesReachItsListenersInOrderAndOthersAreDropped) {
  std::vector<std::string> seen;
  router_.add_tab_listener(root_, [&](const TabItem& item) {
    if (const auto* event = std::get_if<cdp::Event>(&item)) {
      seen.push_back(event->method);
    } else {
      seen.push_back("reply " + std::to_string(std::get<cdp::Message>(item).id));
    }
  });
  for (const char* text : {
           R"({"method":"Page.loadEventFired","sessionId":"S","params":{"timestamp":1}})",
           R"({"method":"Page.loadEventFired","sessionId":"other","params":{"timestamp":1}})",
           R"({"id":9,"sessionId":"S","result":{}})",
           R"({"method":"No.suchEvent","sessionId":"S","params":{}})",
           R"({"method":"Network.dataReceived","sessionId":"S","params":{"requestId":"R",)"
           R"("timestamp":1,"dataLength":1,"encodedDataLength":1}})",
           R"({"method":"DOM.documentUpdated","sessionId":"S","params":{}})",
       }) {
    EXPECT_TRUE(router_.route(text)) << text;
  }
  EXPECT_FALSE(router_.route("{not json"));
  // Only Page, DOM and Runtime events go on to the tracking.
  EXPECT_THAT(methods(deliver_all()), ElementsAre("Page.loadEventFired", "DOM.documentUpdated"));
  EXPECT_THAT(seen, ElementsAre("Page.loadEventFired", "reply 9", "Network.dataReceived",
                                "DOM.documentUpdated"));
}

TEST_F(RouterTest, ADetachedTabSessionIsNoLongerRouted) {
  int delivered = 0;
  router_.add_tab_listener(root_, [&](const TabItem&) { ++delivered; });
  const char* event = R"({"method":"Page.loadEventFired","sessionId":"S","params":{}})";
  ASSERT_TRUE(router_.route(event));
  ASSERT_TRUE(router_.route(
      R"({"method":"Target.detachedFromTarget","params":{"sessionId":"S","targetId":"T"}})"));
  ASSERT_TRUE(router_.route(event));
  deliver_all();
  EXPECT_EQ(delivered, 1);
}

// A detach of a session this client never routed is a diagnostic whose text callers match; one of
// a routed session ends it quietly.
TEST_F(RouterTest, ADetachOfASessionNeverRoutedIsTheExecutorDiagnostic) {
  router_.route_session("P", "TP", root_, nullptr);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(router_.route(
      R"({"method":"Target.detachedFromTarget","params":{"sessionId":"P","targetId":"TP"}})"));
  ASSERT_TRUE(router_.route(
      R"({"method":"Target.detachedFromTarget","params":{"sessionId":"Q 1","targetId":"TQ"}})"));
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(diagnostics, HasSubstr(" ERROR: executor for \"Q 1\" doesn't exist\n"));
  EXPECT_THAT(diagnostics, ::testing::Not(HasSubstr("\"P\"")));
}

// A session of another target: its pending commands end at once, with the protocol's code for a
// session that is gone, when the browser says so in any of its ways; later ones fail at once.
TEST_F(RouterTest, ASessionsPendingCommandsEndWhenItGoes) {
  const std::vector<std::pair<const char*, std::string>> endings = {
      {"detached", R"({"method":"Target.detachedFromTarget","params":{"sessionId":"P"}})"},
      {"destroyed", R"({"method":"Target.targetDestroyed","params":{"targetId":"TP"}})"},
      // The browser's answer to a command for a closing window names no session.
      {"-32001",
       R"({"id":ID,"error":{"code":-32001,"message":"Session with given id not found."}})"},
  };
  for (const auto& [name, ending] : endings) {
    SCOPED_TRACE(name);
    router_.route_session("P", "TP", root_, nullptr);
    std::vector<std::string> outcomes;
    auto record = [&outcomes](const support::Result<Json>& outcome) {
      outcomes.push_back(outcome ? "ok" : outcome.error().text());
      EXPECT_TRUE(outcome || outcome.error().has_code(-32001));
    };
    router_.send_async("P", "Network.enable", Json::object(), record);
    router_.send_async("P", "Page.enable", nullptr, record);
    router_.send_async("", "Browser.getVersion", nullptr, record);
    const auto first = cdp::decode_message(sent_[sent_.size() - 3])->id;
    std::string text = ending;
    if (const auto at = text.find("ID"); at != std::string::npos) {
      text.replace(at, 2, std::to_string(first));
    }
    ASSERT_TRUE(router_.route(text));

    std::vector<std::string> expected = {R"(session "P" ended before the reply (-32001))",
                                         R"(session "P" ended before the reply (-32001))"};
    if (std::string(name) == "-32001") expected[0] = "Session with given id not found. (-32001)";
    EXPECT_EQ(outcomes, expected) << "the browser's own command waits on";
    router_.send_async("P", "Page.enable", nullptr, record);
    EXPECT_EQ(outcomes.back(), R"(session "P" ended before the reply (-32001))");
    // A blocking command to it fails at once too, not at its scope's end.
    EXPECT_TRUE(
        router_.send_to_session(*root_, "P", "Page.enable", nullptr).error().has_code(-32001));
  }
}

// A command waiting in the blocking way ends the moment its session detaches.
TEST_F(RouterTest, AWaitingCommandEndsWhenItsSessionDetaches) {
  router_.route_session("P", "TP", root_, nullptr);
  answer_ = [this](std::int64_t) {
    ASSERT_TRUE(router_.route(
        R"({"method":"Target.detachedFromTarget","params":{"sessionId":"P","targetId":"TP"}})"));
  };
  const auto outcome = router_.send_to_session(*root_, "P", "Network.getRequestPostData", nullptr);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().has_code(-32001)) << outcome.error().text();
}

// DOM.getDocument answered with a result that is no reply record: a diagnostic, and the copy
// stays as it was.
TEST_F(RouterTest, TrackingKeepsTheCopyWhenTheDocumentReplyIsNoRecord) {
  TabTracking tracking(router_);
  tracking.start("T");
  const std::vector<Json> results = {
      {{"root", {{"nodeId", 1}, {"children", {{{"nodeId", 2}}}}}}},
      "root",
      7,
      nullptr,
      {{"root", 3}},
      {{"root", {{"nodeId", 5}}}},
  };
  std::size_t next = 0;
  answer_ = [&](std::int64_t id) {
    const Json reply = {{"id", id}, {"sessionId", "S"}, {"result", results.at(next++)}};
    ASSERT_TRUE(router_.route(reply.dump()));
    while (router_.deliver_next(*drained_)) {
    }
  };
  auto track_all = [&] {
    for (const auto& event : deliver_all()) tracking.track(*root_, event);
  };
  ASSERT_TRUE(router_.route(
      R"({"method":"Page.frameNavigated","sessionId":"S","params":{"frame":{"id":"T"}}})"));
  track_all();

  std::vector<std::size_t> sizes;
  ::testing::internal::CaptureStderr();
  for (std::size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(router_.route(R"({"method":"DOM.documentUpdated","sessionId":"S","params":{}})"));
    track_all();
    sizes.push_back(tracking.document().size());
  }
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(sizes, ElementsAre(2, 2, 2, 2, 2, 1));
  for (const char* text : {"T: result: type must be object, but is string",
                           "T: result: type must be object, but is number",
                           "T: result: type must be object, but is null",
                           "T: member \"root\": type must be object, but is number"}) {
    EXPECT_THAT(diagnostics,
                HasSubstr(std::string("could not retrieve document root for ") + text));
  }
}

}  // namespace
}  // namespace vorrin::browser
