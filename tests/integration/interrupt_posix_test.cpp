// Signals while the tool runs: the guard's own behaviour in this process, and the built tool
// stopped by SIGINT, SIGTERM or SIGHUP while it watches the fake browser's address, or while the
// browser is still starting.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "platform/interrupt.h"
#include "testing/fake_browser.h"
#include "testing/temp_dir.h"
#include "testing/tool_runner.h"

namespace vorrin::platform {
namespace {

using namespace std::chrono_literals;

std::atomic<int> g_previous_handler_calls{0};
extern "C" void count_previous(int) { ++g_previous_handler_calls; }

TEST(InterruptGuard, CallsBackOnceOnItsOwnThreadThenRestoresTheHandler) {
  struct sigaction counting {};
  struct sigaction saved {};
  counting.sa_handler = count_previous;
  sigemptyset(&counting.sa_mask);
  ASSERT_EQ(::sigaction(SIGTERM, &counting, &saved), 0);

  std::atomic<int> calls{0};
  std::promise<std::thread::id> called;
  {
    InterruptGuard guard([&] {
      if (calls++ == 0) called.set_value(std::this_thread::get_id());
    });
    ASSERT_EQ(::raise(SIGTERM), 0);
    auto thread = called.get_future();
    ASSERT_EQ(thread.wait_for(10s), std::future_status::ready);
    EXPECT_NE(thread.get(), std::this_thread::get_id());
    // Later requests are swallowed, whichever signal brings them.
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_EQ(::raise(SIGHUP), 0);
    std::this_thread::sleep_for(100ms);  // room for a wrong second call to show
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(g_previous_handler_calls, 0);

  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_EQ(g_previous_handler_calls, 1);
  ::sigaction(SIGTERM, &saved, nullptr);
}

TEST(InterruptGuard, EndsWithoutASignal) {
  bool called = false;
  {
    InterruptGuard guard([&] { called = true; });
  }
  EXPECT_FALSE(called);
}

constexpr const char* kUrl = "http://127.0.0.1:9/start";

// The tool against a fake whose address never changes (by default): it watches until it is
// stopped.
class ToolUnderSignal {
 public:
  explicit ToolUnderSignal(cdp::Json script = cdp::Json{{"addresses", {kUrl}}})
      : fake_(std::move(script)),
        tool_(VORRIN_TOOL, {kUrl, out_dir_.str()}, {.env = {}, .cwd = {}, .limit = 60s}) {}

  // True once the tool has read the page's address twice, that is, once it is watching.
  bool wait_until_watching() const {
    return fake_.wait_for([](const std::vector<cdp::Json>& records) {
      int readings = 0;
      for (const auto& record : records) {
        if (record.value("kind", "") != "message" || !record.contains("msg")) continue;
        const auto& msg = record["msg"];
        if (msg.value("method", "") == "Runtime.evaluate" &&
            msg["params"].value("expression", "") == "document.location.toString()") {
          ++readings;
        }
      }
      return readings >= 2;
    });
  }

  std::string result_file() const { return testkit::read_file(out_dir_.path() / "vorrincode.txt"); }

  const testkit::FakeBrowser& fake() const { return fake_; }
  testkit::RunningTool& tool() { return tool_; }

  // What a user sees afterwards: the outcome in the file, the browser and its profile gone, and
  // the tool ended by itself with status 0.
  void expect_canceled_and_clean(const testkit::ToolResult& result) const {
    expect_clean_end(result);
    EXPECT_EQ(result_file(), "Error: context canceled");
  }

  void expect_clean_end(const testkit::ToolResult& result) const {
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.signal, 0) << "the tool was killed by a signal";
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fake_.alive()) << "the browser outlived the tool";
    const auto profile = fake_.profile_dir();
    ASSERT_FALSE(profile.empty());
    EXPECT_FALSE(std::filesystem::exists(profile)) << profile;
  }

 private:
  testkit::FakeBrowser fake_;
  testkit::TempDir out_dir_;
  testkit::RunningTool tool_;
};

struct SignalCase {
  const char* name;
  int signal;
};

class ToolInterruptTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ToolInterruptTest, RunEndsAsCanceledWithTheBrowserAndProfileGone) {
  ToolUnderSignal run;
  ASSERT_TRUE(run.wait_until_watching()) << "the tool never started watching";
  ASSERT_EQ(::kill(static_cast<pid_t>(run.tool().pid()), GetParam().signal), 0);
  run.expect_canceled_and_clean(run.tool().wait());
}

INSTANTIATE_TEST_SUITE_P(Signals, ToolInterruptTest,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM},
                                           SignalCase{"SIGINT", SIGINT},
                                           SignalCase{"SIGHUP", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// A signal before the endpoint is known terminates the browser, whose output then ends without
// one: the launch ends as the run does, "context canceled", not as a start failure. The fake
// prints a line and would name its endpoint only after a minute, long past the launch's 20 s
// limit.
TEST(ToolInterrupt, BeforeTheEndpointTheLaunchEndsAsCanceled) {
  ToolUnderSignal run(
      cdp::Json{{"output", {{{"text", "starting\n"}}, {{"text", "late\n"}, {"delay_ms", 60000}}}}});
  ASSERT_TRUE(run.fake().wait_for([](const std::vector<cdp::Json>& records) {
    return !records.empty();  // the "start" record: the browser process runs
  })) << "the browser never started";
  ASSERT_EQ(::kill(static_cast<pid_t>(run.tool().pid()), SIGTERM), 0);
  run.expect_clean_end(run.tool().wait());
  EXPECT_EQ(run.result_file(), "Error: context canceled");
}

// An immutable file in the profile: no removal attempt succeeds while it is set, so the tool
// stays in its teardown, after the result is written, until the test lets go.
class ProfileHold {
 public:
  // Empty when the file system or this process cannot set the flag.
  static std::string try_hold(const std::string& profile, ProfileHold& hold) {
    hold.path_ = profile + "/held";
    std::ofstream(hold.path_) << "held";
    hold.fd_ = ::open(hold.path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (hold.fd_ < 0) return std::string("open: ") + std::strerror(errno);
    if (::ioctl(hold.fd_, FS_IOC_GETFLAGS, &hold.flags_) != 0) {
      return std::string("FS_IOC_GETFLAGS: ") + std::strerror(errno);
    }
    int held = hold.flags_ | FS_IMMUTABLE_FL;
    if (::ioctl(hold.fd_, FS_IOC_SETFLAGS, &held) != 0) {
      return std::string("FS_IOC_SETFLAGS: ") + std::strerror(errno);
    }
    hold.held_ = true;
    return {};
  }

  void release() {
    if (held_ && ::ioctl(fd_, FS_IOC_SETFLAGS, &flags_) == 0) held_ = false;
  }

  ProfileHold() = default;
  ProfileHold(const ProfileHold&) = delete;
  ProfileHold& operator=(const ProfileHold&) = delete;
  // Never leaves an undeletable file behind, even when the test failed half-way.
  ~ProfileHold() {
    release();
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  std::string path_;
  int fd_ = -1;
  int flags_ = 0;
  bool held_ = false;
};

TEST(ToolInterrupt, FurtherSignalsDuringTheTeardownChangeNothing) {
  ToolUnderSignal run;
  ASSERT_TRUE(run.wait_until_watching()) << "the tool never started watching";
  ProfileHold hold;
  if (const auto why = ProfileHold::try_hold(run.fake().profile_dir(), hold); !why.empty()) {
    GTEST_SKIP() << "cannot hold the profile: " << why;
  }

  const auto pid = static_cast<pid_t>(run.tool().pid());
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  // The result is written before the releases, which now wait for the profile's removal.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (run.result_file().empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(run.result_file(), "Error: context canceled");
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGINT}) ASSERT_EQ(::kill(pid, signal), 0);
  std::this_thread::sleep_for(200ms);  // room for a wrong reaction to show
  siginfo_t ended{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT), 0);
  EXPECT_EQ(ended.si_pid, 0) << "the tool did not wait in its teardown";
  hold.release();

  run.expect_canceled_and_clean(run.tool().wait());
}

}  // namespace
}  // namespace vorrin::platform
