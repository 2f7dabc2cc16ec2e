#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "testing/temp_dir.h"

namespace vorrin::platform {
namespace {

using namespace std::chrono_literals;

// Turns a hang into a failure: the scope kills the child long after any healthy end.
constexpr auto kHangGuard = 60s;

std::unique_ptr<ChildProcess> start_sh(const std::string& script, const support::ScopePtr& bind,
                                       std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"-c", script, "sh"};
  args.insert(args.end(), extra.begin(), extra.end());
  auto child = start_process("/bin/sh", args, bind);
  EXPECT_TRUE(child.has_value()) << child.error().text();
  return child ? std::move(*child) : nullptr;
}

// Everything the child writes, up to the end of its output.
std::string read_all(ChildProcess& child) {
  std::string all;
  char buffer[7];  // small, so that one line takes several reads
  for (;;) {
    auto count = child.read_output(buffer, {});
    EXPECT_TRUE(count.has_value()) << count.error().text();
    if (!count || *count == 0) return all;
    all.append(buffer, *count);
  }
}

// Reads until `line` has come, so the test knows the child is past that point.
void read_through(ChildProcess& child, const std::string& line) {
  std::string seen;
  char buffer[64];
  while (seen.find(line) == std::string::npos) {
    auto count = child.read_output(buffer, {});
    ASSERT_TRUE(count && *count > 0) << "output ended before " << line << ": " << seen;
    seen.append(buffer, *count);
  }
}

bool reaped(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH; }

class ProcessTest : public ::testing::Test {
 protected:
  support::ScopePtr root_ = support::Scope::make_root();
  support::ScopePtr bind_ = root_->make_child();
};

TEST_F(ProcessTest, OutputAndErrorArriveJoinedInWriteOrder) {
  auto child = start_sh("echo out1; echo err1 >&2; printf out2; echo err2 >&2; echo $$", bind_);
  ASSERT_TRUE(child);
  EXPECT_EQ(read_all(*child), "out1\nerr1\nout2err2\n" + std::to_string(child->pid()) + "\n");
  child->wait_exit();
  EXPECT_TRUE(reaped(child->pid()));
}

TEST_F(ProcessTest, StandardInputIsAtItsEnd) {
  auto child = start_sh("cat; echo done; read line || echo eof", bind_);
  ASSERT_TRUE(child);
  EXPECT_EQ(read_all(*child), "done\neof\n");
  child->wait_exit();
}

TEST_F(ProcessTest, ChildSeesExactlyTheArgumentsGiven) {
  const std::vector<std::string> args = {"a b",       "",  "x\"y",  "'q'",
                                         "tab\there", "*", "$HOME", "back\\slash"};
  auto child = start_sh(R"(for a in "$@"; do printf '[%s]\n' "$a"; done)", bind_, args);
  ASSERT_TRUE(child);
  std::string want;
  for (const auto& arg : args) want += "[" + arg + "]\n";
  EXPECT_EQ(read_all(*child), want);
  child->wait_exit();
}

TEST_F(ProcessTest, EndOfBindTerminatesAndWaitExitReturns) {
  // exec: no shell stays behind holding the pipe's write end.
  auto child = start_sh("echo ready; exec sleep 1000", bind_);
  ASSERT_TRUE(child);
  read_through(*child, "ready\n");
  bind_->cancel();
  child->wait_exit();
  EXPECT_TRUE(reaped(child->pid()));
  EXPECT_EQ(read_all(*child), "");  // the killed child's output has ended
  child->terminate();               // after the reap: must not signal anything
  child->wait_exit();
  EXPECT_FALSE(root_->done());
}

TEST_F(ProcessTest, ClosedOutputMakesTheChildsWritesFail) {
  // Ends either by SIGPIPE or by the failed write's status; a child that held the read end
  // itself would write on until the guard's deadline kills it.
  auto guard = root_->make_child_for(kHangGuard);
  auto child = start_sh("echo ready; while :; do echo more || exit 3; done", guard);
  ASSERT_TRUE(child);
  read_through(*child, "ready\n");
  child->close_output();
  child->wait_exit();
  EXPECT_FALSE(guard->done());
  EXPECT_TRUE(reaped(child->pid()));
  char buffer[8];
  EXPECT_FALSE(child->read_output(buffer, {}).has_value());
}

TEST_F(ProcessTest, StopRequestEndsAReadWhileTheChildIsSilent) {
  testkit::TempDir dir;
  const auto go = (dir.path() / "go").string();
  // Without a working wake-up the reads below would end only when the guard kills the child.
  auto guard = root_->make_child_for(kHangGuard);
  auto child =
      start_sh("echo ready; while [ ! -e \"$1\" ]; do sleep 0.01; done; echo late; exec sleep 1000",
               guard, {go});
  ASSERT_TRUE(child);
  read_through(*child, "ready\n");
  char buffer[8];

  std::stop_source before;
  before.request_stop();
  auto count = child->read_output(buffer, before.get_token());
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 0u);

  std::stop_source during;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(50ms);
    during.request_stop();
  });
  count = child->read_output(buffer, during.get_token());
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 0u);
  stopper.join();
  EXPECT_FALSE(guard->done());

  // The wake-ups left by the two stopped reads must not end a later read early.
  ASSERT_TRUE(write_file(go, ""));
  read_through(*child, "late\n");
  EXPECT_FALSE(guard->done());
  guard->cancel();
  child->wait_exit();
}

TEST_F(ProcessTest, ChildExitingOnItsOwnIsWaitedOnceAndNotKilledLater) {
  auto child = start_sh("exit 7", bind_);
  ASSERT_TRUE(child);
  child->wait_exit();
  child->wait_exit();
  bind_->cancel();  // the binding's terminate() now meets a reaped pid
  EXPECT_TRUE(reaped(child->pid()));
}

// Gone, or a zombie nobody reaps (orphans go to a pid 1 that may not reap them).
bool ended(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto state = line.find(") ");
  return state != std::string::npos && line[state + 2] == 'Z';
}

// What the child started goes with it: a browser's helpers still starting when it ends would
// otherwise write into its profile after that has been removed.
TEST_F(ProcessTest, WhatTheChildStartedEndsWithIt) {
  for (const bool terminated : {true, false}) {
    SCOPED_TRACE(terminated ? "terminated" : "exited on its own");
    auto bind = root_->make_child();
    auto child = start_sh(std::string("sleep 1000 >/dev/null 2>&1 & echo $!; ") +
                              (terminated ? "exec sleep 1000" : "read line"),
                          bind);
    ASSERT_TRUE(child);
    std::string line;
    char c;
    while (child->read_output({&c, 1}, {}).value_or(0) == 1 && c != '\n') line += c;
    const long helper = std::stol(line);
    ASSERT_FALSE(ended(helper));
    if (terminated) bind->cancel();
    child->wait_exit();
    // SIGKILL has been sent by now; the kernel finishes the helper's exit on its own time.
    for (int i = 0; i < 500 && !ended(helper); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ended(helper));
  }
}

TEST(StartProcess, EndedBindStartsNothingAndReturnsItsError) {
  testkit::TempDir dir;
  const auto marker = (dir.path() / "started").string();
  auto root = support::Scope::make_root();
  auto canceled = root->make_child();
  canceled->cancel();
  auto expired = root->make_child_for(0ms);
  expired->wait();
  const std::vector<std::pair<support::ScopePtr, std::string>> cases = {
      {canceled, "context canceled"}, {expired, "context deadline exceeded"}};
  for (const auto& [bind, text] : cases) {
    auto child = start_process("/bin/sh", {"-c", "touch " + marker}, bind);
    ASSERT_FALSE(child.has_value()) << text;
    EXPECT_EQ(child.error().text(), text);
    EXPECT_TRUE(child.error().is_scope_end());
  }
  // A child started in spite of the error would have had a whole start and exit of another
  // one to leave its marker.
  auto sentinel = start_process("/bin/sh", {"-c", "true"}, root);
  ASSERT_TRUE(sentinel.has_value());
  (*sentinel)->wait_exit();
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(StartProcess, RefusedStartsCarryTheirTexts) {
  testkit::TempDir dir;
  const auto plain = (dir.path() / "plain").string();
  ASSERT_TRUE(write_file(plain, "#!/bin/sh\necho hi\n"));  // 0644: no execute bit
  const auto missing = (dir.path() / "missing").string();
  const auto no_format = (dir.path() / "no-format").string();
  ASSERT_TRUE(write_file(no_format, "not a program"));
  ::chmod(no_format.c_str(), 0755);

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"vorrin-no-such-program",
       R"(exec: "vorrin-no-such-program": executable file not found in $PATH)"},
      {plain, "fork/exec " + plain + ": Permission denied"},
      {missing, "fork/exec " + missing + ": No such file or directory"},
      {no_format, "fork/exec " + no_format + ": Exec format error"},
      {dir.str(), "fork/exec " + dir.str() + ": Permission denied"},
  };
  auto root = support::Scope::make_root();
  for (const auto& [program, text] : cases) {
    auto child = start_process(program, {}, root);
    ASSERT_FALSE(child.has_value()) << program;
    EXPECT_EQ(child.error().text(), text);
  }
}

}  // namespace
}  // namespace vorrin::platform
