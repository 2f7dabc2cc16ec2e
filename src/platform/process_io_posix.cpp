// The reads and writes of a child's pipes that a stop request ends: its joined output's, and the
// debugging pipe's both ways.

#include <signal.h>

#include <cerrno>

#include "platform/process_internal_posix.h"

namespace vorrin::platform {

using internal::close_fd;
using internal::os_error;

namespace internal {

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

}  // namespace internal

ChildPipes::ChildPipes(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildPipes::~ChildPipes() = default;

support::Result<std::size_t> ChildPipes::read(std::span<char> buffer, std::stop_token stop) {
  return internal::read_stoppable(impl_->from_child, buffer, impl_->read_wake, stop);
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
    auto ready = internal::wait_ready(impl_->to_child, POLLOUT, impl_->write_wake, stop);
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
  impl->child_reads = ::fcntl(commands[0], F_DUPFD_CLOEXEC, internal::kLowestChildEnd);
  impl->child_writes = ::fcntl(replies[1], F_DUPFD_CLOEXEC, internal::kLowestChildEnd);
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

}  // namespace vorrin::platform
