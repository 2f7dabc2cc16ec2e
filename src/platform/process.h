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

class ChildPipes;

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
// pipe, stdin from the null device, with `pipes` also their child ends (and on POSIX nothing else
// open), environment and working directory the tool's own, nothing else set. `program` is a path,
// never looked up along PATH (the executable search is look_path's). If `bind` has already ended
// nothing starts and its error is returned; otherwise the process is terminated as soon as `bind`
// ends. A refused start fails with "fork/exec PROGRAM: reason".
support::Result<std::unique_ptr<ChildProcess>> start_process(const std::string& program,
                                                             const std::vector<std::string>& args,
                                                             const support::ScopePtr& bind,
                                                             ChildPipes* pipes = nullptr);

// Two pipes that a child gets besides its output, for a conversation with it (the browser's
// debugging pipe): the child reads what write() sends and writes what read() returns. This object
// holds the tool's ends and, until start_process hands them over and closes them here, the
// child's: on POSIX the child has them as its descriptors 3 (it reads) and 4 (it writes), on
// Windows as two inherited handles that child_handles() names. read() and write() may run at once
// on two threads.
class ChildPipes {
 public:
  struct Impl;
  explicit ChildPipes(std::unique_ptr<Impl> impl);
  ~ChildPipes();
  ChildPipes(const ChildPipes&) = delete;
  ChildPipes& operator=(const ChildPipes&) = delete;

  // The next bytes the child wrote: their count, 0 at the end (the child's end closed, so also
  // once it exited) or as soon as `stop` is requested.
  support::Result<std::size_t> read(std::span<char> buffer, std::stop_token stop);
  // Writes all of `bytes`, waiting while the child does not read; fails with the system's text
  // (the child's end closed), or with texts::kWriteStopped once `stop` is requested.
  support::Status write(std::span<const char> bytes, std::stop_token stop);
  // Windows: the child's two handles as "READ,WRITE" in decimal, for its command line. POSIX:
  // empty, the descriptors are fixed.
  std::string child_handles() const;

 private:
  friend support::Result<std::unique_ptr<ChildProcess>> start_process(
      const std::string&, const std::vector<std::string>&, const support::ScopePtr&, ChildPipes*);
  std::unique_ptr<Impl> impl_;
};

support::Result<std::unique_ptr<ChildPipes>> make_child_pipes();

}  // namespace vorrin::platform
