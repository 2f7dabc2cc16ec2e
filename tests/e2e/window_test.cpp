// VORRINCODE_WINDOW=auto on the real Chromium, each case on a desktop of its own (a display with
// openbox, the browser's windows sampled every 50 ms and their maps told by the X server): a
// provider that remembers the person never brings a window up; a login form brings the window up
// maximized, with the person's keys in the form; a dialog brings it up at once. Then two silent
// renewals at a time, on two desktops, against what the X server reports of every window the
// browser maps.

#include "browser/watch/window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What the X server told of the browser's windows in one run, judged by what the tool asks of
// the browser: the one window it opens, minimized, and nothing it brings up while the person is
// not needed. On X11 the browser maps a new minimized window in the normal state (no iconic
// initial state in its hints, no hidden state in _NET_WM_STATE) and sends its request to iconify
// it (ICCCM's WM_CHANGE_STATE) right after the map: the window manager handles the map first,
// frames and maps the window, and carries the request out next. So the window is on the screen
// for as long as the window manager and the X server take between the two: under a millisecond
// on an idle machine, hundreds of milliseconds and more on a loaded one, where the server itself
// stalls while the browser paints the new window (and a sample, whose round trips wait for the
// server, sees nothing meanwhile). That much is the browser's and the window manager's; any other
// map is the tool's.
struct Flashes {
  int windows = 0;          // browser windows that were on the screen
  long long frame_ms = 0;   // the longest one's frame was there
  long long window_ms = 0;  // the longest one's page was there, in its frame
  std::string faults;
};

Flashes judge(const std::vector<WindowEvent>& events) {
  using Kind = WindowEvent::Kind;
  struct Window {
    bool asked = false, framed = false, frame_mapped = false, mapped = false;
    int shows = 0;
    std::optional<Clock::time_point> frame_since, window_since;
  };
  Flashes flashes;
  std::map<unsigned long, Window> windows;
  auto track = [](bool on, Clock::time_point at, std::optional<Clock::time_point>& since,
                  long long& longest) {
    if (on && !since) since = at;
    if (!on && since) {
      longest = std::max(longest, ms_between(*since, at));
      since.reset();
    }
  };
  for (const auto& event : events) {
    Window& window = windows[event.id];
    const auto id = std::to_string(event.id);
    if (event.kind == Kind::kIconifyAsked) window.asked = true;
    if (event.kind == Kind::kFramed) window.framed = true;
    if (event.kind == Kind::kMapped || event.kind == Kind::kUnmapped) {
      (event.frame ? window.frame_mapped : window.mapped) = event.kind == Kind::kMapped;
    }
    // An unframed window is its own frame.
    const bool frame_on = window.framed ? window.frame_mapped : window.mapped;
    if (frame_on && !window.frame_since && ++window.shows == 1) {
      ++flashes.windows;
    } else if (frame_on && !window.frame_since) {
      flashes.faults += id + " on the screen again after it had left it\n";
    }
    track(frame_on, event.at, window.frame_since, flashes.frame_ms);
    track(frame_on && window.mapped, event.at, window.window_since, flashes.window_ms);
  }
  // A window the window manager has not got to yet when the case reads the events (the browser
  // is gone by then, and its window with it) counts until now.
  // The browser sends its request to iconify right after its map, but the window manager may map
  // the frame before the server has the request: a window on the screen counts as asked for
  // whenever the request came.
  const auto now = Clock::now();
  for (auto& [id, window] : windows) {
    if (window.shows > 0 && !window.asked) {
      flashes.faults += std::to_string(id) + " on the screen with no request to iconify it\n";
    }
    track(false, now, window.frame_since, flashes.frame_ms);
    track(false, now, window.window_since, flashes.window_ms);
  }
  return flashes;
}

std::string fmt_row(int round, const std::string& display, const Flashes& flashes,
                    std::size_t samples, std::size_t with_window) {
  char row[128];
  std::snprintf(row, sizeof row, "%5d  %7s  %7d  %7zu  %21zu  %11lld ms  %4lld ms\n", round,
                display.c_str(), flashes.windows, samples, with_window, flashes.frame_ms,
                flashes.window_ms);
  return row;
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
  // Judged by the X server's events, not by the samples: a sample can fall in the moment
  // between the browser's map of its minimized window and the window manager's iconifying it.
  const auto seen = desktop_.seen();
  const auto flashes = judge(desktop_.events());
  std::string when;
  for (const auto& w : seen) when += std::to_string(ms_between(started, w.at)) + " ms\n";
  const auto told = describe_seen(seen) + when + "run took " +
                    std::to_string(ms_between(started, ended)) + " ms\n" + describe(result);
  EXPECT_EQ(flashes.faults, "") << told;
  for (const auto& window : seen) {
    EXPECT_FALSE(window.maximized || window.focused) << "a window brought up\n" << told;
  }
  std::cout << "samples with a window: " << seen.size() << " of " << desktop_.samples()
            << "; on the screen: frame " << flashes.frame_ms << " ms, page " << flashes.window_ms
            << " ms\n";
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

// Two silent renewals at once, each on its own desktop sampled every 20 ms, twenty times: each
// ends at its callback, and neither browser's window is ever on the screen otherwise than in the
// moment above (never maximized, never with the keys, never there again). The
// samples that caught that moment and its length are printed round by round, not judged: they
// measure the machine's load.
//
// The tool brings the window up by its own rules when a page stays 1.5 s at an address that is
// not the callback, or 10 s after the first page came: on a machine loaded enough for the
// provider's hops (from the first request to the last redirect, of either run) to take that long, a
// window brought up is the rule at work, and such a round is counted, not judged.
class PairedSilentRenewals : public EndToEnd {};

// Whether the round's hops, the requests from `first` on, took long enough for the window's rules:
// from the first request for the provider's page to the last for its redirect to the callback
// (the callback's own request is the tool's to hold, and never reaches the server).
bool slow_round(const std::vector<HttpRequest>& requests, std::size_t first) {
  std::optional<Clock::time_point> authorized, redirected;
  for (std::size_t i = first; i < requests.size(); ++i) {
    if (requests[i].target.starts_with("/authorize") && !authorized) authorized = requests[i].at;
    if (requests[i].target.starts_with("/consent")) redirected = requests[i].at;
  }
  return !authorized || !redirected || *redirected - *authorized >= browser::kStayBeforeShown;
}

TEST_F(PairedSilentRenewals, NeitherBrowserShowsAWindow) {
  constexpr int kRounds = 20;
  const auto callback = server_.url("/callback");
  server_.route("/authorize", page_moving_to("'/consent'", Move::kAtOnce));
  server_.route("/consent", redirect(callback + "?code=silent"));
  server_.route("/callback", html_page());
  const TempDir second_out;
  const std::string outs[2] = {out_dir(), second_out.str()};

  int quiet_rounds = 0;
  int slow_rounds = 0;
  std::string table =
      "round  display  windows  samples  samples with a window  longest: frame    page\n";
  for (int round = 1; round <= kRounds; ++round) {
    Desktop desktops[2]{Desktop(20ms), Desktop(20ms)};
    const auto requests_before = server_.requests().size();
    std::vector<std::unique_ptr<RunningTool>> tools;
    for (int i = 0; i < 2; ++i) {
      auto options = tool_options();
      options.env["VORRINCODE_CALLBACK"] = callback;
      options.env["VORRINCODE_WINDOW"] = "auto";
      options.env["DISPLAY"] = desktops[i].display().name();
      tools.push_back(std::make_unique<RunningTool>(
          std::string(kTool), std::vector<std::string>{server_.url("/authorize"), outs[i]},
          options));
    }
    std::vector<ToolResult> results;
    for (const auto& tool : tools) results.push_back(tool->wait());
    const auto slow = slow_round(server_.requests(), requests_before);
    slow_rounds += slow ? 1 : 0;
    bool quiet = true;
    for (int i = 0; i < 2; ++i) {
      const auto& result = results[i];
      const auto path = std::filesystem::path(outs[i]) / "vorrincode.txt";
      EXPECT_EQ(read_file(path), callback + "?code=silent")
          << "round " << round << ", " << desktops[i].display().name() << "\n"
          << describe(result);
      std::filesystem::remove(path);
      const auto seen = desktops[i].seen();
      const auto flashes = judge(desktops[i].events());
      if (!slow) {
        EXPECT_TRUE(
            std::ranges::none_of(seen, [](const auto& w) { return w.maximized || w.focused; }))
            << "round " << round << ": a window brought up\n"
            << describe_seen(seen);
        EXPECT_EQ(flashes.faults, "") << "round " << round << ", " << desktops[i].display().name();
      }
      quiet = quiet && seen.empty();
      table +=
          fmt_row(round, desktops[i].display().name(), flashes, desktops[i].samples(), seen.size());
    }
    quiet_rounds += quiet ? 1 : 0;
  }
  std::cout << table
            << "rounds with no window on any 20 ms sample of either display: " << quiet_rounds
            << " of " << kRounds << "\n"
            << "rounds not judged, their provider's hops slower than the window's rules: "
            << slow_rounds << "\n";
  expect_browser_gone();
}

}  // namespace
}  // namespace vorrin::testkit
