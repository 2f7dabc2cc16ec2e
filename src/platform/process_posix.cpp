#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/exec_search.h"
#include "platform/process.h"

extern char** environ;

namespace vorrin::platform {
namespace {

support::Error os_error(std::string_view operation, int error) {
  return support::Error(std::string(operation) + ": " + std::strerror(error),
                        support::ErrorKind::kIo);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

struct ChildProcess::Impl {
  struct Terminator {
    Impl* impl;
    void operator()() const { impl->terminate(); }
  };

  Impl(pid_t pid, int output, int wake_read, int wake_write)
      : pid_(pid), output_(output), wake_read_(wake_read), wake_write_(wake_write) {}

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
    close_fd(wake_read_);
    close_fd(wake_write_);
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
    if (output_ < 0) return support::fail("read: file already closed", support::ErrorKind::kIo);
    if (stop.stop_requested()) return 0;
    std::stop_callback wake(stop, [this] {
      const char byte = 1;
      // Non-blocking: a pipe still full of earlier wake-ups is awake enough.
      [[maybe_unused]] auto ignored = ::write(wake_write_, &byte, 1);
    });
    for (;;) {
      pollfd fds[2] = {{output_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return support::fail(os_error("poll", errno));
      }
      if (stop.stop_requested()) return 0;
      if (fds[1].revents != 0) drain_wake_ups();  // left over from an earlier call's token
      if (fds[0].revents == 0) continue;
      for (;;) {
        const auto count = ::read(output_, buffer.data(), buffer.size());
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR) return support::fail(os_error("read", errno));
      }
    }
  }

  void drain_wake_ups() {
    char bytes[64];
    while (::read(wake_read_, bytes, sizeof bytes) > 0) {
    }
  }

  pid_t pid_;
  int output_;
  int wake_read_;
  int wake_write_;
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

support::Result<std::unique_ptr<ChildProcess>> start_process(const std::string& program,
                                                             const std::vector<std::string>& args,
                                                             const support::ScopePtr& bind) {
  if (bind->done()) return support::fail(support::scope_error(*bind));
  std::string path = program;
  if (program.find('/') == std::string::npos) {
    auto found = look_path(program);
    if (!found) return support::fail(std::move(found.error()));
    path = std::move(*found);
  }

  // Both ends close on exec: the child gets the write end only through the dup2 actions, so
  // the read end reports end of output once the child and its descendants are gone.
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return support::fail(os_error("pipe2", errno));
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(output[0]);
    ::close(output[1]);
    return support::fail(os_error("pipe2", error));
  }

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  int error = ::posix_spawn_file_actions_init(&actions);
  if (error == 0) {
    // The dup2s come first, so that a write end that happens to be descriptor 0 is copied
    // before /dev/null replaces it.
    error = ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    if (error == 0) error = ::posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    if (error == 0) {
      error = ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    // A new process group led by the child, so that terminate() reaches everything it started.
    posix_spawnattr_t attributes;
    if (error == 0) error = ::posix_spawnattr_init(&attributes);
    if (error == 0) {
      error = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
      if (error == 0) error = ::posix_spawnattr_setpgroup(&attributes, 0);
      // glibc's posix_spawn reports a failed exec of the child through its return value.
      if (error == 0)
        error = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
      ::posix_spawnattr_destroy(&attributes);
    }
    ::posix_spawn_file_actions_destroy(&actions);
  }
  ::close(output[1]);
  if (error != 0) {
    ::close(output[0]);
    ::close(wake[0]);
    ::close(wake[1]);
    return support::fail("fork/exec " + path + ": " + std::strerror(error),
                         support::ErrorKind::kIo);
  }

  auto impl = std::make_unique<ChildProcess::Impl>(pid, output[0], wake[0], wake[1]);
  // Runs at once if the scope has ended since the check above.
  impl->on_scope_end_.emplace(bind->token(), ChildProcess::Impl::Terminator{impl.get()});
  return std::make_unique<ChildProcess>(std::move(impl));
}

}  // namespace vorrin::platform
