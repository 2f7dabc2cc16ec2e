// The process contract's children as /bin/sh scripts, and what only POSIX checks.
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "process_contract.h"

namespace vorrin::platform::contract {

using namespace std::chrono_literals;

namespace {

Child sh(const std::string& script, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"-c", script, "sh"};
  args.insert(args.end(), extra.begin(), extra.end());
  return {"/bin/sh", std::move(args)};
}

bool reaped(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH; }

}  // namespace

Writes joined_output() {
  return {sh("echo out1; echo err1 >&2; printf out2; echo err2 >&2; echo $$"),
          "out1\nerr1\nout2err2\n{pid}\n"};
}

Writes standard_input() { return {sh("cat; echo done; read line || echo eof"), "done\neof\n"}; }

Child reporting(const std::vector<std::string>& args) {
  return sh(R"(for a in "$@"; do printf '[%s]\n' "$a"; done)", args);
}

std::vector<std::string> reported(const std::string& output) {
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t end; start < output.size() && output[start] == '[' &&
                        (end = output.find("]\n", start)) != std::string::npos;
       start = end + 2) {
    args.push_back(output.substr(start + 1, end - start - 1));
  }
  EXPECT_EQ(start, output.size()) << "not one [argument] line each: " << output;
  return args;
}

std::vector<std::string> expected_report(const std::vector<std::string>& args) { return args; }

std::vector<std::string> awkward_arguments() {
  return {"a b", "", "x\"y", "'q'", "tab\there", "*", "$HOME", "back\\slash"};
}

// exec: no shell stays behind holding the pipe's write end.
Child silent() { return sh("echo ready; exec sleep 1000"); }
std::string greeting() { return "ready\n"; }

Child awaiting(const std::string& path) {
  return sh("echo ready; while [ ! -e \"$1\" ]; do sleep 0.01; done; echo late; exec sleep 1000",
            {path});
}

// Ends either by SIGPIPE or by the failed write's status.
Child flooding() { return sh("echo ready; while :; do echo more || exit 3; done"); }

Child exiting() { return sh("exit 7"); }

Child touching(const std::string& path) { return sh("touch \"$1\"", {path}); }

// The status went with the reap; that the pid is gone is what the caller relies on.
void expect_ended(const ChildProcess& child, unsigned /*status*/) {
  EXPECT_TRUE(reaped(child.pid()));
}

void expect_read_after_close(ChildProcess& child) {
  char buffer[8];
  EXPECT_FALSE(child.read_output(buffer, {}).has_value());
}

std::vector<std::pair<std::string, std::string>> refused_starts(const std::string& dir) {
  const auto plain = dir + "/plain";
  EXPECT_TRUE(write_file(plain, "#!/bin/sh\necho hi\n"));  // 0644: no execute bit
  const auto missing = dir + "/missing";
  const auto no_format = dir + "/no-format";
  EXPECT_TRUE(write_file(no_format, "not a program"));
  ::chmod(no_format.c_str(), 0755);
  return {
      {plain, "fork/exec " + plain + ": Permission denied"},
      {missing, "fork/exec " + missing + ": No such file or directory"},
      {no_format, "fork/exec " + no_format + ": Exec format error"},
      {dir, "fork/exec " + dir + ": Permission denied"},
  };
}

std::string missing_program() { return "/vorrin-no-such-dir/chromium"; }

namespace {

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
    auto child = start(sh(std::string("sleep 1000 >/dev/null 2>&1 & echo $!; ") +
                          (terminated ? "exec sleep 1000" : "read line")),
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

// The debugging pipe's two pipes: the child has them as 3 and 4 and nothing else beside its
// standard streams, and they carry NUL bytes and a large write whole; once the child has gone,
// reading ends and writing fails instead of raising SIGPIPE.
TEST_F(ProcessTest, ChildPipesAreDescriptorsThreeAndFourAndNothingElse) {
  auto pipes = make_child_pipes();
  ASSERT_TRUE(pipes) << pipes.error().text();
  EXPECT_EQ((*pipes)->child_handles(), "");
  // The shell's own descriptors (its output moved to 4 for good: a redirection of one command
  // keeps a copy of the old one), then an echo of what comes in on 3.
  const Child echo = sh("exec >&4; ls /proc/$$/fd; printf '|'; exec cat <&3");
  auto child = start_process(echo.program, echo.args, bind_, pipes->get());
  ASSERT_TRUE(child) << child.error().text();
  ChildPipes& channel = **pipes;

  const std::string sent = "{\"id\":1}" + std::string(1, '\0') + std::string(1 << 20, 'x') + '\0';
  // Written while the echo is read: either pipe alone holds far less than the message.
  std::jthread writer([&] { EXPECT_TRUE(channel.write(sent, {})); });
  std::string got;
  char buffer[64 * 1024];
  while (got.size() < sent.size() + 12) {
    auto count = channel.read(buffer, {});
    ASSERT_TRUE(count && *count > 0) << got.substr(0, 40);
    got.append(buffer, *count);
    if (got.find('|') != std::string::npos && got.size() - got.find('|') - 1 == sent.size()) break;
  }
  writer.join();
  const auto bar = got.find('|');
  ASSERT_NE(bar, std::string::npos);
  EXPECT_EQ(got.substr(0, bar), "0\n1\n2\n3\n4\n");
  EXPECT_TRUE(got.substr(bar + 1) == sent) << got.size();

  bind_->cancel();
  (*child)->wait_exit();
  EXPECT_EQ(channel.read(buffer, {}).value_or(1), 0u);
  EXPECT_FALSE(channel.write(std::string(256 * 1024, 'y'), {}));
}

}  // namespace
}  // namespace vorrin::platform::contract
