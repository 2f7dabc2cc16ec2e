// VORRINCODE_WINDOW=auto on the real Chromium, each case on a desktop of its own (a display with
// openbox, the browser's windows sampled every 50 ms): a provider that remembers the person
// never shows a window; a login form brings the window up maximized, with the person's keys in
// the form; a dialog brings it up at once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <string_view>

#include "desktop.h"
#include "e2e_fixture.h"

namespace vorrin::testkit {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long long ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

std::string describe_seen(const std::vector<SeenWindow>& seen) {
  std::string text;
  for (const auto& w : seen) {
    text += std::to_string(w.id) + " \"" + w.title + "\" " + std::to_string(w.x) + "," +
            std::to_string(w.y) + " " + std::to_string(w.width) + "x" + std::to_string(w.height) +
            (w.maximized ? " maximized" : "") + (w.focused ? " focused" : "") + "\n";
  }
  return text;
}

class AutoWindow : public EndToEnd {
 protected:
  ToolOptions auto_options(const std::string& callback) const {
    auto options = tool_options();
    options.env["VORRINCODE_CALLBACK"] = callback;
    options.env["VORRINCODE_WINDOW"] = "auto";
    options.env["DISPLAY"] = desktop_.display().name();
    return options;
  }
  // Waits for the page's request for `signal`, then for a browser window whose title holds
  // `title` shown maximized, spanning the screen, with the keyboard (what a person waits for
  // before typing); prints how long after the request it came, and returns that, with the window.
  std::optional<std::pair<SeenWindow, long long>> shown_after(std::string_view signal,
                                                              std::string_view title) const {
    EXPECT_TRUE(server_.wait_for_request(signal, 40s)) << signal;
    const auto signalled = Clock::now();
    const auto shown = desktop_.wait_for_shown(title, signalled - 1s, 15s);
    if (!shown) {
      ADD_FAILURE() << "no window shown maximized, spanning the screen, with the keyboard:\n"
                    << describe_seen(desktop_.seen());
      return std::nullopt;
    }
    const auto ms = ms_between(signalled, shown->at);
    std::cout << "window on the screen " << ms << " ms after " << signal << "\n";
    return std::pair(*shown, ms);
  }

  Desktop desktop_;
};

// Two quick hops, a script's and a redirect, then the callback.
TEST_F(AutoWindow, SignedInProviderNeverShowsAWindow) {
  const auto callback = server_.url("/callback");
  server_.route("/authorize", page_moving_to("'/consent'", Move::kAtOnce));
  server_.route("/consent", redirect(callback + "?code=silent"));
  server_.route("/callback", html_page());

  const auto started = std::chrono::steady_clock::now();
  const auto result =
      run_tool(std::string(kTool), {server_.url("/authorize"), out_dir()}, auto_options(callback));
  const auto ended = std::chrono::steady_clock::now();

  EXPECT_EQ(read_file(result_path()), callback + "?code=silent") << describe(result);
  EXPECT_TRUE(server_.wait_for_request("/consent", 0s)) << "the run ended before the hops";
  const auto seen = desktop_.seen();
  std::string when;
  for (const auto& w : seen) when += std::to_string(ms_between(started, w.at)) + " ms\n";
  EXPECT_TRUE(seen.empty()) << describe_seen(seen) << when << "run took "
                            << ms_between(started, ended) << " ms\n"
                            << describe(result);
  expect_browser_gone();
}

TEST_F(AutoWindow, LoginFormIsShownMaximizedAndTakesThePersonsKeys) {
  const auto callback = server_.url("/callback");
  server_.route("/login", html("<!doctype html><title>login-form</title>"
                               "<form action='/callback'><input name=user autofocus></form>"
                               "<script>onload = () => fetch('/loaded');" +
                               std::string(kTellFocus) + "</script>"));
  server_.route("/loaded", html_page());
  server_.route("/focused", html_page());
  server_.route("/callback", html_page());
  RunningTool tool(std::string(kTool), {server_.url("/login"), out_dir()}, auto_options(callback));

  const auto shown = shown_after("/loaded", "login-form");
  ASSERT_TRUE(shown);
  // The 1.5 s rule, not the 10 s fallback (the times themselves are printed above, not judged).
  EXPECT_LT(shown->second, 8000) << "shown by the 10 s limit, not the form's rule";
  ASSERT_TRUE(server_.wait_for_request("/focused", 10s)) << "the page never had the keyboard";
  EXPECT_EQ(desktop_.display().xdotool({"type", "--delay", "30", "alice"}).exit_status, 0);
  EXPECT_EQ(desktop_.display().xdotool({"key", "Return"}).exit_status, 0);
  const auto result = tool.wait();

  EXPECT_EQ(read_file(result_path()), callback + "?user=alice") << describe(result);
  expect_browser_gone();
}

// The dialog opens while the page is still being parsed, so the page never loads: only the
// dialog (or the 10 s limit) can bring the window up. The person's Return closes it, and the
// script goes on to the callback.
TEST_F(AutoWindow, DialogIsShownAtOnce) {
  const auto callback = server_.url("/callback");
  server_.route("/ask", html("<!doctype html><title>asking</title><script>"
                             "fetch('/asking'); alert('Stay signed in?');"
                             "location = '/callback?code=answered';</script>"));
  server_.route("/asking", html_page());
  server_.route("/callback", html_page());
  RunningTool tool(std::string(kTool), {server_.url("/ask"), out_dir()}, auto_options(callback));

  // The title may not reach the window while the dialog holds up the page.
  const auto shown = shown_after("/asking", "");
  ASSERT_TRUE(shown);
  EXPECT_LT(shown->second, 5000) << "shown by the 10 s limit, not the dialog";
  EXPECT_EQ(desktop_.display().xdotool({"key", "Return"}).exit_status, 0);
  const auto result = tool.wait();

  EXPECT_EQ(read_file(result_path()), callback + "?code=answered") << describe(result);
  expect_browser_gone();
}

// The first page waits for the person's click (and is shown for it); the popup that the click
// opens holds a login form, and is shown the same way: maximized, with the person's keys.
TEST_F(AutoWindow, PopupThatNeedsThePersonIsShown) {
  const auto callback = server_.url("/callback");
  server_.route("/start",
                html("<!doctype html><title>first-window</title>"
                     "<button style='position:fixed;inset:0;width:100%;height:100%' "
                     "onclick=\"window.open('/signin', 'signin', 'width=400,height=300')\">"
                     "sign in</button><script>onload = () => fetch('/started');</script>"));
  server_.route("/signin", html("<!doctype html><title>popup-login</title>"
                                "<form action='/callback'><input name=user autofocus></form>"
                                "<script>onload = () => fetch('/popup-loaded');" +
                                std::string(kTellFocus) + "</script>"));
  server_.route("/started", html_page());
  server_.route("/popup-loaded", html_page());
  server_.route("/focused", html_page());
  server_.route("/callback", html_page());
  RunningTool tool(std::string(kTool), {server_.url("/start"), out_dir()}, auto_options(callback));

  ASSERT_TRUE(shown_after("/started", "first-window"));
  for (int attempt = 0; attempt < 20 && !server_.wait_for_request("/signin", 500ms); ++attempt) {
    desktop_.display().xdotool({"mousemove", "800", "700", "click", "1"});
  }
  ASSERT_TRUE(shown_after("/popup-loaded", "popup-login"));
  ASSERT_TRUE(server_.wait_for_request("/focused", 10s)) << "the popup never had the keyboard";
  EXPECT_EQ(desktop_.display().xdotool({"type", "--delay", "30", "bob"}).exit_status, 0);
  EXPECT_EQ(desktop_.display().xdotool({"key", "Return"}).exit_status, 0);
  const auto result = tool.wait();

  EXPECT_EQ(read_file(result_path()), callback + "?user=bob") << describe(result);
  expect_browser_gone();
}

}  // namespace
}  // namespace vorrin::testkit
