#pragma once
// Runs a program as a child process with stdout and stderr captured apart, for tests that check
// what a user would see of it (POSIX only).

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorrin::testkit {

struct ToolOptions {
  // Changes to this process's environment for the child: a value sets, nullopt removes.
  std::map<std::string, std::optional<std::string>> env;
  // Working directory of the child; empty keeps ours.
  std::string cwd;
  // A safety net, not a measurement: past it the child is killed and the result says so.
  std::chrono::milliseconds limit{std::chrono::minutes(2)};
};

struct ToolResult {
  int exit_status = -1;  // the exit code, or -1 when the child did not exit by itself
  int signal = 0;        // the signal that ended it, if one did
  bool timed_out = false;
  std::string out;
  std::string err;
};

class RunningTool {
 public:
  // Starts `program` (argv[0]) with `args`, stdin from /dev/null. Fails the calling test if the
  // start fails.
  RunningTool(const std::string& program, const std::vector<std::string>& args,
              const ToolOptions& options = {});
  // Kills and reaps the child if it still runs.
  ~RunningTool();
  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;

  long pid() const { return pid_; }
  // Collects the output until the child has exited, at most until the limit counted from the
  // start. Call once.
  ToolResult wait();

 private:
  // gtest's fatal assertions need a function that returns void.
  void start(const std::string& program, const std::vector<std::string>& args,
             const ToolOptions& options);

  int pid_ = -1;
  int pidfd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::chrono::steady_clock::time_point deadline_;
  bool reaped_ = false;
};

// Starts `program` with `args` and waits for it.
ToolResult run_tool(const std::string& program, const std::vector<std::string>& args,
                    const ToolOptions& options = {});

}  // namespace vorrin::testkit
