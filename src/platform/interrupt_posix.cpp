#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <stop_token>
#include <thread>

#include "platform/interrupt.h"
#include "support/thread_guard.h"

namespace vorrin::platform {
namespace {

constexpr std::array kSignals = {SIGINT, SIGTERM, SIGHUP};

// The write end of the live guard's pipe, for the handler; -1 when no guard lives.
std::atomic<int> g_signal_fd{-1};

extern "C" void on_signal(int) {
  const int saved_errno = errno;
  const int fd = g_signal_fd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const char byte = 's';
    // A full pipe already holds a wake-up; the byte may be lost.
    [[maybe_unused]] auto ignored = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

bool make_pipe(int fds[2]) {
  if (::pipe(fds) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);  // not inherited by the browser
    ::fcntl(fds[i], F_SETFL, O_NONBLOCK);
  }
  return true;
}

}  // namespace

struct InterruptGuard::State {
  int signal_pipe[2] = {-1, -1};  // written by the handler
  int stop_pipe[2] = {-1, -1};    // written once, when the watcher is asked to stop
  std::array<struct sigaction, kSignals.size()> previous{};
  bool installed = false;
  std::jthread watcher;
};

InterruptGuard::InterruptGuard(std::function<void()> on_interrupt)
    : state_(std::make_unique<State>()) {
  auto& s = *state_;
  if (!make_pipe(s.signal_pipe) || !make_pipe(s.stop_pipe)) return;
  g_signal_fd.store(s.signal_pipe[1]);

  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // blocking calls elsewhere keep going; the watcher wakes up
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    ::sigaction(kSignals[i], &action, &s.previous[i]);
  }
  s.installed = true;

  // A watcher that fails stops, as when its wait fails: the run goes on to its own end.
  s.watcher = std::jthread(support::guarded(
      [&s, on_interrupt = std::move(on_interrupt)](std::stop_token stop) {
        std::stop_callback wake(stop, [&s] {
          const char byte = 'x';
          [[maybe_unused]] auto ignored = ::write(s.stop_pipe[1], &byte, 1);
        });
        bool called = false;
        for (;;) {
          pollfd fds[2] = {{s.signal_pipe[0], POLLIN, 0}, {s.stop_pipe[0], POLLIN, 0}};
          if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
          }
          if (fds[1].revents != 0) return;
          if (fds[0].revents != 0) {
            char drain[64];
            while (::read(s.signal_pipe[0], drain, sizeof drain) > 0) {
            }
            if (!called) {
              called = true;
              on_interrupt();
            }
          }
        }
      },
      [](std::string_view) {}));
}

InterruptGuard::~InterruptGuard() {
  auto& s = *state_;
  if (s.installed) {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      ::sigaction(kSignals[i], &s.previous[i], nullptr);
    }
    g_signal_fd.store(-1);
  }
  if (s.watcher.joinable()) {
    s.watcher.request_stop();
    s.watcher.join();
  }
  for (int fd : {s.signal_pipe[0], s.signal_pipe[1], s.stop_pipe[0], s.stop_pipe[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

bool ending_soon() { return false; }

}  // namespace vorrin::platform
