// A kept profile (VORRINCODE_PROFILE) on the real Chromium: a sign-in that the next run still has,
// the directory made owner-only and kept, a profile that a running tool holds refused (also of
// two started at once), a lock left by a killed browser taken, and a run after a killed one that
// opens only its own page. And the temporary directory as it was after every way a run ends.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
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

TEST_F(KeptProfile, AProfileARunningToolHoldsIsRefusedAndTheHolderGoesOn) {
  server_.route("/hold",
                html_page("setTimeout(() => { location.href = '/callback?code=held'; }, 4000);"));
  server_.route("/callback", html_page());
  RunningTool holder(std::string(kTool), {server_.url("/hold"), out_dir()}, options());
  ASSERT_TRUE(server_.wait_for_request("/hold", 30s));

  TempDir second_out;
  const auto refused =
      run_tool(std::string(kTool), {server_.url("/second"), second_out.str()}, options());
  EXPECT_EQ(read_file(second_out.path() / "vorrincode.txt"),
            "Error: profile \"" + profile() + "\" is in use by another browser")
      << describe(refused);
  EXPECT_FALSE(server_.wait_for_request("/second", 0ms));

  const auto held = holder.wait();
  EXPECT_EQ(read_file(result_path()), server_.url("/callback?code=held")) << describe(held);
  expect_browser_gone(ProfileCheck::kKept);
}

// Two runs started at the same moment on one profile, ten times: one of each pair runs its
// browser to the callback, the other is refused before it starts one, and leaves the winner's
// singleton files alone.
TEST_F(KeptProfile, OfTwoRunsStartedAtOnceOneRunsAndTheOtherIsRefused) {
  server_.route("/pair",
                html_page("setTimeout(() => { location.href = '/callback?code=pair'; }, 1500);"));
  server_.route("/callback", html_page());
  const std::string in_use = "Error: profile \"" + profile() + "\" is in use by another browser";
  for (int pair = 0; pair < 10; ++pair) {
    TempDir out_a, out_b;
    RunningTool a(std::string(kTool), {server_.url("/pair"), out_a.str()}, options());
    RunningTool b(std::string(kTool), {server_.url("/pair"), out_b.str()}, options());
    const auto run_a = a.wait();
    const auto run_b = b.wait();
    const std::vector<std::string> results = {read_file(out_a.path() / "vorrincode.txt"),
                                              read_file(out_b.path() / "vorrincode.txt")};
    EXPECT_THAT(results,
                ::testing::UnorderedElementsAre(server_.url("/callback?code=pair"), in_use))
        << "pair " << pair << "\n"
        << describe(run_a) << "\n"
        << describe(run_b);
    expect_browser_gone(ProfileCheck::kKept);
    EXPECT_EQ(tmpdir_leftovers(), std::vector<std::string>{}) << "pair " << pair;
  }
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
