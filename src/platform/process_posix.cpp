#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>

#include "platform/process.h"
#include "platform/system_error.h"

extern char** environ;

namespace vorrin::platform {
namespace {

using internal::os_error;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A self-pipe that wakes a poll() when a stop is requested from another thread.
class Wake {
 public:
  ~Wake() {
    close_fd(fds_[0]);
    close_fd(fds_[1]);
  }
  support::Status open() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return support::fail(os_error("pipe2", errno));
    return {};
  }
  void wake() {
    const char byte = 1;
    // Non-blocking: a pipe still full of earlier wake-ups is awake enough.
    [[maybe_unused]] auto ignored = ::write(fds_[1], &byte, 1);
  }
  void drain() {
    char bytes[64];
    while (::read(fds_[0], bytes, sizeof bytes) > 0) {
    }
  }
  int fd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
};

// Waits until `fd` is ready for `events` (or has an error or hang-up to report): true, or false
// as soon as `stop` is requested.
support::Result<bool> wait_ready(int fd, short events, Wake& wake, const std::stop_token& stop) {
  if (stop.stop_requested()) return false;
  std::stop_callback on_stop(stop, [&wake] { wake.wake(); });
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {wake.fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return support::fail(os_error("poll", errno));
    }
    if (stop.stop_requested()) return false;
    if (fds[1].revents != 0) wake.drain();  // left over from an earlier call's token
    if (fds[0].revents != 0) return true;
  }
}

// A read that a stop request ends early with 0.
support::Result<std::size_t> read_stoppable(int fd, std::span<char> buffer, Wake& wake,
                                            const std::stop_token& stop) {
  auto ready = wait_ready(fd, POLLIN, wake, stop);
  if (!ready) return support::fail(ready.error());
  if (!*ready) return 0;
  for (;;) {
    const auto count = ::read(fd, buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return support::fail(os_error("read", errno));
  }
}

}  // namespace

struct ChildProcess::Impl {
  struct Terminator {
    Impl* impl;
    void operator()() const { impl->terminate(); }
  };

  Impl(pid_t pid, int output, std::unique_ptr<Wake> wake)
      : pid_(pid), output_(output), wake_(std::move(wake)) {}

  ~Impl() {
    // Waits for a termination that runs on another thread right now.
    on_scope_end_.reset();
    {
      // Collect a process that has exited unwaited, so it does not stay behind as a zombie; a
      // running one is left alone (its scope, not this handle, decides its life).
      std::lock_guard lock(mu_);
      if (!reaped_ && ::waitpid(pid_, nullptr, WNOHANG) == pid_) reaped_ = true;
    }
    close_fd(output_);
  }

  // The child leads a process group of its own (see start_process), and the whole group is
  // killed: a browser's helpers that are still starting would otherwise go on after it and
  // recreate files in its profile once that has been removed.
  void terminate() {
    // Once reaped, the pid, and with it the group's id, may already belong to others.
    std::lock_guard lock(mu_);
    if (!reaped_) ::kill(-pid_, SIGKILL);
  }

  void wait_exit() {
    // WNOWAIT leaves the process a zombie, so its pid stays reserved until it is reaped below
    // under the lock that terminate() takes.
    for (;;) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) break;
      // ECHILD: another waiter reaped it, or SIGCHLD is ignored and the system did.
      if (errno != EINTR) break;
    }
    std::lock_guard lock(mu_);
    if (reaped_) return;
    // A child that ended on its own may leave members of its group behind; while it is an
    // unreaped zombie the group's id cannot have been reused.
    ::kill(-pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }

  support::Result<std::size_t> read_output(std::span<char> buffer, std::stop_token stop) {
    if (output_ < 0) return support::fail(os_error("read", texts::kFileClosed));
    return read_stoppable(output_, buffer, *wake_, stop);
  }

  pid_t pid_;
  int output_;
  std::unique_ptr<Wake> wake_;
  std::mutex mu_;
  bool reaped_ = false;
  std::optional<std::stop_callback<Terminator>> on_scope_end_;
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::~ChildProcess() = default;

support::Result<std::size_t> ChildProcess::read_output(std::span<char> buffer,
                                                       std::stop_token stop) {
  return impl_->read_output(buffer, std::move(stop));
}
void ChildProcess::close_output() { close_fd(impl_->output_); }
void ChildProcess::wait_exit() { impl_->wait_exit(); }
void ChildProcess::terminate() { impl_->terminate(); }
long ChildProcess::pid() const { return static_cast<long>(impl_->pid_); }

// The child's ends sit at descriptors above 4 until the start moves them to 3 and 4, so that
// neither dup2 overwrites the other's source.
constexpr int kLowestChildEnd = 10;
constexpr int kChildReads = 3;
constexpr int kChildWrites = 4;

namespace {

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

struct ChildPipes::Impl {
  ~Impl() {
    close_fd(to_child);
    close_fd(from_child);
    close_child_ends();
  }
  void close_child_ends() {
    close_fd(child_reads);
    close_fd(child_writes);
  }

  int to_child = -1;  // non-blocking, so that a write can wait for room and a stop alike
  int from_child = -1;
  int child_reads = -1;
  int child_writes = -1;
  Wake read_wake;
  Wake write_wake;
};

ChildPipes::ChildPipes(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildPipes::~ChildPipes() = default;

support::Result<std::size_t> ChildPipes::read(std::span<char> buffer, std::stop_token stop) {
  return read_stoppable(impl_->from_child, buffer, impl_->read_wake, stop);
}

support::Status ChildPipes::write(std::span<const char> bytes, std::stop_token stop) {
  // A write to a pipe whose reader has gone raises SIGPIPE in the writing thread, which would end
  // the process: blocked here, it stays pending and is taken back below, and the write fails
  // with EPIPE instead.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  support::Status status;
  while (!bytes.empty()) {
    const auto count = ::write(impl_->to_child, bytes.data(), bytes.size());
    if (count >= 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(count));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      const int error = errno;
      if (error == EPIPE && !sigismember(&old_mask, SIGPIPE)) {
        const timespec no_wait{};
        ::sigtimedwait(&pipe_signal, nullptr, &no_wait);
      }
      status = support::fail(os_error("write", error));
      break;
    }
    auto ready = wait_ready(impl_->to_child, POLLOUT, impl_->write_wake, stop);
    if (!ready || !*ready) {
      status = ready ? support::fail(std::string(texts::kWriteStopped), support::ErrorKind::kIo)
                     : support::fail(ready.error());
      break;
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return status;
}

std::string ChildPipes::child_handles() const { return {}; }

support::Result<std::unique_ptr<ChildPipes>> make_child_pipes() {
  auto impl = std::make_unique<ChildPipes::Impl>();
  if (auto opened = impl->read_wake.open(); !opened) return support::fail(opened.error());
  if (auto opened = impl->write_wake.open(); !opened) return support::fail(opened.error());
  int commands[2];  // the child reads [0], the tool writes [1]
  if (::pipe2(commands, O_CLOEXEC) != 0) return support::fail(os_error("pipe2", errno));
  impl->to_child = commands[1];
  int replies[2];  // the tool reads [0], the child writes [1]
  if (::pipe2(replies, O_CLOEXEC) != 0) {
    ::close(commands[0]);
    return support::fail(os_error("pipe2", errno));
  }
  impl->from_child = replies[0];
  impl->child_reads = ::fcntl(commands[0], F_DUPFD_CLOEXEC, kLowestChildEnd);
  impl->child_writes = ::fcntl(replies[1], F_DUPFD_CLOEXEC, kLowestChildEnd);
  const int error = errno;
  ::close(commands[0]);
  ::close(replies[1]);
  if (impl->child_reads < 0 || impl->child_writes < 0)
    return support::fail(os_error("fcntl", error));
  if (::fcntl(impl->to_child, F_SETFL, O_NONBLOCK) != 0) {
    return support::fail(os_error("fcntl", errno));
  }
  return std::make_unique<ChildPipes>(std::move(impl));
}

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

  auto impl = std::make_unique<ChildProcess::Impl>(pid, output[0], std::move(wake));
  // Runs at once if the scope has ended since the check above.
  impl->on_scope_end_.emplace(bind->token(), ChildProcess::Impl::Terminator{impl.get()});
  return std::make_unique<ChildProcess>(std::move(impl));
}

}  // namespace vorrin::platform
