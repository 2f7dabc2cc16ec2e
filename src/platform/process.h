#pragma once
// A started child process whose standard output and standard error come through one pipe, and
// whose life is bound to a scope: when the scope ends the process is terminated at once.

#include <cstddef>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "support/error.h"
#include "support/scope.h"

namespace vorrin::platform {

class ChildProcess {
 public:
  struct Impl;
  explicit ChildProcess(std::unique_ptr<Impl> impl);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads the next bytes of the joined output into `buffer`: their count, 0 at the end of the
  // output (every writer closed it), or 0 as soon as `stop` is requested.
  support::Result<std::size_t> read_output(std::span<char> buffer, std::stop_token stop);
  // Closes the pipe's read end: later writes of the child fail on its side.
  void close_output();
  // Blocks until the process has exited, for whatever reason. On POSIX, what it started and left
  // in its process group is killed then.
  void wait_exit();
  // Terminates the process forcibly and at once if it still runs, on POSIX with its whole process
  // group; never waits.
  void terminate();
  long pid() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Starts `program` with `args` (not including the program itself): stdout and stderr into one
// pipe, stdin from the null device, environment and working directory the tool's own, nothing
// else set. A program name without a directory part is looked up with look_path first. If
// `bind` has already ended nothing starts and its error is returned; otherwise the process is
// terminated as soon as `bind` ends. A refused start fails with "fork/exec PROGRAM: reason".
support::Result<std::unique_ptr<ChildProcess>> start_process(const std::string& program,
                                                             const std::vector<std::string>& args,
                                                             const support::ScopePtr& bind);

}  // namespace vorrin::platform
