// The start of a child process: the fork, the child's own setup and exec, and the report of a
// start that failed.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/process_internal_posix.h"

extern char** environ;

namespace vorrin::platform {
namespace {

using internal::kChildReads;
using internal::kChildWrites;
using internal::kLowestChildEnd;
using internal::os_error;
using internal::Wake;

// What the child does between fork and exec, prepared before the fork: after it only
// async-signal-safe calls are allowed, since the other threads' locks may be held.
struct ChildSetup {
  const char* program;
  char* const* argv;
  int output;       // the write end for its stdout and stderr
  int child_reads;  // the debugging pipe's ends, or -1
  int child_writes;
};

[[noreturn]] void child_fails(int report, int error) {
  [[maybe_unused]] auto ignored = ::write(report, &error, sizeof error);
  ::_exit(127);
}

// In the child. Its own process group, so that terminate() reaches everything it starts; the
// kernel's SIGKILL once the thread that forked it ends, which outlives the run, so a tool that
// is killed takes its browser along; standard descriptors; nothing else open.
[[noreturn]] void become_child(const ChildSetup& setup, pid_t parent, int report) {
  if (::setpgid(0, 0) != 0) child_fails(report, errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fails(report, errno);
  // A parent that died before the line above is one the signal no longer follows.
  if (::getppid() != parent) ::_exit(127);
  // The dup2s come first, so that a write end that happens to be descriptor 0 is copied
  // before /dev/null replaces it.
  if (::dup2(setup.output, STDOUT_FILENO) < 0 || ::dup2(setup.output, STDERR_FILENO) < 0) {
    child_fails(report, errno);
  }
  if (setup.child_reads >= 0) {
    if (::dup2(setup.child_reads, kChildReads) < 0 || ::dup2(setup.child_writes, kChildWrites) < 0)
      child_fails(report, errno);
  }
  const int null_device = ::open("/dev/null", O_RDONLY);
  if (null_device < 0) child_fails(report, errno);
  if (null_device != STDIN_FILENO) {
    if (::dup2(null_device, STDIN_FILENO) < 0) child_fails(report, errno);
    ::close(null_device);
  }
  // Whatever else this process has open without close-on-exec stays out of the browser; the
  // report pipe closes on exec by its flag.
  const unsigned first = setup.child_reads >= 0 ? kChildWrites + 1 : STDERR_FILENO + 1;
  ::close_range(first, static_cast<unsigned>(report) - 1, 0);
  ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
  // The browser starts with the signals as a new process has them, not as this thread has them.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  ::execve(setup.program, setup.argv, environ);
  child_fails(report, errno);
}

// Forks and execs; 0 and the child's id, or the errno of whatever failed, the child's exec
// included (reported through a close-on-exec pipe that the exec closes).
int spawn_child(const ChildSetup& setup, pid_t& pid) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  // Above the descriptors the child sets up, so that no dup2 there replaces it.
  if (const int moved = ::fcntl(report[1], F_DUPFD_CLOEXEC, kLowestChildEnd); moved >= 0) {
    ::close(report[1]);
    report[1] = moved;
  } else {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return error;
  }
  const pid_t parent = ::getpid();
  pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return error;
  }
  if (pid == 0) become_child(setup, parent, report[1]);
  ::close(report[1]);
  int error = 0;
  ssize_t count;
  while ((count = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (count != static_cast<ssize_t>(sizeof error)) return 0;
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
  return error;
}

}  // namespace

support::Result<std::unique_ptr<ChildProcess>> start_process(const std::string& program,
                                                             const std::vector<std::string>& args,
                                                             const support::ScopePtr& bind,
                                                             ChildPipes* pipes) {
  if (bind->done()) return support::fail(support::scope_error(*bind));
  const std::string& path = program;

  // Both ends close on exec: the child gets the write end only through the dup2 actions, so
  // the read end reports end of output once the child and its descendants are gone.
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return support::fail(os_error("pipe2", errno));
  auto wake = std::make_unique<Wake>();
  if (auto opened = wake->open(); !opened) {
    ::close(output[0]);
    ::close(output[1]);
    return support::fail(opened.error());
  }

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const ChildSetup setup{.program = path.c_str(),
                         .argv = argv.data(),
                         .output = output[1],
                         .child_reads = pipes ? pipes->impl_->child_reads : -1,
                         .child_writes = pipes ? pipes->impl_->child_writes : -1};
  pid_t pid = -1;
  const int error = spawn_child(setup, pid);
  ::close(output[1]);
  // The child's copies only: the tool's would keep its reading from ever seeing the end.
  if (pipes) pipes->impl_->close_child_ends();
  if (error != 0) {
    ::close(output[0]);
    return support::fail(os_error(texts::kStartOperation, path, error));
  }

  return internal::adopt_child(pid, output[0], std::move(wake), bind);
}

}  // namespace vorrin::platform
