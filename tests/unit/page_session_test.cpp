// The real page session over the in-memory transport: the takeover's wire and its failures, a
// channel lost while a command waits, and replies that come in another order than their commands.

#include "browser/session/page_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "browser/session/held_windows.h"
#include "browser/watch/callback_watch.h"
#include "testing/scripted_session.h"
#include "testing/scripted_transport.h"

namespace vorrin::browser {
namespace {

using cdp::Json;
using support::Result;
using support::ScopePtr;
using support::Status;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testkit::ScriptedSession;
using testkit::ScriptedTransport;
using namespace std::chrono_literals;

using testkit::Step;

// Wraps one command as a step. The returned callable keeps its own copies of method and params,
// because it runs later, when the session hands it a context and a tab. The reply's content is
// dropped: only a failure counts, and its error becomes the step's status unchanged.
Step execute_step(std::string method, Json params = nullptr) {
  return [method, params](const ScopePtr& ctx, TabChannel& tab) -> Status {
    auto reply = tab.execute(ctx, method, params);
    if (!reply) return support::fail(reply.error());
    return {};
  };
}

TEST(PageSession, TakesOverTheFirstTabWithItsThirteenCommandsThenRunsTheSteps) {
  ScriptedSession s;
  ASSERT_TRUE(s.run({execute_step("Page.navigate", {{"url", "http://127.0.0.1/"}})}));
  // An entry ends in "@S1" when the command went out within the attached session; the first two
  // have no suffix because the session exists only once the attach is answered. ElementsAre fixes
  // both order and number: thirteen takeover commands, then the step's own as the fourteenth.
  EXPECT_THAT(s.wire(),
              ElementsAre("Target.setDiscoverTargets", "Target.attachToTarget", "Runtime.enable@S1",
                          "Runtime.evaluate@S1", "Log.enable@S1", "Network.enable@S1",
                          "Inspector.enable@S1", "Page.enable@S1", "DOM.enable@S1", "CSS.enable@S1",
                          "Target.setDiscoverTargets@S1", "Target.setAutoAttach@S1",
                          "Page.setLifecycleEventsEnabled@S1", "Page.navigate@S1"));
  // Index 1 is the attach, sent right after discovery. The parentheses around the Json are needed:
  // the preprocessor does not treat braces as grouping, so the commas inside would split the
  // macro's arguments.
  EXPECT_EQ(s.peer().sent()[1]["params"], (Json{{"targetId", "T1"}, {"flatten", true}}));
  EXPECT_EQ(s.session().top_frame_id(), "T1");
}

TEST(PageSession, AWorkerTabGetsOnlyTheLogAndNetworkDomains) {
  ScriptedSession s;
  // This answer decides the branch: with a worker's global scope as the class name, the takeover
  // stops after the log and network domains and sends none of the page commands listed in the test
  // above.
  s.peer().on("Runtime.evaluate", [](const Json& command, ScriptedTransport& peer) {
    peer.reply(command,
               {{"result", {{"type", "object"}, {"className", "ServiceWorkerGlobalScope"}}}});
  });
  ASSERT_TRUE(s.run());
  EXPECT_THAT(s.wire(),
              ElementsAre("Target.setDiscoverTargets", "Target.attachToTarget", "Runtime.enable@S1",
                          "Runtime.evaluate@S1", "Log.enable@S1", "Network.enable@S1"));
}

// One row of the table below: rule answers method in place of the usual reply, and error is the
// whole text the run must end with, not a part of it.
struct TakeoverFailure {
  const char* name;
  const char* method;
  ScriptedTransport::Rule rule;
  const char* error;
};

// The capture copies the pointer, not the characters, so message must outlive the rule; the
// callers pass string literals.
ScriptedTransport::Rule error_reply(int code, const char* message) {
  return [=](const Json& command, ScriptedTransport& peer) {
    peer.reply_error(command, code, message);
  };
}
ScriptedTransport::Rule result_reply(Json result) {
  return [=](const Json& command, ScriptedTransport& peer) { peer.reply(command, result); };
}
// Without an argument the channel is lost with the command unanswered. A rule passed as before
// runs first, so whatever it sends precedes the loss.
ScriptedTransport::Rule then_lost(ScriptedTransport::Rule before = nullptr) {
  return [=](const Json& command, ScriptedTransport& peer) {
    if (before) before(command, peer);
    peer.lose();
  };
}
// Ignores the command, so the text need not be a reply that matches it.
ScriptedTransport::Rule say(std::string text) {
  return [=](const Json&, ScriptedTransport& peer) { peer.say(text); };
}

TEST(PageSession, TakeoverFailuresEndTheRunWithTheirText) {
  // The peer's errors read "message (code)". From Page.enable on, the expected text also names the
  // command that failed, as in "unable to execute PageEnableParams: Not allowed (-32000)"; a
  // refused Runtime.enable gives the bare "Boom (-32000)".
  const TakeoverFailure cases[] = {
      {"discover refused", "Target.setDiscoverTargets", error_reply(-32000, "Not allowed"),
       "Not allowed (-32000)"},
      {"attach refused", "Target.attachToTarget", error_reply(-32602, "No target with given id"),
       "No target with given id (-32602)"},
      {"no session id", "Target.attachToTarget", result_reply(Json::object()), "empty session ID"},
      {"runtime refused", "Runtime.enable", error_reply(-32000, "Boom"), "Boom (-32000)"},
      {"page refused", "Page.enable", error_reply(-32000, "Not allowed"),
       "unable to execute PageEnableParams: Not allowed (-32000)"},
      {"lost during the worker test", "Runtime.evaluate", then_lost(), "context canceled"},
      {"lost during an enabling command", "DOM.enable", then_lost(),
       "unable to execute DOMEnableParams: context canceled"},
      // A reply that does not decode ends the reading, as a lost channel does.
      {"undecodable reply", "CSS.enable", say(R"({"id":"ten"})"),
       "unable to execute CSSEnableParams: context canceled"},
      {"an empty target id", "Target.setDiscoverTargets",
       [](const Json& command, ScriptedTransport& peer) {
         // The event goes out before the reply, so the tab without an id is already announced when
         // discovery is answered.
         peer.event("Target.targetCreated", {{"targetInfo", {{"targetId", ""}, {"type", "page"}}}});
         peer.reply(command, Json::object());
       },
       "empty target ID"},
  };
  // Each case gets a fresh session, since a rule or a lost channel would otherwise carry over into
  // the next one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSession s;
    s.peer().on(c.method, c.rule);
    // The step is there only so that the last check has something to miss: a failed takeover must
    // not reach the steps.
    const auto done = s.run({execute_step("Page.navigate")});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), c.error);
    EXPECT_THAT(s.wire(), ::testing::Not(::testing::Contains("Page.navigate@S1")));
  }
}

TEST(PageSession, TheLimitEndsAWaitForAPageTarget) {
  ScriptedSession s(50ms);
  s.peer().on("Target.setDiscoverTargets", [](const Json& command, ScriptedTransport& peer) {
    peer.event("Target.targetCreated",
               {{"targetInfo", {{"targetId", "W"}, {"type", "service_worker"}}}});
    // Discovery itself succeeds, so only the wait for a page can fail: a service worker does not
    // end it, and the 50 ms limit does.
    peer.reply(command, Json::object());
  });
  const auto done = s.run();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "context deadline exceeded");
}

TEST(PageSession, AChannelLostWhileAStepWaitsEndsItAsCanceledAtOnce) {
  ScriptedSession s;  // a minute's limit: a step that waited for it would say so
  s.peer().on("Page.navigate", then_lost());
  const auto done = s.run({execute_step("Page.navigate")});
  ASSERT_FALSE(done);
  // The text tells the two endings apart: a step that had run into the limit would report "context
  // deadline exceeded" instead.
  EXPECT_EQ(done.error().text(), "context canceled");
  EXPECT_TRUE(s.session().scope()->done());
}

// A transport that cannot write cannot be trusted to read either: it closes, as the connection
// does, and the command ends with the lost channel.
TEST(PageSession, AFailedWriteIsADiagnosticAndEndsTheChannel) {
  ScriptedSession s;
  ASSERT_TRUE(s.run());
  // Set only after the takeover has gone through, so the write that fails is that of Page.reload.
  s.peer().fail_next_write("Broken pipe");
  ::testing::internal::CaptureStderr();
  const auto reply = s.session().execute(s.run_ctx(), "Page.reload", nullptr);
  // Capturing ends before the first ASSERT, which returns from the test when it fails and would
  // leave stderr captured.
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text(), "context canceled");
  EXPECT_THAT(diagnostics, HasSubstr("ERROR: Broken pipe"));
}

TEST(PageSession, RepliesFindTheirCommandsInWhateverOrderTheyCome) {
  ScriptedSession s;
  ASSERT_TRUE(s.run());
  s.peer().on("A.first", ScriptedTransport::hold());
  s.peer().on("B.second", ScriptedTransport::hold());
  // Each execute blocks until its reply, so each needs its own thread. The launch policy matters:
  // a deferred call would start only at get(), and the loop below would never see two held
  // commands.
  auto first = std::async(std::launch::async,
                          [&] { return s.session().execute(s.run_ctx(), "A.first", nullptr); });
  auto second = std::async(std::launch::async,
                           [&] { return s.session().execute(s.run_ctx(), "B.second", nullptr); });
  while (s.peer().held().size() < 2) std::this_thread::sleep_for(1ms);
  // Which thread sends first is not fixed, so the order is taken from what arrived and then
  // reversed.
  const auto held = s.peer().held();
  // The later command's reply first, and an event between the two.
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    // The reply echoes the method, so a reply handed to the wrong caller shows up in the checks
    // below.
    s.peer().reply(*it, {{"was", (*it)["method"]}});
    s.peer().event("Page.loadEventFired", {{"timestamp", 1.0}}, testkit::kScriptedSession);
  }
  EXPECT_EQ(first.get().value(), (Json{{"was", "A.first"}}));
  EXPECT_EQ(second.get().value(), (Json{{"was", "B.second"}}));
}

TEST(PageSession, ATabCommandsCallerSeesTheEventsThatCameBeforeItsReply) {
  ScriptedSession s;
  std::vector<std::string> seen;
  s.peer().on("Page.navigate", [](const Json& command, ScriptedTransport& peer) {
    peer.event("Page.frameNavigated",
               {{"frame", {{"id", "F1"}, {"loaderId", "L1"}, {"url", "http://127.0.0.1/"}}},
                {"type", "Navigation"}},
               testkit::kScriptedSession);
    peer.event("Page.loadEventFired", {{"timestamp", 1.0}}, testkit::kScriptedSession);
    peer.reply(command, {{"frameId", "F1"}});
  });
  const Step step = [&](const ScopePtr& ctx, TabChannel& tab) -> Status {
    tab.add_tab_listener(ctx->make_child(), [&](const TabItem& item) {
      // Other kinds of tab item are skipped; only events are recorded.
      if (const auto* event = std::get_if<cdp::Event>(&item)) seen.push_back(event->method);
    });
    auto reply = tab.execute(ctx, "Page.navigate", {{"url", "http://127.0.0.1/"}});
    if (!reply) return support::fail(reply.error());
    // Checked right after execute returns, with no wait: both events must have reached the
    // listener by then.
    EXPECT_THAT(seen, ElementsAre("Page.frameNavigated", "Page.loadEventFired"));
    return {};
  };
  ASSERT_TRUE(s.run({step}));
}

// A new window, held by the browser before its first request: its session is routed in the same
// dispatch that announces it (its first event is seen), and it is set up while held: the command
// that lets it go follows the setup commands, without waiting for their replies (a window in a
// new process answers them only once it runs).
TEST(PageSession, AHeldWindowIsSetUpThenLetGo) {
  ScriptedSession s;
  ASSERT_TRUE(s.run({}, {.discover_targets_once = true}));
  for (const auto& command : window_setup_commands()) {
    // These rules come after the run because the takeover sends Network.enable and Page.enable
    // too, and waits for their replies.
    s.peer().on(std::string(command.method), ScriptedTransport::hold());
  }
  // The windows and the watch must exist before the events below, which are sent only once.
  HeldWindows windows(s.run_ctx(), s.session());
  CallbackWatch watch(CallbackAddress::parse("com.example.app:/cb").value(), s.run_ctx(), windows);
  s.peer().event("Target.attachedToTarget",
                 {{"sessionId", "SP"},
                  {"targetInfo", {{"targetId", "P"}, {"type", "page"}, {"url", ""}}},
                  {"waitingForDebugger", true}});
  // Its very first request: a redirect to the callback.
  s.peer().event("Network.requestWillBeSent",
                 {{"requestId", "R"},
                  {"loaderId", "R"},
                  {"frameId", "P"},
                  {"type", "Document"},
                  {"request", {{"url", "com.example.app:/cb?code=1"}, {"method", "GET"}}}},
                 "SP");
  watch.steps_scope()->wait();  // a request that was dropped would leave it waiting: the case fails
  EXPECT_EQ(watch.wait_for_address(), "com.example.app:/cb?code=1");

  while (s.wire().back() != "Runtime.runIfWaitingForDebugger@SP") std::this_thread::sleep_for(1ms);
  // The address can be known before the last command is written, so the wire is copied only once
  // that command is its last entry.
  const auto wire = s.wire();
  EXPECT_THAT(
      std::vector(wire.end() - 3, wire.end()),
      ElementsAre("Network.enable@SP", "Page.enable@SP", "Runtime.runIfWaitingForDebugger@SP"));
  // The holds were set after the takeover, so the held commands are the window's alone, and it was
  // let go with all of them unanswered.
  EXPECT_EQ(s.peer().held().size(), window_setup_commands().size()) << "none answered yet";
  EXPECT_EQ(std::count(wire.begin(), wire.end(), "Target.setDiscoverTargets"), 1);
  // Entries with a session suffix are different strings, so the count above does not cover the
  // tab's own discovery command.
  EXPECT_THAT(wire, ::testing::Not(::testing::Contains("Target.setDiscoverTargets@S1")));
}

}  // namespace
}  // namespace vorrin::browser
