// The callback wherever the browser is sent to it, on the real Chromium with VORRINCODE_CALLBACK
// set: a private-use scheme that never loads (by a redirect during the first load, or by a
// script), a form post whose fields are in its body, popups that open and close at machine speed,
// a popup and a new tab that a person opens with a click; a person typing into the page as soon
// as it shows; and a person closing the first tab while a popup stays, which ends every run.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <tuple>

#include "e2e_fixture.h"
#include "own_display.h"

namespace vorrin::testkit {
namespace {
using namespace std::chrono_literals;

constexpr std::string_view kAppCallback = "com.example.app:/oauth2redirect";

// A page that posts its one form, with `fields` filled in, to `action` as soon as it has loaded,
// as a provider's answer page does (SAML's POST binding, OpenID Connect's form_post).
HttpAnswer posting_page(std::string_view action, std::string_view fields) {
  return html("<!doctype html><form method=post action='" + std::string(action) + "'>" +
              std::string(fields) + "</form><script>document.forms[0].submit();</script>");
}

// A page that opens `count` popups of `path` as it loads, with no person's click (the tool's
// browser does not block them), then runs `then`.
HttpAnswer opening_page(std::string_view path, int count = 1, std::string_view then = "") {
  return html_page("for (let i = 0; i < " + std::to_string(count) + "; ++i) window.open('" +
                   std::string(path) + "?i=' + i, 'w' + i, 'left=0,top=0,width=300,height=200');" +
                   std::string(then));
}

// A popup that closes itself as soon as it runs.
HttpAnswer closing_page() { return html("<!doctype html><script>window.close();</script>"); }

// A page that is one big button: a click anywhere runs `on_click`.
HttpAnswer button_page(std::string_view title, std::string_view on_click) {
  return html("<!doctype html><title>" + std::string(title) +
              "</title><button style='position:fixed;inset:0;width:100%;height:100%' onclick=\"" +
              std::string(on_click) + "\">sign in</button>");
}

// Clicks into the first window (outside the small popups these pages open at the top left)
// until the page that the click opens has been asked for.
bool click_until_requested(const OwnDisplay& display, const HttpServer& server,
                           std::string_view path) {
  for (int attempt = 0; attempt < 30; ++attempt) {
    display.xdotool({"mousemove", "800", "700", "click", "1"});
    if (server.wait_for_request(path, 1s)) return true;
  }
  return false;
}

class Callback : public EndToEnd {
 protected:
  ToolOptions with_callback(std::string_view callback) const {
    auto options = tool_options();
    options.env["VORRINCODE_CALLBACK"] = std::string(callback);
    return options;
  }
  ToolResult run_with(const std::string& url, std::string_view callback) const {
    return run_tool(std::string(kTool), {url, out_dir()}, with_callback(callback));
  }
};

struct PageCase {
  std::string name;
  // Serves the pages; gives the URL to open, the callback and the address to capture.
  std::function<std::tuple<std::string, std::string, std::string>(HttpServer&)> pages;
  friend void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }
};

class CallbackInTheEvents : public Callback, public ::testing::WithParamInterface<PageCase> {};

TEST_P(CallbackInTheEvents, IsTheResult) {
  const auto [url, callback, expected] = GetParam().pages(server_);

  const auto result = run_with(url, callback);

  EXPECT_EQ(read_file(result_path()), expected) << describe(result);
  EXPECT_EQ(result.out, success_line());
  EXPECT_THAT(result.err, ::testing::Not(::testing::HasSubstr("code=")));
  expect_browser_gone();
}

const std::string kSamlResponse(64 * 1024, 'P');
const std::string kBigField(70 * 1000, 'B');

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, CallbackInTheEvents,
    ::testing::Values(
        // A provider that remembers the person sends the browser on during the first load.
        PageCase{"RedirectToAPrivateUseSchemeDuringTheFirstLoad",
                 [](HttpServer& server) {
                   server.route("/authorize",
                                redirect(std::string(kAppCallback) + "?code=r302&state=s"));
                   return std::tuple(server.url("/authorize?client_id=app"),
                                     std::string(kAppCallback),
                                     std::string(kAppCallback) + "?code=r302&state=s");
                 }},
        PageCase{"PrivateUseSchemeFromAScript",
                 [](HttpServer& server) {
                   server.route("/consent",
                                page_moving_to("'" + std::string(kAppCallback) + "?code=js'",
                                               Move::kAtOnce));
                   return std::tuple(server.url("/consent"), std::string(kAppCallback),
                                     std::string(kAppCallback) + "?code=js");
                 }},
        PageCase{"FormPostWithASmallBody",
                 [](HttpServer& server) {
                   server.route("/answer", posting_page("/callback?tenant=t",
                                                        "<input name=code value=c0de>"
                                                        "<input name=state value='s 1&amp;2'>"));
                   server.route("/callback", html_page());
                   return std::tuple(server.url("/answer"), server.url("/callback"),
                                     server.url("/callback?tenant=t&code=c0de&state=s+1%262"));
                 }},
        PageCase{
            "FormPostWith64KiB",
            [](HttpServer& server) {
              server.route("/answer",
                           posting_page("/acs", "<input name=SAMLResponse value='" + kSamlResponse +
                                                    "'><input name=RelayState value=r>"));
              server.route("/acs", html_page());
              return std::tuple(server.url("/answer"), server.url("/acs"),
                                server.url("/acs?SAMLResponse=" + kSamlResponse + "&RelayState=r"));
            }},
        // The implicit and hybrid flows answer in the fragment, which no request carries.
        PageCase{"RedirectToTheCallbackWithAFragment",
                 [](HttpServer& server) {
                   server.route("/authorize", redirect(server.url("/callback#access_token=t&s=1")));
                   server.route("/callback", html_page());
                   return std::tuple(server.url("/authorize"), server.url("/callback"),
                                     server.url("/callback#access_token=t&s=1"));
                 }},
        PageCase{"RedirectToAPrivateUseSchemeWithAFragment",
                 [](HttpServer& server) {
                   server.route("/authorize",
                                redirect(std::string(kAppCallback) + "#access_token=p&state=s"));
                   return std::tuple(server.url("/authorize"), std::string(kAppCallback),
                                     std::string(kAppCallback) + "#access_token=p&state=s");
                 }},
        // A popup that the page opens as it loads, at machine speed, with no person's click.
        PageCase{"PopupRedirectedToTheCallbackWithAFragment",
                 [](HttpServer& server) {
                   server.route("/start", opening_page("/signin"));
                   server.route("/signin", redirect(server.url("/callback?x=1#id_token=i")));
                   server.route("/callback", html_page());
                   return std::tuple(server.url("/start"), server.url("/callback"),
                                     server.url("/callback?x=1#id_token=i"));
                 }},
        // Windows at machine speed, as when the person is signed in at the provider already:
        // each must be watched from its very first request.
        PageCase{"PopupWhoseFirstResponseRedirectsToAPrivateUseScheme",
                 [](HttpServer& server) {
                   server.route("/start", opening_page("/signin"));
                   server.route("/signin", redirect(std::string(kAppCallback) + "?code=p302"));
                   return std::tuple(server.url("/start"), std::string(kAppCallback),
                                     std::string(kAppCallback) + "?code=p302");
                 }},
        PageCase{"PopupThatPostsItsFormAsItLoads",
                 [](HttpServer& server) {
                   server.route("/start", opening_page("/answer"));
                   server.route("/answer",
                                posting_page("/callback", "<input name=code value=inline>"));
                   server.route("/callback", html_page());
                   return std::tuple(server.url("/start"), server.url("/callback"),
                                     server.url("/callback?code=inline"));
                 }},
        // Windows that go while being set up hold up none that comes later.
        PageCase{"FiveSelfClosingPopupsThenOneThatReachesTheCallbackLater",
                 [](HttpServer& server) {
                   server.route("/start", opening_page("/closer", 5,
                                                       "window.open('/signin', 'late', "
                                                       "'left=0,top=0,width=300,height=200');"));
                   server.route("/closer", closing_page());
                   server.route("/signin", page_moving_to("'/callback?code=late'", Move::kAtOnce));
                   server.route("/callback", html_page());
                   return std::tuple(server.url("/start"), server.url("/callback"),
                                     server.url("/callback?code=late"));
                 }},
        PageCase{"SelfClosingPopupsWhileTheFirstTabPostsA70kBForm",
                 [](HttpServer& server) {
                   server.route("/start", opening_page("/closer", 5, "location.href = '/answer';"));
                   server.route("/closer", closing_page());
                   server.route("/answer", posting_page("/callback", "<input name=big value='" +
                                                                         kBigField + "'>"));
                   server.route("/callback", html_page());
                   return std::tuple(server.url("/start"), server.url("/callback"),
                                     server.url("/callback?big=" + kBigField));
                 }},
        // Nothing listens there: the body is in the request all the same.
        PageCase{"FormPostToAClosedPort",
                 [](HttpServer& server) {
                   const auto callback =
                       "http://127.0.0.1:" + std::to_string(closed_port()) + "/callback";
                   server.route("/answer", posting_page(callback, "<input name=code value=k>"));
                   return std::tuple(server.url("/answer"), callback, callback + "?code=k");
                 }}),
    [](const auto& info) { return info.param.name; });

// Someone else's server on the callback's port: the run ends at the request to the callback,
// which the browser holds, so the code in it never reaches that server. By a redirect, a form
// post, a script and a popup's first response, each in five runs of its own (a race would show
// in some of them).
class CallbackListener : public Callback,
                         public ::testing::WithParamInterface<std::tuple<std::string, int>> {};

TEST_P(CallbackListener, AListenerOnTheCallbacksPortReceivesNothing) {
  HttpServer listener;
  listener.route("/callback", html_page());
  const std::string callback = listener.url("/callback");
  server_.route("/redirect", redirect(callback + "?code=r"));
  server_.route("/post", posting_page(callback, "<input name=code value=p>"));
  server_.route("/script", page_moving_to("'" + callback + "?code=s'", Move::kAtOnce));
  server_.route("/start", opening_page("/signin"));
  server_.route("/signin", redirect(callback + "?code=w"));
  const std::map<std::string, std::pair<std::string, std::string>> pages = {
      {"Redirect", {"/redirect", callback + "?code=r"}},
      {"FormPost", {"/post", callback + "?code=p"}},
      {"Script", {"/script", callback + "?code=s"}},
      {"Popup", {"/start", callback + "?code=w"}}};
  const auto& [page, expected] = pages.at(std::get<0>(GetParam()));

  const auto result = run_with(server_.url(page), callback);

  EXPECT_EQ(read_file(result_path()), expected) << describe(result);
  EXPECT_EQ(listener.requests().size(), 0u);
  expect_browser_gone();
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, CallbackListener,
                         ::testing::Combine(::testing::Values("Redirect", "FormPost", "Script",
                                                              "Popup"),
                                            ::testing::Range(0, 5)),
                         [](const auto& info) {
                           return std::get<0>(info.param) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

TEST_F(Callback, WithoutTheSettingARedirectToAPrivateUseSchemeStaysALoadError) {
  server_.route("/authorize", redirect(std::string(kAppCallback) + "?code=r302"));

  const auto result = run_on(server_.url("/authorize"));

  EXPECT_EQ(read_file(result_path()), "Error: page load error net::ERR_ABORTED")
      << describe(result);
  expect_browser_gone();
}

TEST_F(Callback, ResultFileIsTheOwnersAlone) {
  server_.route("/authorize", redirect(std::string(kAppCallback) + "?code=private"));

  const auto result = run_with(server_.url("/authorize"), kAppCallback);

  struct stat status {};
  ASSERT_EQ(::stat(result_path().c_str(), &status), 0) << describe(result);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

struct WindowCase {
  std::string name;
  std::string on_click;  // opens the window of `/signin`
  // Where the window moves to; the callback is `kAppCallback` or the server's /callback.
  bool private_use_scheme;
  friend void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }
};

// The cases where a person clicks and types, each on a display of its own.
class PersonAtTheWindow : public Callback {
 protected:
  ToolOptions on_display(ToolOptions options) const {
    options.env["DISPLAY"] = display_.name();
    return options;
  }
  OwnDisplay display_;
};

class CallbackInAnotherWindow : public PersonAtTheWindow,
                                public ::testing::WithParamInterface<WindowCase> {};

TEST_P(CallbackInAnotherWindow, IsTheResult) {
  const std::string callback =
      GetParam().private_use_scheme ? std::string(kAppCallback) : server_.url("/callback");
  server_.route("/start", button_page("first", GetParam().on_click));
  server_.route("/signin", page_moving_to("'" + callback + "?code=w1'", Move::kAtOnce));
  server_.route("/callback", html_page());
  RunningTool tool(std::string(kTool), {server_.url("/start"), out_dir()},
                   on_display(with_callback(callback)));

  ASSERT_TRUE(server_.wait_for_request("/start", 40s));
  EXPECT_TRUE(click_until_requested(display_, server_, "/signin"));
  const auto result = tool.wait();

  EXPECT_EQ(read_file(result_path()), callback + "?code=w1") << describe(result);
  expect_browser_gone();
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, CallbackInAnotherWindow,
    ::testing::Values(
        WindowCase{"Popup", "window.open('/signin', 'signin', 'left=0,top=0,width=400,height=300')",
                   false},
        // A target=_blank link, followed by a private-use scheme in that tab.
        WindowCase{"NewTab",
                   "const a = document.createElement('a'); a.href = '/signin'; "
                   "a.target = '_blank'; document.body.append(a); a.click();",
                   true}),
    [](const auto& info) { return info.param.name; });

// A person types into the sign-in page as soon as it shows and presses Enter: the keys reach the
// page's field, with or without the callback, and the result is the form's address.
class PersonTyping : public PersonAtTheWindow, public ::testing::WithParamInterface<bool> {};

TEST_P(PersonTyping, TheKeysGoToThePage) {
  const bool callback = GetParam();
  // The page says when it has loaded and when it has the keyboard; the person types after that.
  server_.route("/signin", html("<!doctype html><title>signin</title><form action=/done>"
                                "<input name=user autofocus></form><script>"
                                "addEventListener('load', () => fetch('/shown'));" +
                                std::string(kTellFocus) + "</script>"));
  server_.route("/shown", plain(204));
  server_.route("/focused", plain(204));
  server_.route("/done", html_page());
  const auto options = callback ? with_callback(server_.url("/done")) : tool_options();
  RunningTool tool(std::string(kTool), {server_.url("/signin"), out_dir()}, on_display(options));

  ASSERT_TRUE(server_.wait_for_request("/shown", 40s));
  // The window has the display's keyboard, as a window manager gives it to a window that shows;
  // where the keys go inside it is the browser's choice, and the case's point.
  const auto found = display_.xdotool({"search", "--sync", "--name", "signin"});
  ASSERT_EQ(found.exit_status, 0) << found.err;
  const std::string window = found.out.substr(0, found.out.find('\n'));
  EXPECT_EQ(display_.xdotool({"windowfocus", "--sync", window}).exit_status, 0);
  ASSERT_TRUE(server_.wait_for_request("/focused", 10s)) << "the page never had the keyboard";
  EXPECT_EQ(display_.xdotool({"windowfocus", "--sync", window, "type", "alice"}).exit_status, 0);
  EXPECT_EQ(display_.xdotool({"windowfocus", "--sync", window, "key", "Return"}).exit_status, 0);
  const auto result = tool.wait();

  EXPECT_EQ(read_file(result_path()), server_.url("/done?user=alice")) << describe(result);
  expect_browser_gone();
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, PersonTyping, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "WithTheCallback" : "WithoutSettings");
});

// Without any setting: the run ends as when the browser goes, not at its limit.
TEST_F(PersonAtTheWindow, ClosingTheFirstTabWhileAPopupStaysEndsTheRun) {
  server_.route("/start", button_page("first-window",
                                      "window.open('/popup', 'p', 'left=0,top=0,width=400,"
                                      "height=300')"));
  server_.route("/popup", html("<!doctype html><title>popup-window</title><p>still</p>"));
  auto options = tool_options();
  options.env["VORRINCODE_TIME_LIMIT"] = "150";
  options.limit = 160s;
  RunningTool tool(std::string(kTool), {server_.url("/start"), out_dir()}, on_display(options));

  ASSERT_TRUE(server_.wait_for_request("/start", 40s));
  ASSERT_TRUE(click_until_requested(display_, server_, "/popup"));
  // The popup has the keyboard: the person gives it to the first window, then closes its tab.
  const auto found = display_.xdotool({"search", "--sync", "--name", "first-window"});
  ASSERT_EQ(found.exit_status, 0) << found.err;
  const std::string window = found.out.substr(0, found.out.find('\n'));
  EXPECT_EQ(display_.xdotool({"windowfocus", "--sync", window, "key", "ctrl+w"}).exit_status, 0);
  const auto result = tool.wait();

  EXPECT_EQ(read_file(result_path()), "Error: context canceled") << describe(result);
  EXPECT_EQ(result.exit_status, 0);
  expect_browser_gone();
}

}  // namespace
}  // namespace vorrin::testkit
