// The callback in the browser's events: which events show it and with what address (the rules,
// over event sequences shaped as Chromium sends them), and the watch that acts on them against a
// scripted tab and a scripted browser (a body read with Network.getRequestPostData, a popup
// attached to and watched).

#include "browser/watch/callback_watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "browser/address/address_pieces.h"
#include "browser/session/target_events.h"
#include "testing/scripted_channel.h"

namespace vorrin::browser {
namespace {

using cdp::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testkit::ScriptedAnswer;
using testkit::ScriptedChannel;
using namespace std::chrono_literals;

// The two callbacks take the watch down different paths. The tests whose callback is the http one
// script an answer to Fetch.enable on the tab, because requests to that address are held; the
// tests with the private-use scheme script none.
constexpr std::string_view kCallback = "com.example.app:/cb";
constexpr std::string_view kHttpCallback = "http://127.0.0.1:4321/cb";

// The parse result is unwrapped unchecked, so `text` must be a callback address that parses.
CallbackAddress callback_at(std::string_view text) { return CallbackAddress::parse(text).value(); }

// Events go in as raw JSON and through decode_event, so the tests depend on the same member names
// as the protocol. The check is an EXPECT because an ASSERT cannot be used in a function that
// returns a value; the method and params given here must therefore decode.
cdp::Event page_event(std::string method, Json params) {
  auto decoded = cdp::decode_event(method, params);
  EXPECT_TRUE(decoded) << method;
  return std::move(*decoded);
}

// The request and loader ids are the same, as Chromium sends them for the request of a navigation.
// "R1" is also the id the tests expect when a body has to be asked for. `type` is there for the
// subresource case, which passes "Image".
Json document_request(std::string frame, std::string url, std::string method = "GET",
                      std::string type = "Document") {
  return {{"requestId", "R1"},
          {"loaderId", "R1"},
          {"frameId", std::move(frame)},
          {"type", std::move(type)},
          {"request", {{"url", std::move(url)}, {"method", std::move(method)}, {"headers", {}}}}};
}

// `body` and `has_body` vary separately. No `body` with `has_body` true is a post whose body
// exists but was left out of the event, so it must be fetched; both off is a post with nothing to
// fetch, and its callback address stands as it is.
Json form_post(std::string url, std::string content_type, std::optional<std::string> body,
               bool has_body = true) {
  Json params = document_request("T", std::move(url), "POST");
  // The header name is in lower case here and in mixed case in held_request, and both are expected
  // to be recognised, so the lookup of the content type must not depend on case.
  params["request"]["headers"] = {{"Origin", "http://id"}, {"content-type", content_type}};
  if (body) params["request"]["postData"] = *body;
  params["request"]["hasPostData"] = has_body;
  return params;
}

// A request held at its request stage: a GET, or with `body` a form post (its body left out of
// the event when `body` is empty).
Json held_request(std::string url, std::string fragment,
                  std::optional<std::string> body = std::nullopt) {
  Json request = {{"url", std::move(url)}, {"method", "GET"}, {"headers", Json::object()}};
  if (!fragment.empty()) request["urlFragment"] = std::move(fragment);
  if (body) {
    request["method"] = "POST";
    request["headers"] = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request["hasPostData"] = true;
    if (!body->empty()) request["postData"] = *body;
  }
  // The interception id and the network id differ on purpose. Network.getRequestPostData takes the
  // network id, so a held post without its body must be reported with "N1", while Fetch commands
  // answer to the requestId.
  return {{"requestId", "interception-job-1.0"},
          {"request", std::move(request)},
          {"frameId", "T"},
          {"resourceType", "Document"},
          {"networkId", "N1"}};
}

// One sequence of events and the sighting its last event must give. An absent `expected` means the
// last event shows nothing. The callback is the private-use one unless a case names the other.
struct RuleCase {
  const char* name;
  std::vector<std::pair<std::string, Json>> events;  // all of the target "T"
  std::optional<CallbackSighting> expected;          // what the last event shows
  std::string_view callback = kCallback;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter; without it
// a failing case would be printed as the raw bytes of the struct.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class Rules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(Rules, ShowTheCallbackInTheEventsOfThePagesMainFrame) {
  // One rules object takes the whole sequence, because what a later event means can depend on an
  // earlier one. In ReplacedMainFrameCounts the request of frame "F2" counts only because the
  // frameNavigated before it, with no parentId, made F2 the main frame.
  CallbackRules rules{callback_at(GetParam().callback)};
  std::optional<CallbackSighting> seen;
  for (const auto& [method, params] : GetParam().events) {
    // Each event overwrites the result of the one before. In FormPostKnownByItsRequestAlone the
    // navigation gives a sighting that awaits its request, and only the second one, with
    // "?code=p", is compared.
    seen = rules.see_page_event("T", page_event(method, params));
  }
  ASSERT_EQ(seen.has_value(), GetParam().expected.has_value());
  if (!seen) return;
  EXPECT_EQ(seen->address, GetParam().expected->address);
  EXPECT_EQ(seen->body_request_id, GetParam().expected->body_request_id);
  EXPECT_EQ(seen->awaits_request, GetParam().expected->awaits_request);
  // An empty expected diagnostic must match exactly, any other only as a substring. The second
  // check keeps the posted values out of the message: the multipart case has "code=c" in its body,
  // and the diagnostic may quote the content type but not that.
  if (GetParam().expected->diagnostic.empty()) {
    EXPECT_EQ(seen->diagnostic, "");
  } else {
    EXPECT_THAT(seen->diagnostic, HasSubstr(GetParam().expected->diagnostic));
    EXPECT_THAT(seen->diagnostic, ::testing::Not(HasSubstr("code=")));
  }
}

// A std::string and not a view, so that a case can append a parameter such as "; charset=UTF-8"
// with a plus.
const std::string kUrlencoded = "application/x-www-form-urlencoded";

// The cases turn on whether an event can settle the address by itself. A script's navigation is
// settled at once; a navigation of unknown reason or a form post gives a sighting with
// `awaits_request`, since the body is still to come. A request settles it: "?tenant=x" with the
// body "code=b" becomes "?tenant=x&code=b". The body is joined as sent, so "a%2Fb" and "s+1" stay
// encoded. The last argument turns each case's name into the test's name, so names must be unique
// and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rules,
    ::testing::Values(
        RuleCase{"RedirectToAPrivateUseScheme",
                 {{"Network.requestWillBeSent", document_request("T", "http://id/authorize")},
                  {"Network.requestWillBeSent",
                   [] {
                     // Chromium reports a redirect as a further requestWillBeSent with the same
                     // request id: `redirectResponse` is the answer that caused it, and the
                     // request's url is already the place it leads to.
                     Json p = document_request("T", "com.example.app:/cb?code=1");
                     p["redirectResponse"] = {{"status", 302}};
                     return p;
                   }()}},
                 CallbackSighting{.address = "com.example.app:/cb?code=1"}},
        RuleCase{"ScriptNavigationAsked",
                 {{"Page.frameRequestedNavigation",
                   {{"frameId", "T"},
                    {"reason", "scriptInitiated"},
                    {"url", "com.example.app:/cb?code=2"},
                    {"disposition", "currentTab"}}}},
                 CallbackSighting{.address = "com.example.app:/cb?code=2"}},
        // Where the navigation's reason went unseen it may be a post: its request decides.
        RuleCase{"NavigationStartedAwaitsItsRequest",
                 {{"Page.frameStartedNavigating",
                   {{"frameId", "T"},
                    {"url", "com.example.app:/cb?code=3"},
                    {"navigationType", "differentDocument"}}}},
                 CallbackSighting{.address = "com.example.app:/cb?code=3", .awaits_request = true}},
        RuleCase{"FormPostAskedForAwaitsItsRequest",
                 {{"Page.frameRequestedNavigation",
                   {{"frameId", "T"},
                    {"reason", "formSubmissionPost"},
                    {"url", "http://127.0.0.1:4321/cb"},
                    {"disposition", "currentTab"}}}},
                 CallbackSighting{.address = "http://127.0.0.1:4321/cb", .awaits_request = true},
                 kHttpCallback},
        RuleCase{"FormPostKnownByItsRequestAlone",
                 {{"Page.frameStartedNavigating",
                   {{"frameId", "T"}, {"url", "http://127.0.0.1:4321/cb"}}},
                  {"Network.requestWillBeSent",
                   form_post("http://127.0.0.1:4321/cb", kUrlencoded, "code=p")}},
                 CallbackSighting{.address = "http://127.0.0.1:4321/cb?code=p"},
                 kHttpCallback},
        // The request leaves the fragment out of its url: it is in urlFragment.
        RuleCase{"RedirectKeepsItsFragment",
                 {{"Network.requestWillBeSent",
                   [] {
                     Json p = document_request("T", "com.example.app:/cb");
                     p["request"]["urlFragment"] = "#access_token=t&state=s";
                     p["redirectResponse"] = {{"status", 302}};
                     return p;
                   }()}},
                 CallbackSighting{.address = "com.example.app:/cb#access_token=t&state=s"}},
        RuleCase{"HeldRequestWithItsFragment",
                 {{"Fetch.requestPaused", held_request("http://127.0.0.1:4321/cb?code=h", "#f")}},
                 CallbackSighting{.address = "http://127.0.0.1:4321/cb?code=h#f"},
                 kHttpCallback},
        RuleCase{"HeldFormPostWithItsBody",
                 {{"Fetch.requestPaused",
                   held_request("http://127.0.0.1:4321/cb", "", "code=hp&state=s")}},
                 CallbackSighting{.address = "http://127.0.0.1:4321/cb?code=hp&state=s"},
                 kHttpCallback},
        RuleCase{"HeldFormPostWhoseBodyWasLeftOutIsReadByItsNetworkId",
                 {{"Fetch.requestPaused", held_request("http://127.0.0.1:4321/cb", "", "")}},
                 CallbackSighting{.address = "http://127.0.0.1:4321/cb", .body_request_id = "N1"},
                 kHttpCallback},
        RuleCase{"HeldRequestToAnotherPortDoesNot",
                 {{"Fetch.requestPaused", held_request("http://127.0.0.1:43210/cb?code=x", "")}},
                 std::nullopt,
                 kHttpCallback},
        RuleCase{"WithinTheDocument",
                 {{"Page.navigatedWithinDocument",
                   {{"frameId", "T"}, {"url", "com.example.app:/cb#code=4"}}}},
                 CallbackSighting{.address = "com.example.app:/cb#code=4"}},
        RuleCase{
            "ReplacedMainFrameCounts",
            {{"Page.frameNavigated", {{"frame", {{"id", "F2"}, {"url", "http://id/"}}}}},
             {"Network.requestWillBeSent", document_request("F2", "com.example.app:/cb?code=5")}},
            CallbackSighting{.address = "com.example.app:/cb?code=5"}},
        RuleCase{
            "ChildFrameDoesNot",
            {{"Page.frameNavigated",
              {{"frame", {{"id", "C"}, {"parentId", "T"}, {"url", "http://id/"}}}}},
             {"Network.requestWillBeSent", document_request("C", "com.example.app:/cb?code=6")}},
            std::nullopt},
        RuleCase{"SubresourceDoesNot",
                 {{"Network.requestWillBeSent",
                   document_request("T", "com.example.app:/cb/logo.png", "GET", "Image")}},
                 std::nullopt},
        RuleCase{"OtherAddressDoesNot",
                 {{"Network.requestWillBeSent", document_request("T", "com.example.app:/other")}},
                 std::nullopt},
        // The navigation of a form post starts before its request: only the request has the body.
        RuleCase{
            "FormPostIsTheAddressWithTheBodyAsQuery",
            {{"Page.frameRequestedNavigation",
              {{"frameId", "T"},
               {"reason", "formSubmissionPost"},
               {"url", "com.example.app:/cb"},
               {"disposition", "currentTab"}}},
             {"Page.frameStartedNavigating", {{"frameId", "T"}, {"url", "com.example.app:/cb"}}},
             {"Network.requestWillBeSent",
              form_post("com.example.app:/cb", kUrlencoded + "; charset=UTF-8",
                        "code=a%2Fb&state=s+1")}},
            CallbackSighting{.address = "com.example.app:/cb?code=a%2Fb&state=s+1"}},
        RuleCase{"FormPostToAnAddressWithAQuery",
                 {{"Network.requestWillBeSent",
                   form_post("com.example.app:/cb?tenant=x", "Application/X-WWW-Form-Urlencoded",
                             "code=b")}},
                 CallbackSighting{.address = "com.example.app:/cb?tenant=x&code=b"}},
        RuleCase{"FormPostWhoseBodyTheEventLeftOut",
                 {{"Network.requestWillBeSent",
                   form_post("com.example.app:/cb", kUrlencoded, std::nullopt)}},
                 CallbackSighting{.address = "com.example.app:/cb", .body_request_id = "R1"}},
        RuleCase{
            "FormPostOfAnotherType",
            {{"Network.requestWillBeSent",
              form_post("com.example.app:/cb", "multipart/form-data; boundary=x", "--x code=c")}},
            CallbackSighting{.address = "com.example.app:/cb",
                             .diagnostic = "\"multipart/form-data; boundary=x\""}},
        RuleCase{"PostWithoutABody",
                 {{"Network.requestWillBeSent",
                   form_post("com.example.app:/cb", "", std::nullopt, false)}},
                 CallbackSighting{.address = "com.example.app:/cb"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CallbackRulesTargets, APageOtherThanTheFirstTabAtTheCallback) {
  // The target events are judged through a const object, so the four checks below do not build on
  // one another as the page events do.
  const CallbackRules rules{callback_at(kCallback)};
  auto target = [](std::string id, std::string type, std::string url) {
    return page_event("Target.targetInfoChanged",
                      {{"targetInfo", {{"targetId", id}, {"type", type}, {"url", url}}}});
  };
  // Target info has an address but no method, so a popup seen this way could still be a post; that
  // is why the sighting awaits its request.
  const auto popup = rules.see_target_event("TAB", target("P", "page", "com.example.app:/cb?c=1"));
  ASSERT_TRUE(popup);
  EXPECT_EQ(popup->address, "com.example.app:/cb?c=1");
  EXPECT_TRUE(popup->awaits_request);
  // The first argument is the id of the first tab. The same address in the same kind of event
  // counts for page "P" and not for "TAB", nor for a target that is not a page.
  EXPECT_FALSE(rules.see_target_event("TAB", target("TAB", "page", "com.example.app:/cb?c=2")));
  EXPECT_FALSE(rules.see_target_event("TAB", target("W", "iframe", "com.example.app:/cb?c=3")));
  EXPECT_FALSE(rules.see_target_event("TAB", target("P", "page", "http://id/login")));
}

TEST(FormBody, JoinsAsTheQuery) {
  EXPECT_EQ(with_form_body("http://h/cb", "a=1"), "http://h/cb?a=1");
  // A bare "?" already counts as a query, so the body is joined with "&" and the result is
  // "?&a=1".
  EXPECT_EQ(with_form_body("http://h/cb?", "a=1"), "http://h/cb?&a=1");
  EXPECT_EQ(with_form_body("http://h/cb?x=0", "a=1&b=2"), "http://h/cb?x=0&a=1&b=2");
  EXPECT_EQ(with_form_body("http://h/cb", ""), "http://h/cb");
  // The body goes in front of the fragment; put at the end of the address it would become part of
  // the fragment and not of the query.
  EXPECT_EQ(with_form_body("http://h/cb?x=0#f", "a=1"), "http://h/cb?x=0&a=1#f");
  EXPECT_TRUE(is_urlencoded(" application/x-www-form-urlencoded ;charset=utf-8"));
  EXPECT_FALSE(is_urlencoded("text/plain"));
  EXPECT_FALSE(is_urlencoded(""));
}

TEST(TargetEvents, TheTabEndsWhenItsTargetOrItsSessionGoes) {
  const auto destroyed = [](std::string id) {
    return page_event("Target.targetDestroyed", {{"targetId", id}});
  };
  const auto detached = [](std::string session) {
    // Both detach events name target "T", so only the session id tells them apart: another session
    // leaving the same target does not end the tab.
    return page_event("Target.detachedFromTarget", {{"sessionId", session}, {"targetId", "T"}});
  };
  EXPECT_TRUE(ends_tab(destroyed("T"), "T", "S"));
  EXPECT_TRUE(ends_tab(detached("S"), "T", "S"));
  EXPECT_FALSE(ends_tab(destroyed("P"), "T", "S"));
  EXPECT_FALSE(ends_tab(detached("S2"), "T", "S"));
  // A crash is not an end in the sense of ends_tab, even when it is the tab's own target.
  EXPECT_FALSE(ends_tab(page_event("Target.targetCrashed", {{"targetId", "T"}}), "T", "S"));
}

// The browser side of the watch, scripted: its listeners are called by the test, and every
// command is recorded ("SESSION METHOD") and answered at once with an empty result, a body for
// Network.getRequestPostData.
class ScriptedBrowser : public BrowserChannel {
 public:
  void add_browser_listener(support::ScopePtr, cdp::EventListener listener) override {
    std::lock_guard lock(mu_);
    browser_listeners_.push_back(std::move(listener));
  }
  // A later call for the same session replaces its listener. An empty listener may be stored too,
  // which session_event then passes over.
  void route_session(const std::string& session_id, const std::string&, support::ScopePtr,
                     cdp::EventListener listener) override {
    std::lock_guard lock(mu_);
    sessions_[session_id] = std::move(listener);
  }
  void post(const std::string& session_id, std::string_view method, const Json& params,
            ReplyListener on_reply) override {
    // record has released the mutex by the time the reply is handed over, so the listener may send
    // its next command from inside the call. It runs on the caller's thread, before post returns,
    // which keeps the recorded order the same on each run.
    on_reply(record(session_id, method, params));
  }
  support::Result<Json> execute_in(const support::ScopePtr&, const std::string& session_id,
                                   std::string_view method, const Json& params) override {
    return record(session_id, method, params);
  }
  // The id that attached and the "TAB" frames in the tests below must use to mean the first tab.
  std::string tab_target_id() const override { return "TAB"; }

  void browser_event(const cdp::Event& e) {
    // The listeners are copied under the lock and called outside it. A listener that answers an
    // event with a command comes back into record, which takes the same non-recursive mutex and
    // would deadlock if it were still held.
    std::vector<cdp::EventListener> listeners;
    {
      std::lock_guard lock(mu_);
      listeners = browser_listeners_;
    }
    for (const auto& listener : listeners) listener(e);
  }
  void session_event(const std::string& session, const cdp::Event& e) {
    cdp::EventListener listener;
    {
      std::lock_guard lock(mu_);
      // `at` throws for a session that was never routed, so a test can send session events only
      // after the watch has taken up that target.
      listener = sessions_.at(session);
    }
    if (listener) listener(e);
  }
  // Waits until `count` commands have gone out; all of them.
  std::vector<std::string> commands(std::size_t count) {
    std::unique_lock lock(mu_);
    // The wait is bounded: when too few commands come, the ones recorded so far are returned and
    // the caller's matcher shows what is missing. The result can also be longer than `count`.
    changed_.wait_for(lock, 10s, [&] { return commands_.size() >= count; });
    return commands_;
  }

 private:
  Json record(const std::string& session_id, std::string_view method, const Json& params) {
    std::lock_guard lock(mu_);
    // Commands to the browser itself have an empty session id, so their lines begin with a space,
    // as in " Target.setAutoAttach". The parts added below appear only when the params have them,
    // as in "S-P Fetch.failRequest i2 Aborted".
    std::string line = session_id + " " + std::string(method);
    if (method == "Target.detachFromTarget") line += " " + params.value("sessionId", "");
    if (params.is_object() && params.contains("requestId")) {
      line += " " + params["requestId"].get<std::string>();
    }
    if (params.is_object() && params.contains("errorReason")) {
      line += " " + params["errorReason"].get<std::string>();
    }
    commands_.push_back(std::move(line));
    changed_.notify_all();
    // This body differs from the "SAMLResponse=PH" scripted for the first tab, so the final
    // address shows which of the two channels the body was read from.
    if (method == "Network.getRequestPostData") return Json{{"postData", "SAMLResponse=PD94"}};
    return Json::object();
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<cdp::EventListener> browser_listeners_;  // in the order they were added
  std::map<std::string, cdp::EventListener> sessions_;
  std::vector<std::string> commands_;
};

// `waitingForDebugger` means that the target is paused at its start and does nothing until
// Runtime.runIfWaitingForDebugger is sent to its session.
cdp::Event attached(std::string session, std::string target, std::string type) {
  return page_event("Target.attachedToTarget",
                    {{"sessionId", std::move(session)},
                     {"targetInfo", {{"targetId", std::move(target)}, {"type", std::move(type)}}},
                     {"waitingForDebugger", true}});
}

TEST(CallbackWatchTest, AFormBodyLeftOutOfTheEventIsReadFromTheTab) {
  const Json big_post = [] {
    Json p = form_post("com.example.app:/cb", kUrlencoded, std::nullopt);
    // The main frame of a page has the id of its target, so the request must name "TAB" to count
    // as the tab's own navigation.
    p["frameId"] = "TAB";
    return p;
  }();
  // The event listed with the answer to Runtime.evaluate is delivered when that command is
  // executed. The watch must then send the second scripted command itself to get the body.
  ScriptedChannel tab(
      "TAB", {{"Runtime.evaluate", Json::object(), {{"Network.requestWillBeSent", big_post}}},
              {"Network.getRequestPostData", Json{{"postData", "SAMLResponse=PH"}}}});
  ScriptedBrowser browser;
  auto run_ctx = support::Scope::make_root()->make_child_for(10s);
  HeldWindows windows(run_ctx, tab, browser);
  CallbackWatch watch(callback_at(kCallback), run_ctx, windows);

  ASSERT_TRUE(tab.execute(run_ctx, "Runtime.evaluate", nullptr));

  EXPECT_EQ(watch.wait_for_address(), "com.example.app:/cb?SAMLResponse=PH");
  // A sighting ends the scope of the steps but not the run's own scope, which is still needed to
  // read the body from the tab.
  EXPECT_TRUE(watch.steps_scope()->done());
  EXPECT_FALSE(run_ctx->done());
  ASSERT_EQ(tab.calls().size(), 2u);
  EXPECT_EQ(tab.calls()[1].second, (Json{{"requestId", "R1"}}));
}

TEST(CallbackWatchTest, APopupIsWatchedInItsOwnSessionAndOtherTargetsAreLetGo) {
  ScriptedChannel tab("TAB", {});
  ScriptedBrowser browser;
  auto run_ctx = support::Scope::make_root()->make_child_for(10s);
  HeldWindows windows(run_ctx, tab, browser);
  CallbackWatch watch(callback_at(kCallback), run_ctx, windows);

  browser.browser_event(attached("S-W", "W", "service_worker"));
  browser.browser_event(attached("S-P", "P", "page"));
  browser.browser_event(attached("S-TAB", "TAB", "page"));
  // The eight lines are one for the browser, two for the worker, three for the popup and two for
  // the first tab. The popup's domains are enabled before it is resumed, or its first requests
  // could pass unseen. The worker and the second session on the first tab are resumed before they
  // are let go, so that neither stays paused.
  EXPECT_THAT(
      browser.commands(8),
      ElementsAre(" Target.setAutoAttach", "S-W Runtime.runIfWaitingForDebugger",
                  " Target.detachFromTarget S-W", "S-P Network.enable", "S-P Page.enable",
                  "S-P Runtime.runIfWaitingForDebugger", "S-TAB Runtime.runIfWaitingForDebugger",
                  " Target.detachFromTarget S-TAB"));
  EXPECT_FALSE(watch.steps_scope()->done());

  Json form = form_post("com.example.app:/cb", kUrlencoded, std::nullopt);
  form["frameId"] = "P";
  browser.session_event("S-P", page_event("Network.requestWillBeSent", form));

  EXPECT_EQ(watch.wait_for_address(), "com.example.app:/cb?SAMLResponse=PD94");
  // The body is asked for in the popup's session, since a request id means something only to the
  // target that made the request.
  EXPECT_EQ(browser.commands(9).back(), "S-P Network.getRequestPostData R1");
  EXPECT_TRUE(watch.steps_scope()->done());
}

TEST(CallbackWatchTest, NothingSeenIsNothingAndTheFirstSightingStands) {
  ScriptedChannel tab("TAB", {});
  ScriptedBrowser browser;
  auto run_ctx = support::Scope::make_root()->make_child_for(10s);
  HeldWindows windows(run_ctx, tab, browser);
  // The last argument is how long a sighting waits for its request. It is kept short because no
  // request comes in this test.
  CallbackWatch watch(callback_at(kCallback), run_ctx, windows, 200ms);
  EXPECT_EQ(watch.wait_for_address(), std::nullopt);

  auto at = [](std::string id, std::string url) {
    return page_event("Target.targetInfoChanged",
                      {{"targetInfo", {{"targetId", id}, {"type", "page"}, {"url", url}}}});
  };
  // Both are target events and so await a request. None follows, and after 200 ms the first
  // address is given as it stands; the second sighting, though from another window, does not
  // replace it.
  browser.browser_event(at("P1", "com.example.app:/cb?first"));
  browser.browser_event(at("P2", "com.example.app:/cb?second"));
  EXPECT_EQ(watch.wait_for_address(), "com.example.app:/cb?first");
  EXPECT_TRUE(watch.steps_scope()->done());
}

// With a callback the browser sends requests to: held in the first tab before anything else, and
// in every window attached to before its other domains.
TEST(CallbackWatchTest, RequestsToTheCallbackAreHeldAndTheOthersGoOn) {
  ScriptedChannel tab("TAB", {{"Fetch.enable", Json::object()}});
  ScriptedBrowser browser;
  auto run_ctx = support::Scope::make_root()->make_child_for(10s);
  HeldWindows windows(run_ctx, tab, browser);
  CallbackWatch watch(callback_at(kHttpCallback), run_ctx, windows);

  // The hold is already in place when the constructor returns, before the test has sent anything
  // to the tab.
  ASSERT_EQ(tab.calls().size(), 1u);
  // The pattern ends in "*" so that it takes in whatever query follows, which also makes it wider
  // than the callback; each held request therefore has to be judged again.
  EXPECT_EQ(tab.calls()[0].second,
            (Json{{"patterns",
                   {{{"urlPattern", "http://127.0.0.1:4321/cb*"}, {"requestStage", "Request"}}}}}));

  browser.browser_event(attached("S-P", "P", "page"));
  // Fetch.enable comes first and the resume last, so the popup cannot get a request to the
  // callback out before the hold is set.
  EXPECT_THAT(browser.commands(5),
              ElementsAre(" Target.setAutoAttach", "S-P Fetch.enable", "S-P Network.enable",
                          "S-P Page.enable", "S-P Runtime.runIfWaitingForDebugger"));
  auto held = [](std::string id, std::string url, std::string frame = "P",
                 std::string type = "Document") {
    Json params = held_request(std::move(url), "");
    params["requestId"] = std::move(id);
    params["frameId"] = std::move(frame);
    params["resourceType"] = std::move(type);
    return page_event("Fetch.requestPaused", params);
  };
  // The pattern holds /cbX too, and a frame's or an image's request to the callback: none of
  // them ends the run, and only the first goes on.
  browser.session_event("S-P", held("i1", "http://127.0.0.1:4321/cbX"));
  browser.session_event("S-P", held("i2", "http://127.0.0.1:4321/cb?code=frame", "C"));
  browser.session_event("S-P", held("i3", "http://127.0.0.1:4321/cb/logo.png", "P", "Image"));
  EXPECT_FALSE(watch.steps_scope()->done());
  // The first request of the main frame to the callback ends the steps. The next one has the same
  // shape and shows that the address is not overwritten.
  browser.session_event("S-P", held("i4", "http://127.0.0.1:4321/cb?code=top"));
  browser.session_event("S-P", held("i5", "http://127.0.0.1:4321/cb?code=again"));

  EXPECT_EQ(watch.wait_for_address(), "http://127.0.0.1:4321/cb?code=top");
  // Request i1 is to another path and is continued. Frame "C" and the image are failed, so nothing
  // of theirs reaches the callback's port. There is no line for i4 or i5: the list has no command
  // that continues or fails them.
  EXPECT_THAT(browser.commands(8),
              ElementsAre(" Target.setAutoAttach", "S-P Fetch.enable", "S-P Network.enable",
                          "S-P Page.enable", "S-P Runtime.runIfWaitingForDebugger",
                          "S-P Fetch.continueRequest i1", "S-P Fetch.failRequest i2 Aborted",
                          "S-P Fetch.failRequest i3 Aborted"));
}

TEST(CallbackWatchTest, ANavigationWaitsForItsRequestAndStandsAloneWithoutIt) {
  // The event has an address and neither a reason nor a method, which makes it a sighting that
  // awaits its request. Both halves of the test start from it.
  const Json started = {{"frameId", "TAB"}, {"url", std::string(kHttpCallback)}};
  Json post = form_post(std::string(kHttpCallback), kUrlencoded, "code=f");
  post["frameId"] = "TAB";
  {
    // Navigation and request arrive with the same answer, so the request completes the waiting
    // sighting and the address gets the body: "/cb" with "code=f" gives "/cb?code=f".
    ScriptedChannel tab(
        "TAB", {{"Fetch.enable", Json::object()},
                {"Runtime.evaluate",
                 Json::object(),
                 {{"Page.frameStartedNavigating", started}, {"Network.requestWillBeSent", post}}}});
    ScriptedBrowser browser;
    auto run_ctx = support::Scope::make_root()->make_child_for(10s);
    HeldWindows windows(run_ctx, tab, browser);
    CallbackWatch watch(callback_at(kHttpCallback), run_ctx, windows);
    ASSERT_TRUE(tab.execute(run_ctx, "Runtime.evaluate", nullptr));
    EXPECT_EQ(watch.wait_for_address(), std::string(kHttpCallback) + "?code=f");
  }
  {
    ScriptedChannel tab(
        "TAB", {{"Fetch.enable", Json::object()},
                {"Runtime.evaluate", Json::object(), {{"Page.frameStartedNavigating", started}}}});
    ScriptedBrowser browser;
    auto run_ctx = support::Scope::make_root()->make_child_for(10s);
    HeldWindows windows(run_ctx, tab, browser);
    CallbackWatch watch(callback_at(kHttpCallback), run_ctx, windows, 200ms);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(tab.execute(run_ctx, "Runtime.evaluate", nullptr));
    // A sighting still waiting does not end the steps; that happens when the request comes or the
    // 200 ms have passed.
    EXPECT_FALSE(watch.steps_scope()->done());

    EXPECT_EQ(watch.wait_for_address(), kHttpCallback);
    EXPECT_TRUE(watch.steps_scope()->done());
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("its request did not follow within 200 ms"));
  }
}

TEST(CallbackWatchTest, TheRunsEndCutsTheWaitForARequestShort) {
  ScriptedChannel tab("TAB", {{"Fetch.enable", Json::object()},
                              {"Runtime.evaluate",
                               Json::object(),
                               {{"Page.frameStartedNavigating",
                                 {{"frameId", "TAB"}, {"url", std::string(kHttpCallback)}}}}}});
  ScriptedBrowser browser;
  auto run_ctx = support::Scope::make_root()->make_child_for(10s);
  HeldWindows windows(run_ctx, tab, browser);
  CallbackWatch watch(callback_at(kHttpCallback), run_ctx, windows);
  ASSERT_TRUE(tab.execute(run_ctx, "Runtime.evaluate", nullptr));
  // The sighting is waiting for its request at this point. Cancelling the run gives no address at
  // all, unlike the timeout above, where the bare address is returned.
  run_ctx->cancel();
  EXPECT_EQ(watch.wait_for_address(), std::nullopt);
}

}  // namespace
}  // namespace vorrin::browser
