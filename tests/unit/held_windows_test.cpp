// The session's held windows over the real page session and a scripted peer, with the callback
// watch subscribed as the driver runs it: windows that the browser announces and lets go at machine
// speed, as when the person is signed in at the provider already. Each must be set up before its
// first request, windows that go while being set up hold up nothing and report nothing, and a
// window after the callback is let go unwatched.

#include "browser/session/held_windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "browser/watch/callback_watch.h"
#include "testing/scripted_session.h"
#include "testing/scripted_transport.h"

namespace vorrin::browser {
namespace {

using cdp::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testkit::ScriptedSession;
using testkit::ScriptedTransport;

constexpr std::string_view kSchemeCallback = "com.example.app:/cb";
constexpr std::string_view kPortCallback = "http://127.0.0.1:4321/cb";
const std::string kFirstTab = testkit::kScriptedTarget;
const std::string kTabSession = testkit::kScriptedSession;

struct Said {
  std::string method;
  Json params;
};

// A new page window as the browser announces it, held; `closes`: it is gone before it answers its
// setup (a popup that closes itself as soon as it runs). Once let go it says `events` on its
// session.
struct NewWindow {
  std::string target;
  bool closes = false;
  std::vector<Said> events = {};
  std::string session() const { return "S-" + target; }
};

Json document_load(std::string frame, std::string url) {
  return {{"requestId", "R-" + frame},
          {"loaderId", "R-" + frame},
          {"frameId", std::move(frame)},
          {"type", "Document"},
          {"request", {{"url", std::move(url)}, {"method", "GET"}, {"headers", Json::object()}}}};
}

Json redirected(Json request, std::string url) {
  request["request"]["url"] = std::move(url);
  request["redirectResponse"] = {{"status", 302}};
  return request;
}

// A request held at its request stage: with `body` a form post, its body left out of the event
// when empty.
Json paused_request(std::string frame, std::string url,
                    std::optional<std::string> body = std::nullopt) {
  Json request = {{"url", std::move(url)}, {"method", "GET"}, {"headers", Json::object()}};
  if (body) {
    request["method"] = "POST";
    request["headers"] = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request["hasPostData"] = true;
    if (!body->empty()) request["postData"] = *body;
  }
  return {{"requestId", "interception-" + frame},
          {"request", std::move(request)},
          {"frameId", frame},
          {"resourceType", "Document"},
          {"networkId", "N-" + frame}};
}

Json form_post_asked(std::string frame, std::string_view url) {
  return {{"frameId", std::move(frame)},
          {"reason", "formSubmissionPost"},
          {"url", std::string(url)},
          {"disposition", "currentTab"}};
}

struct MachineSpeedCase {
  const char* name = "";
  std::string_view callback = {};
  std::vector<NewWindow> windows = {};  // announced at once when new windows are asked to be held
  std::vector<Said> tab_events = {};    // the first tab's, right after them
  std::string post_data = {};           // what Network.getRequestPostData answers
  std::vector<NewWindow> later = {};    // announced when the body is asked for: after the callback
  std::string address = {};             // what the watch captures
  // The commands after the takeover, by the session they went to ("" the browser's, with the
  // session a detach names).
  std::map<std::string, std::vector<std::string>> wire = {};
  std::set<std::string> pages_heard = {};  // whose events a second subscriber got
};

void PrintTo(const MachineSpeedCase& c, std::ostream* os) { *os << c.name; }

// The browser's side: new windows announced held; a window's events once it is let go; a window
// that closes reports its end before it answers anything.
void script_browser(ScriptedTransport& peer, const MachineSpeedCase& c) {
  const auto announce = [](ScriptedTransport& peer, const std::vector<NewWindow>& windows) {
    for (const auto& window : windows) {
      peer.event("Target.attachedToTarget",
                 {{"sessionId", window.session()},
                  {"targetInfo", {{"targetId", window.target}, {"type", "page"}, {"url", ""}}},
                  {"waitingForDebugger", true}});
    }
  };
  peer.on("Target.setAutoAttach", [&c, announce](const Json& command, ScriptedTransport& peer) {
    if (command.contains("sessionId")) return peer.reply(command, Json::object());
    peer.reply(command, Json::object());
    announce(peer, c.windows);
    for (const auto& event : c.tab_events) peer.event(event.method, event.params, kTabSession);
  });
  peer.on("Network.getRequestPostData",
          [&c, announce](const Json& command, ScriptedTransport& peer) {
            announce(peer, c.later);
            peer.reply(command, {{"postData", c.post_data}});
          });
  struct Gone {
    std::mutex mu;
    std::set<std::string> sessions;
  };
  peer.otherwise(
      [&c, gone = std::make_shared<Gone>()](const Json& command, ScriptedTransport& peer) {
        const std::string session = command.value("sessionId", "");
        std::vector<NewWindow> all = c.windows;
        all.insert(all.end(), c.later.begin(), c.later.end());
        const auto window = std::ranges::find(all, session, &NewWindow::session);
        if (window == all.end()) return peer.answer_by_default(command);
        if (window->closes) {
          // Gone at its first command: the browser reports the end, then answers what still comes
          // for the session as for one it does not know.
          if (std::lock_guard lock(gone->mu); gone->sessions.insert(session).second) {
            peer.event("Target.detachedFromTarget",
                       {{"sessionId", session}, {"targetId", window->target}});
            peer.event("Target.targetDestroyed", {{"targetId", window->target}});
          }
          return peer.reply_error(command, -32001, "Session with given id not found.");
        }
        peer.reply(command, Json::object());
        if (command.value("method", "") == "Runtime.runIfWaitingForDebugger") {
          for (const auto& event : window->events) peer.event(event.method, event.params, session);
        }
      });
}

class MachineSpeedWindows : public ::testing::TestWithParam<MachineSpeedCase> {};

TEST_P(MachineSpeedWindows, AreSetUpBeforeTheirFirstRequestAndTheCallbackIsCaught) {
  const auto& c = GetParam();
  ScriptedSession s;
  script_browser(s.peer(), c);
  ASSERT_TRUE(s.run({}, {.discover_targets_once = true}));
  const std::size_t takeover = s.peer().sent().size();

  ::testing::internal::CaptureStderr();
  std::optional<std::string> address;
  std::set<std::string> heard;
  {
    HeldWindows windows(s.run_ctx(), s.session());
    std::mutex heard_mu;
    windows.add_page_listener(s.run_ctx(), [&](const std::string& target, const cdp::Event&) {
      std::lock_guard lock(heard_mu);
      heard.insert(target);
    });
    CallbackWatch watch(CallbackAddress::parse(c.callback).value(), s.run_ctx(), windows);
    watch.steps_scope()->wait();  // the steps' scope ends once the callback is caught
    address = watch.wait_for_address();
    // Everything the peer said before this reply has been handed on.
    ASSERT_TRUE(s.session().execute(s.run_ctx(), "Fence.now", nullptr));
  }
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(address, c.address);
  std::map<std::string, std::vector<std::string>> wire;
  const auto sent = s.peer().sent();
  for (std::size_t i = takeover; i < sent.size(); ++i) {
    const std::string method = sent[i].value("method", "");
    if (method == "DOM.getDocument" || method == "Fence.now") continue;
    const Json params = sent[i].value("params", Json::object());
    wire[sent[i].value("sessionId", "")].push_back(
        params.contains("sessionId") ? method + " " + params["sessionId"].get<std::string>()
                                     : method);
  }
  EXPECT_EQ(wire, c.wire);
  EXPECT_EQ(heard, c.pages_heard);
  EXPECT_EQ(diagnostics, "") << "a window that went is nothing to report";
}

const std::vector<std::string> kLetGo = {"Network.enable", "Page.enable",
                                         "Runtime.runIfWaitingForDebugger"};
const std::vector<std::string> kHeldAndLetGo = {"Fetch.enable", "Network.enable", "Page.enable",
                                                "Runtime.runIfWaitingForDebugger"};

std::vector<NewWindow> closers(int count) {
  std::vector<NewWindow> windows;
  for (int i = 0; i < count; ++i)
    windows.push_back({.target = "C" + std::to_string(i), .closes = true});
  return windows;
}

std::map<std::string, std::vector<std::string>> with_closers(
    std::map<std::string, std::vector<std::string>> wire, int count) {
  for (int i = 0; i < count; ++i) wire["S-C" + std::to_string(i)] = kHeldAndLetGo;
  return wire;
}

const std::string kBigField(70 * 1000, 'B');

INSTANTIATE_TEST_SUITE_P(
    Cases, MachineSpeedWindows,
    ::testing::Values(
        MachineSpeedCase{
            "PopupWhoseFirstResponseRedirectsToAPrivateUseScheme",
            kSchemeCallback,
            {{.target = "P",
              .events = {{"Network.requestWillBeSent",
                          document_load("P", "http://127.0.0.1:4321/signin")},
                         {"Network.requestWillBeSent",
                          redirected(document_load("P", ""), "com.example.app:/cb?code=p302")}}}},
            {},
            "",
            {},
            "com.example.app:/cb?code=p302",
            {{"", {"Target.setAutoAttach"}}, {"S-P", kLetGo}},
            {"P"}},
        // The body comes in the held request: nothing is read, and the request stays held.
        MachineSpeedCase{
            "PopupThatPostsItsFormAsItLoads",
            kPortCallback,
            {{.target = "P",
              .events = {{"Page.frameRequestedNavigation", form_post_asked("P", kPortCallback)},
                         {"Fetch.requestPaused",
                          paused_request("P", std::string(kPortCallback), "code=inline")}}}},
            {},
            "",
            {},
            "http://127.0.0.1:4321/cb?code=inline",
            {{"", {"Target.setAutoAttach"}}, {"S1", {"Fetch.enable"}}, {"S-P", kHeldAndLetGo}},
            {"P"}},
        MachineSpeedCase{
            "FiveSelfClosingPopupsThenOneThatReachesTheCallbackLater",
            kPortCallback,
            [] {
              auto windows = closers(5);
              windows.push_back(
                  {.target = "L",
                   .events = {{"Fetch.requestPaused",
                               paused_request("L", "http://127.0.0.1:4321/cb?code=late")}}});
              return windows;
            }(),
            {},
            "",
            {},
            "http://127.0.0.1:4321/cb?code=late",
            with_closers(
                {{"", {"Target.setAutoAttach"}}, {"S1", {"Fetch.enable"}}, {"S-L", kHeldAndLetGo}},
                5),
            {"L"}},
        // The first tab's big form leaves its body out of the held request: it is read from the
        // tab, while the popups come and go. A window the browser announces after the callback
        // is let go and detached, and nobody hears it.
        MachineSpeedCase{
            "SelfClosingPopupsWhileTheFirstTabPostsA70kBForm",
            kPortCallback,
            closers(5),
            {{"Page.frameRequestedNavigation", form_post_asked(kFirstTab, kPortCallback)},
             {"Fetch.requestPaused", paused_request(kFirstTab, std::string(kPortCallback), "")}},
            "big=" + kBigField,
            {{.target = "A",
              .events = {{"Network.requestWillBeSent",
                          document_load("A", "http://127.0.0.1:4321/after")}}}},
            "http://127.0.0.1:4321/cb?big=" + kBigField,
            with_closers({{"", {"Target.setAutoAttach", "Target.detachFromTarget S-A"}},
                          {"S1", {"Fetch.enable", "Network.getRequestPostData"}},
                          {"S-A", {"Runtime.runIfWaitingForDebugger"}}},
                         5),
            {kFirstTab}}),
    [](const auto& info) { return std::string(info.param.name); });

// Sending to a page by its target: the first tab on its own session, a watched window on its
// own, and a target that holds no session here gets nothing.
TEST(HeldWindowsTest, ACommandGoesToThePageItNames) {
  ScriptedSession s;
  MachineSpeedCase c{.name = "", .windows = {{.target = "P"}}};
  script_browser(s.peer(), c);
  ASSERT_TRUE(s.run({}, {.discover_targets_once = true}));
  HeldWindows windows(s.run_ctx(), s.session());
  windows.hold_new_windows(std::nullopt);
  while (s.wire().back() != "Runtime.runIfWaitingForDebugger@S-P") {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(windows.execute_on_page(s.run_ctx(), "P", "Page.bringToFront", nullptr));
  EXPECT_TRUE(windows.execute_on_page(s.run_ctx(), kFirstTab, "Page.bringToFront", nullptr));
  const auto unknown = windows.execute_on_page(s.run_ctx(), "Q", "Page.bringToFront", nullptr);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "no session of the window Q");
  EXPECT_TRUE(windows.execute_on_browser(s.run_ctx(), "Browser.getVersion", nullptr));
  const auto wire = s.wire();
  EXPECT_THAT(std::vector(wire.end() - 3, wire.end()),
              ElementsAre("Page.bringToFront@S-P", "Page.bringToFront@S1", "Browser.getVersion"));
}

}  // namespace
}  // namespace vorrin::browser
