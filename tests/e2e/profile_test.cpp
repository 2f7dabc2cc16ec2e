// A kept profile (VORRINCODE_PROFILE) on the real Chromium: a sign-in that the next run still has,
// the directory made owner-only and kept, runs on a profile that a running tool holds served one
// after another (each within its own time limit), the person's own browser on it refused, a lock
// left by a killed browser taken, and a run after a killed one that opens only its own page. And
// the temporary directory as it was after every way a run ends.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "e2e_fixture.h"
#include "own_display.h"

namespace vorrin::testkit {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class KeptProfile : public EndToEnd {
 protected:
  std::string profile() const { return (tool_tmp_.path() / "kept").string(); }

  ToolOptions options() const {
    auto options = tool_options();
    options.env["VORRINCODE_PROFILE"] = profile();
    options.env["VORRINCODE_CALLBACK"] = server_.url("/callback");
    return options;
  }
  ToolResult run_kept(const std::string& url) const {
    return run_tool(std::string(kTool), {url, out_dir()}, options());
  }

  // What is in the tool's TMPDIR besides the kept profile: Chromium's singleton folders, a
  // temporary profile.
  std::vector<std::string> tmpdir_leftovers() const {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(tool_tmp_.path())) {
      if (entry.path().filename() != "kept") left.push_back(entry.path().filename().string());
    }
    return left;
  }
};

TEST_F(KeptProfile, SignedInOnceTheNextRunLandsOnTheCallbackAtOnce) {
  // The sign-in sets a lasting cookie and moves on within a second; with the cookie the login
  // redirects straight to the callback, as a provider's "stay signed in" does.
  HttpAnswer login =
      html_page("setTimeout(() => { location.href = '/callback?code=first'; }, 300);");
  login.headers.emplace_back("Set-Cookie", "session=s1; Max-Age=3600; Path=/");
  server_.route("/login", login);
  server_.route_with_cookie("/login", "session=s1", redirect("/callback?code=again"));
  server_.route("/callback", html_page());
  ASSERT_FALSE(fs::exists(profile()));

  const auto first = run_kept(server_.url("/login"));
  EXPECT_EQ(read_file(result_path()), server_.url("/callback?code=first")) << describe(first);
  expect_browser_gone(ProfileCheck::kKept);

  struct stat info {};
  ASSERT_EQ(::stat(profile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_THAT(chromium_.arguments(), ::testing::Contains("--user-data-dir=" + profile()));

  const auto second = run_kept(server_.url("/login"));
  EXPECT_EQ(read_file(result_path()), server_.url("/callback?code=again")) << describe(second);
  EXPECT_EQ(second.out, success_line());
  expect_browser_gone(ProfileCheck::kKept);

  const auto requests = server_.requests();
  ASSERT_FALSE(requests.empty());
  const auto last_login = std::find_if(requests.rbegin(), requests.rend(),
                                       [](const auto& r) { return r.target == "/login"; });
  ASSERT_NE(last_login, requests.rend());
  EXPECT_THAT(last_login->cookie, ::testing::HasSubstr("session=s1"));
  EXPECT_TRUE(fs::exists(profile() + "/Default"));
  EXPECT_EQ(tmpdir_leftovers(), std::vector<std::string>{});
}

// A run that waits for the run holding the profile, until its own time limit: it ends with the
// limit's text and names the holder, touches nothing, and the holder goes on.
TEST_F(KeptProfile, AWaitForARunningToolEndsAtTheLimitAndTheHolderGoesOn) {
  server_.route("/hold",
                html_page("setTimeout(() => { location.href = '/callback?code=held'; }, 6000);"));
  server_.route("/callback", html_page());
  RunningTool holder(std::string(kTool), {server_.url("/hold"), out_dir()}, options());
  ASSERT_TRUE(server_.wait_for_request("/hold", 30s));

  TempDir second_out;
  auto second_options = options();
  second_options.env["VORRINCODE_TIME_LIMIT"] = "2";
  const auto waited =
      run_tool(std::string(kTool), {server_.url("/second"), second_out.str()}, second_options);
  EXPECT_EQ(read_file(second_out.path() / "vorrincode.txt"), "Error: context deadline exceeded")
      << describe(waited);
  const std::string holder_pid = std::to_string(holder.pid());
  EXPECT_THAT(waited.err, ::testing::HasSubstr("is in use by another run of vorrincode (process " +
                                               holder_pid + "): waiting until it ends"));
  EXPECT_THAT(waited.err,
              ::testing::HasSubstr("stopped waiting for profile \"" + profile() +
                                   "\": the run of process " + holder_pid + " still holds it"));
  EXPECT_FALSE(server_.wait_for_request("/second", 0ms));

  const auto held = holder.wait();
  EXPECT_EQ(read_file(result_path()), server_.url("/callback?code=held")) << describe(held);
  expect_browser_gone(ProfileCheck::kKept);
}

// Ten runs started at the same moment on one profile, at a provider that signs the person in on
// the first: they run one after another, each once the one before has ended, and every run after
// the first lands on the callback at once on the first one's sign-in, showing no window. Each run
// has a login page of its own, so the server's log tells which run a request is of.
TEST_F(KeptProfile, TenRunsStartedAtOnceGoOneAfterAnotherOnTheFirstOnesSignIn) {
  constexpr int kRuns = 10;
  for (int run = 0; run < kRuns; ++run) {
    const std::string n = std::to_string(run);
    // Without the cookie the person signs in, in a page that stays long enough for the window
    // to be shown; with it the provider goes straight back.
    HttpAnswer login =
        html_page("setTimeout(() => { location.href = '/callback?code=first" + n + "'; }, 3000);");
    login.headers.emplace_back("Set-Cookie", "session=s1; Max-Age=3600; Path=/");
    server_.route("/login" + n, login);
    server_.route_with_cookie("/login" + n, "session=s1", redirect("/callback?code=again" + n));
  }
  server_.route("/callback", html_page());

  struct Run {
    TempDir out;
    TempDir log_dir;
    std::unique_ptr<RunningTool> tool;
    ToolResult result;
  };
  std::vector<Run> runs(kRuns);
  for (int run = 0; run < kRuns; ++run) {
    auto run_options = options();
    run_options.env["VORRINCODE_WINDOW"] = "auto";
    // The last in line waits for nine runs: on a loaded machine (several seconds a run) that is
    // more than the default limit's 180 s could cover; the limit's end is another case's.
    run_options.env["VORRINCODE_TIME_LIMIT"] = "290";
    run_options.env["VORRINCODE_PROTOCOL_LOG"] = (runs[run].log_dir.path() / "log").string();
    run_options.limit = 5min;
    runs[run].tool = std::make_unique<RunningTool>(
        std::string(kTool),
        std::vector<std::string>{server_.url("/login" + std::to_string(run)), runs[run].out.str()},
        run_options);
  }
  for (auto& run : runs) run.result = run.tool->wait();

  // The order the runs went in: the server's log in blocks of one run each, none inside another.
  std::vector<int> order;
  for (const auto& request : server_.requests()) {
    const auto digit = request.target.find_first_of("0123456789");
    if (!request.target.starts_with("/login") && !request.target.starts_with("/callback")) continue;
    ASSERT_NE(digit, std::string::npos) << request.target;
    const int run = std::stoi(request.target.substr(digit));
    if (order.empty() || order.back() != run) order.push_back(run);
  }
  std::string order_text;
  for (const int run : order) order_text += std::to_string(run) + " ";
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kRuns)) << "interleaved: " << order_text;
  ASSERT_EQ(std::set<int>(order.begin(), order.end()).size(), static_cast<std::size_t>(kRuns))
      << "interleaved: " << order_text;

  std::map<std::string, int> run_of_pid;
  for (int run = 0; run < kRuns; ++run) run_of_pid[std::to_string(runs[run].tool->pid())] = run;
  for (std::size_t place = 0; place < order.size(); ++place) {
    const int run = order[place];
    const auto& result = runs[run].result;
    const std::string n = std::to_string(run);
    const std::string code = place == 0 ? "first" + n : "again" + n;
    EXPECT_EQ(read_file(runs[run].out.path() / "vorrincode.txt"),
              server_.url("/callback?code=" + code))
        << "run " << n << " at " << place << " of " << order_text << "\n"
        << describe(result);
    EXPECT_THAT(result.err, ::testing::Not(::testing::HasSubstr("in use by another browser")));
    // The holders it named, each a run that went before it; the last one the run right before.
    std::vector<int> named;
    const std::string marker = "(process ";
    for (auto at = result.err.find(marker); at != std::string::npos;
         at = result.err.find(marker, at + 1)) {
      const auto pid =
          result.err.substr(at + marker.size(), result.err.find(')', at) - at - marker.size());
      ASSERT_TRUE(run_of_pid.contains(pid)) << pid << " in\n" << result.err;
      named.push_back(run_of_pid[pid]);
    }
    for (const int holder : named) {
      EXPECT_LT(std::find(order.begin(), order.end(), holder) - order.begin(),
                static_cast<long>(place))
          << "run " << n << " waited for run " << holder << ", which came after it: " << order_text;
    }
    if (!named.empty() && place > 0) {
      EXPECT_EQ(named.back(), order[place - 1]) << "run " << n << ": " << order_text;
    }
    // The tool shows the window it started out of sight by setting its state: the first run
    // alone does.
    const auto log = read_file(runs[run].log_dir.path() / "log");
    EXPECT_EQ(log.find("Browser.setWindowBounds") != std::string::npos, place == 0)
        << "run " << n << " at " << place;
  }
  expect_browser_gone(ProfileCheck::kKept);
  EXPECT_EQ(tmpdir_leftovers(), std::vector<std::string>{});
}

// The person's own browser on the profile, which no run of this tool holds: refused at once
// (no wait), before the run starts a browser, and the person's browser goes on.
TEST_F(KeptProfile, AProfileTheirOwnBrowserHoldsIsRefusedAtOnce) {
  fs::create_directory(profile());
  fs::permissions(profile(), fs::perms::owner_all);
  ToolOptions own_options;
  own_options.env = {{"TMPDIR", tool_tmp_.str()}, {"HOME", tool_home_.str()}};
  RunningTool own(std::string(kSystemChromium),
                  {"--no-sandbox", "--user-data-dir=" + profile(), "--no-first-run",
                   "--no-default-browser-check", "about:blank"},
                  own_options);
  for (int attempt = 0; attempt < 300 && !fs::is_symlink(profile() + "/SingletonSocket");
       ++attempt) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(fs::is_symlink(profile() + "/SingletonSocket"));

  TempDir refused_out;
  const auto refused =
      run_tool(std::string(kTool), {server_.url("/mine"), refused_out.str()}, options());
  EXPECT_EQ(read_file(refused_out.path() / "vorrincode.txt"),
            "Error: profile \"" + profile() + "\" is in use by another browser")
      << describe(refused);
  EXPECT_THAT(refused.err, ::testing::Not(::testing::HasSubstr("waiting")));
  EXPECT_TRUE(chromium_.arguments().empty()) << "the tool started a browser";
  EXPECT_FALSE(server_.wait_for_request("/mine", 0ms));
  EXPECT_EQ(::kill(static_cast<pid_t>(own.pid()), 0), 0) << "the person's browser is gone";
  ASSERT_EQ(::kill(static_cast<pid_t>(own.pid()), SIGTERM), 0);
  own.wait();
}

// A killed browser leaves its lock behind. The next run takes the profile and opens its own page
// alone, reopening no old tab. (The offer to restore them, which a profile marked as crashed
// brings, is drawn inside the browser's window; the switch that hides it was checked on a
// screenshot.)
TEST_F(KeptProfile, AfterAKilledBrowserTheNextRunTakesTheProfileWithOnlyItsPage) {
  server_.route("/old", html_page());
  // The new page stays a while, time for an old tab to come back, then ends the run itself: a
  // time limit would have to cover a start after a crash on a busy machine too.
  server_.route("/new",
                html_page("setTimeout(() => { location.href = '/callback?code=new'; }, 2000);"));
  server_.route("/callback", html_page());
  RunningTool killed(std::string(kTool), {server_.url("/old"), out_dir()}, options());
  ASSERT_TRUE(server_.wait_for_request("/old", 30s));
  std::this_thread::sleep_for(1s);
  const auto pid = chromium_.pid();
  ASSERT_TRUE(pid);
  ASSERT_EQ(::kill(static_cast<pid_t>(*pid), SIGKILL), 0);
  EXPECT_EQ(killed.wait().exit_status, 0);
  EXPECT_EQ(read_file(result_path()), "Error: context canceled");
  ASSERT_TRUE(fs::is_symlink(profile() + "/SingletonLock"));  // stale: its process is gone
  EXPECT_EQ(tmpdir_leftovers(), std::vector<std::string>{});
  const auto old_requests = server_.requests().size();

  auto next_options = options();
  next_options.env["VORRINCODE_CALLBACK"] = server_.url("/callback");
  RunningTool next(std::string(kTool), {server_.url("/new"), out_dir()}, next_options);
  const auto result = next.wait();
  EXPECT_EQ(read_file(result_path()), server_.url("/callback?code=new")) << describe(result);

  const auto requests = server_.requests();
  for (auto it = requests.begin() + static_cast<long>(old_requests); it != requests.end(); ++it) {
    EXPECT_NE(it->target, "/old") << "an old tab was reopened";
  }
  EXPECT_EQ(tmpdir_leftovers(), std::vector<std::string>{});
}

// Every way a run ends leaves the temporary directory as it was, with the temporary profile and
// with a kept one: the person closes the window, the browser is killed, the tool gets a signal.
enum class Ending { kWindowClosed, kBrowserKilled, kSignal };
struct EndingCase {
  Ending ending;
  bool kept;
  std::string name() const {
    static constexpr const char* kNames[] = {"WindowClosed", "BrowserKilled", "Signal"};
    return std::string(kNames[static_cast<int>(ending)]) + (kept ? "Kept" : "Temporary");
  }
  friend void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name(); }
};

// Each on a display of its own, where the person's keys reach this case's window.
class Endings : public KeptProfile, public ::testing::WithParamInterface<EndingCase> {
 protected:
  // The browser's first window, once it is mapped.
  std::string browser_window() const {
    const auto pid = chromium_.pid();
    if (!pid) return {};
    for (int attempt = 0; attempt < 100; ++attempt) {
      const auto found =
          display_.xdotool({"search", "--onlyvisible", "--pid", std::to_string(*pid)});
      if (!found.out.empty()) return found.out.substr(0, found.out.find('\n'));
      std::this_thread::sleep_for(100ms);
    }
    return {};
  }
  OwnDisplay display_;
};

TEST_P(Endings, LeaveTheTemporaryDirectoryAsItWas) {
  server_.route("/still", html_page());
  auto run_options = GetParam().kept ? options() : tool_options();
  run_options.env["DISPLAY"] = display_.name();
  RunningTool tool(std::string(kTool), {server_.url("/still"), out_dir()}, run_options);
  ASSERT_TRUE(server_.wait_for_request("/still", 30s));
  std::this_thread::sleep_for(1s);
  switch (GetParam().ending) {
    case Ending::kWindowClosed: {
      // As a person does: the window's close keys, typed into the focused browser window.
      const auto window = browser_window();
      ASSERT_FALSE(window.empty());
      EXPECT_EQ(
          display_
              .xdotool({"windowfocus", "--sync", window, "key", "--clearmodifiers", "ctrl+shift+w"})
              .exit_status,
          0);
      break;
    }
    case Ending::kBrowserKilled:
      ASSERT_EQ(::kill(static_cast<pid_t>(*chromium_.pid()), SIGKILL), 0);
      break;
    case Ending::kSignal:
      ASSERT_EQ(::kill(static_cast<pid_t>(tool.pid()), SIGTERM), 0);
      break;
  }
  const auto result = tool.wait();
  EXPECT_EQ(read_file(result_path()), "Error: context canceled") << describe(result);
  expect_browser_gone(GetParam().kept ? ProfileCheck::kKept : ProfileCheck::kMustBeGone);
  EXPECT_EQ(tmpdir_leftovers(), std::vector<std::string>{});
  if (GetParam().kept) {
    EXPECT_TRUE(fs::exists(profile() + "/Default"));
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, Endings,
                         ::testing::Values(EndingCase{Ending::kWindowClosed, false},
                                           EndingCase{Ending::kWindowClosed, true},
                                           EndingCase{Ending::kBrowserKilled, false},
                                           EndingCase{Ending::kBrowserKilled, true},
                                           EndingCase{Ending::kSignal, false},
                                           EndingCase{Ending::kSignal, true}),
                         [](const auto& info) { return info.param.name(); });

}  // namespace
}  // namespace vorrin::testkit
