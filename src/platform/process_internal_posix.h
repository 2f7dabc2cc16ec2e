#pragma once
// What the POSIX halves of the child process share (process_posix.cpp: the running child, its
// wait and its termination; process_start_posix.cpp: the fork and exec; process_io_posix.cpp: the
// reads and writes that a stop ends, and the debugging pipe): descriptors, the wake-up of a
// poll(), and the pipe's ends.

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <span>
#include <stop_token>

#include "platform/process.h"
#include "platform/system_error.h"

namespace vorrin::platform {
namespace internal {

inline void close_fd(int& fd) {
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
support::Result<bool> wait_ready(int fd, short events, Wake& wake, const std::stop_token& stop);
// A read that a stop request ends early with 0.
support::Result<std::size_t> read_stoppable(int fd, std::span<char> buffer, Wake& wake,
                                            const std::stop_token& stop);

// The child's ends sit at descriptors above 4 until the start moves them to 3 and 4, so that
// neither dup2 overwrites the other's source.
inline constexpr int kLowestChildEnd = 10;
inline constexpr int kChildReads = 3;
inline constexpr int kChildWrites = 4;

// The running child `pid`, whose joined output the tool reads at `output`, terminated as soon as
// `bind` ends (at once if it has ended already).
std::unique_ptr<ChildProcess> adopt_child(pid_t pid, int output, std::unique_ptr<Wake> wake,
                                          const support::ScopePtr& bind);

}  // namespace internal

struct ChildPipes::Impl {
  using Wake = internal::Wake;

  ~Impl() {
    internal::close_fd(to_child);
    internal::close_fd(from_child);
    close_child_ends();
  }
  void close_child_ends() {
    internal::close_fd(child_reads);
    internal::close_fd(child_writes);
  }

  int to_child = -1;  // non-blocking, so that a write can wait for room and a stop alike
  int from_child = -1;
  int child_reads = -1;
  int child_writes = -1;
  Wake read_wake;
  Wake write_wake;
};

}  // namespace vorrin::platform
