// The browser killed (SIGKILL) at moments spread over a whole run: its start, the takeover of its
// tab, the page load and the watch. Whatever the moment, the result file tells one of the outcomes
// a lost browser can give, and nothing of the browser is left behind.
//
// The moments come from a fixed seed, printed with each case; VORRIN_KILL_SEED=N picks another
// seed, and --gtest_filter='*KillMatrix*/7' reruns one case with it.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "browser/launch/profile_sweep.h"
#include "e2e_fixture.h"

namespace vorrin::testkit {
namespace {
using namespace std::chrono_literals;

constexpr std::uint32_t kDefaultSeed = 20261216;

// Each case waits for a sign that the run has reached a stage, then for its moment within that
// stage's span. Counting from such signs rather than from the tool's start keeps the cases spread
// over every stage however long the browser takes to start on a busy machine.
enum class Stage {
  kLaunch,    // from the browser's start: its endpoint line, the dial, the takeover
  kTakeover,  // from DevToolsActivePort, written when the endpoint listens: dial and takeover
  kPage,      // from the page's request: the load, held up by a slow image, and the watch
};
struct StagePlan {
  Stage stage;
  const char* name;
  int cases;
  std::chrono::milliseconds span;
};
constexpr StagePlan kPlan[] = {
    {Stage::kLaunch, "browser start", 10, 3000ms},
    // Busy with its own start, the browser can take seconds to answer the WebSocket upgrade.
    {Stage::kTakeover, "DevToolsActivePort", 10, 3000ms},
    // The move comes 1.5 s after the load, about 2.3 s after the request; a kill after the
    // capture finds the run over, which is one of the outcomes too.
    {Stage::kPage, "page request", 10, 2700ms},
};
constexpr int kCases = 30;

std::uint32_t seed() {
  const char* text = std::getenv("VORRIN_KILL_SEED");
  return text != nullptr ? static_cast<std::uint32_t>(std::stoul(text)) : kDefaultSeed;
}

struct KillCase {
  const StagePlan* plan;
  std::chrono::milliseconds moment;  // after the stage's sign
};

// Within a stage, one moment in each equal slot of its span, so that no stretch is left out
// whichever seed is drawn. The engine's sequence is fixed by the standard, its distributions are
// not: the draw is done by hand so that a seed means the same moments everywhere.
KillCase kill_case(std::uint32_t seed, int index) {
  std::mt19937 engine(seed);
  int first = 0;
  for (const auto& plan : kPlan) {
    const auto slot = static_cast<std::uint32_t>(plan.span.count() / plan.cases);
    for (int i = 0; i < plan.cases; ++i) {
      const auto offset = engine() % slot;
      if (first + i == index) return {&plan, std::chrono::milliseconds(i * slot + offset)};
    }
    first += plan.cases;
  }
  return {nullptr, {}};
}

// What a run can end with when its browser vanishes at any point.
bool expected_outcome(std::string_view result, std::string_view captured) {
  // The move was captured before the kill, or the kill came after the run had ended.
  if (result == captured) return true;
  // The lost connection cancels whatever waits: the takeover, the load or the watch.
  if (result == "Error: context canceled") return true;
  // The browser's output ended before its endpoint line.
  if (result.starts_with("Error: chrome failed to start:\n")) return true;
  // Between the endpoint line and the end of the WebSocket handshake.
  if (result.starts_with("Error: could not dial \"ws://127.0.0.1:")) return true;
  // One of the takeover's enabling commands, named in the text, lost its reply.
  return result.starts_with("Error: unable to execute ") && result.ends_with(": context canceled");
}

// /start, whose load an image holds up for `image_delay`, and which moves to /done?code=k1ll
// `move_after` the load.
void route_slow_page(HttpServer& server, std::chrono::milliseconds image_delay,
                     std::chrono::milliseconds move_after) {
  server.route("/start", html(fmt::format("<!doctype html><img src=\"/slow.png\"><script>"
                                          "addEventListener('load', () => setTimeout(() => {{"
                                          " location.href = '/done?code=k1ll'; }}, {}));</script>",
                                          move_after.count())));
  auto image = plain(200);
  image.delay = image_delay;
  server.route("/slow.png", image);
  server.route("/done", html_page());
}

class KillMatrix : public EndToEnd, public ::testing::WithParamInterface<int> {};

// Polls `ready` every millisecond, at most `limit`.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  for (const auto give_up = std::chrono::steady_clock::now() + limit; !ready();) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST_P(KillMatrix, EndsWithAKnownOutcomeAndLeavesNothing) {
  const auto run_seed = seed();
  const auto kill = kill_case(run_seed, GetParam());
  ASSERT_NE(kill.plan, nullptr);
  std::printf("kill matrix: seed %u, case %d: SIGKILL %lld ms after the %s\n", run_seed, GetParam(),
              static_cast<long long>(kill.moment.count()), kill.plan->name);
  std::fflush(stdout);
  route_slow_page(server_, 800ms, 1500ms);
  const auto captured = server_.url("/done?code=k1ll");

  RunningTool tool(std::string(kTool), {server_.url("/start"), out_dir()}, tool_options());
  // The wrapper writes the pid just before it becomes the browser.
  std::optional<long> pid;
  ASSERT_TRUE(wait_until([&] { return (pid = chromium_.pid()).has_value(); }, 30s))
      << "the browser never started";
  // A pidfd keeps the signal from reaching a later process that reuses the pid, should the run
  // be over and the browser reaped before the moment comes.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
  ASSERT_GE(pidfd, 0) << "pidfd_open: " << std::strerror(errno);
  bool sign = true;
  switch (kill.plan->stage) {
    case Stage::kLaunch:
      break;
    case Stage::kTakeover: {
      // Over the pipe there is no such file; the profile's Default folder comes about as early.
      const auto profile = std::filesystem::path(chromium_.profile_dir());
      sign =
          over_pipe()
              ? wait_until([&] { return std::filesystem::exists(profile / "Default"); }, 30s)
              : wait_until([&] { return !read_file(profile / "DevToolsActivePort").empty(); }, 30s);
      break;
    }
    case Stage::kPage:
      sign = server_.wait_for_request("/start", 30s);
      break;
  }
  if (sign) std::this_thread::sleep_for(kill.moment);
  // The browser stays in the tool's process group, which is the test runner's too, so its share
  // of the group is pinned down as the processes that descend from it at the kill.
  const auto tree = process_tree(*pid);
  const bool killed = ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
  const int kill_error = errno;
  ::close(pidfd);
  const auto result = tool.wait();
  const auto text = read_file(result_path());

  std::printf("kill matrix: case %d: %s, page %s, moved %s -> %s\n", GetParam(),
              killed ? "killed" : std::strerror(kill_error),
              server_.wait_for_request("/start", 0ms) ? "requested" : "not requested",
              server_.wait_for_request("/done", 0ms) ? "yes" : "no", text.c_str());
  EXPECT_TRUE(sign) << "the run never got to the " << kill.plan->name;
  EXPECT_EQ(result.exit_status, 0) << describe(result);
  EXPECT_TRUE(expected_outcome(text, captured)) << text;
  EXPECT_EQ(result.out, text == captured ? success_line() : "");
  expect_browser_gone();
  EXPECT_EQ(wait_until_ended(tree, 10s), std::vector<ProcessIdentity>{})
      << "processes that the browser had started are left";
  // The crash reporter's handlers leave the browser's process group and name no profile; they
  // name the tool's HOME, where their database lies.
  EXPECT_EQ(wait_until_no_process_with(tool_home_.str(), 10s), std::vector<long>{});
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, KillMatrix, ::testing::Range(0, kCases));

// The tool itself killed (SIGKILL, as a caller's timeout or a supervisor does it): the browser
// goes with it at once, and the profile it leaves, with the session's cookies, is removed by the
// next run's start.
struct ToolKill {
  const char* name;
  Stage stage;
  std::chrono::milliseconds moment;  // after the stage's sign
};

void PrintTo(const ToolKill& kill, std::ostream* os) { *os << kill.name; }

class ToolKilled : public EndToEnd, public ::testing::WithParamInterface<ToolKill> {};

std::vector<std::string> entries_named(const std::filesystem::path& dir, std::string_view prefix) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

TEST_P(ToolKilled, BrowserEndsWithItAndTheNextRunRemovesItsProfile) {
  route_slow_page(server_, 1500ms, 3000ms);

  std::vector<ProcessIdentity> tree;
  std::string profile;
  {
    RunningTool tool(std::string(kTool), {server_.url("/start"), out_dir()}, tool_options());
    std::optional<long> pid;
    ASSERT_TRUE(wait_until([&] { return (pid = chromium_.pid()).has_value(); }, 30s))
        << "the browser never started";
    profile = chromium_.profile_dir();
    bool sign = true;
    if (GetParam().stage == Stage::kTakeover) {
      sign = wait_until(
          [&] { return std::filesystem::exists(std::filesystem::path(profile) / "Default"); }, 30s);
    } else if (GetParam().stage == Stage::kPage) {
      sign = server_.wait_for_request("/start", 30s);
    }
    ASSERT_TRUE(sign) << "the run never got to its stage";
    std::this_thread::sleep_for(GetParam().moment);
    tree = process_tree(*pid);
    ASSERT_FALSE(tree.empty()) << "the browser was gone before the kill";
    ASSERT_EQ(::kill(static_cast<pid_t>(tool.pid()), SIGKILL), 0);
    const auto result = tool.wait();
    EXPECT_EQ(result.signal, SIGKILL) << describe(result);
  }
  EXPECT_EQ(wait_until_ended(tree, 10s), std::vector<ProcessIdentity>{})
      << "the browser or its helpers outlived the tool";
  EXPECT_EQ(wait_until_no_process_with(tool_home_.str(), 10s), std::vector<long>{});
  EXPECT_EQ(wait_until_no_process_with(profile, 10s), std::vector<long>{})
      << "processes of the browser's that name its profile outlived it";
  EXPECT_TRUE(std::filesystem::exists(profile)) << "nobody was there to remove it";
  EXPECT_FALSE(std::filesystem::exists(result_path())) << "the run was killed before its end";

  // The next run, of the same user with the same TMPDIR, starts by removing it and the singleton
  // folder of its browser; its own profile goes at its end as always.
  server_.route("/next", page_moving_to("'/done?code=n3xt'"));
  const auto next = run_on(server_.url("/next"));
  EXPECT_EQ(read_file(result_path()), server_.url("/done?code=n3xt")) << describe(next);
  EXPECT_FALSE(std::filesystem::exists(profile)) << tree_listing(profile);
  EXPECT_EQ(entries_named(tool_tmp_.path(), browser::kTempProfilePrefix),
            std::vector<std::string>{})
      << tree_listing(tool_tmp_.path());
  // The sweep claims the profile by a rename before it removes it; a removal that its time limit
  // cut short (a slow machine) is finished by the sweep after it.
  if (const auto claimed = entries_named(tool_tmp_.path(), browser::kClaimedProfilePrefix);
      !claimed.empty()) {
    std::printf("tool killed: the next run's sweep left %zu claimed folder(s) to the one after\n",
                claimed.size());
    browser::sweep_stale_profiles(tool_tmp_.str());
  }
  EXPECT_EQ(entries_named(tool_tmp_.path(), browser::kClaimedProfilePrefix),
            std::vector<std::string>{})
      << tree_listing(tool_tmp_.path());
  EXPECT_EQ(entries_named(tool_tmp_.path(), "org.chromium.Chromium."), std::vector<std::string>{})
      << tree_listing(tool_tmp_.path());
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, ToolKilled,
    ::testing::Values(ToolKill{"AtTheBrowserStart", Stage::kLaunch, 0ms},
                      ToolKill{"DuringTheLaunch", Stage::kLaunch, 700ms},
                      ToolKill{"AtTheTakeover", Stage::kTakeover, 0ms},
                      // The image holds the load for 1.5 s; the move comes 3 s after it.
                      ToolKill{"DuringTheLoad", Stage::kPage, 500ms},
                      ToolKill{"DuringTheWatch", Stage::kPage, 3000ms}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorrin::testkit
