// The running child process: the read of its joined output, its wait and its termination.

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <optional>

#include "platform/process_internal_posix.h"

namespace vorrin::platform {

using internal::close_fd;
using internal::os_error;
using internal::Wake;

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
    return internal::read_stoppable(output_, buffer, *wake_, stop);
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

namespace internal {

std::unique_ptr<ChildProcess> adopt_child(pid_t pid, int output, std::unique_ptr<Wake> wake,
                                          const support::ScopePtr& bind) {
  auto impl = std::make_unique<ChildProcess::Impl>(pid, output, std::move(wake));
  // Runs at once if the scope has ended since the caller's check.
  impl->on_scope_end_.emplace(bind->token(), ChildProcess::Impl::Terminator{impl.get()});
  return std::make_unique<ChildProcess>(std::move(impl));
}

}  // namespace internal

}  // namespace vorrin::platform
