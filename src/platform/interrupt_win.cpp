#include <windows.h>

#include <atomic>
#include <stop_token>
#include <thread>

#include "platform/interrupt.h"
#include "support/thread_guard.h"

namespace vorrin::platform {

struct InterruptGuard::State {
  HANDLE requested = nullptr;  // auto-reset: set by the console handler
  HANDLE released = nullptr;   // manual-reset: the guard is gone, the teardown is over
  HANDLE stopping = nullptr;   // manual-reset: the watcher is asked to stop
  bool installed = false;
  std::jthread watcher;
};

namespace {

// The console handler runs on threads the system creates and may outlive a guard, so the two
// events it touches are the process's, made once and never closed.
struct ConsoleEvents {
  HANDLE requested = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

const ConsoleEvents& console_events() {
  static const ConsoleEvents events;
  return events;
}

std::atomic<bool> g_guarded{false};
std::atomic<bool> g_ending_soon{false};

BOOL WINAPI on_console_event(DWORD event) {
  if (!g_guarded.load()) return FALSE;
  const auto& events = console_events();
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(events.requested);
      return TRUE;
    case CTRL_CLOSE_EVENT:
      g_ending_soon.store(true);
      // The process ends as soon as this handler returns (or once the system's few seconds are
      // up), so it holds on until the browser is terminated and its profile removed.
      SetEvent(events.requested);
      WaitForSingleObject(events.released, INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

bool ending_soon() { return g_ending_soon.load(); }

InterruptGuard::InterruptGuard(std::function<void()> on_interrupt)
    : state_(std::make_unique<State>()) {
  auto& s = *state_;
  s.requested = console_events().requested;
  s.released = console_events().released;
  s.stopping = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!s.requested || !s.stopping || !s.released) return;
  ResetEvent(s.requested);
  ResetEvent(s.released);
  g_guarded.store(true);
  if (!SetConsoleCtrlHandler(on_console_event, TRUE)) {
    g_guarded.store(false);
    return;
  }
  s.installed = true;

  // A watcher that fails stops, as when its wait fails: the run goes on to its own end.
  s.watcher = std::jthread(support::guarded(
      [&s, on_interrupt = std::move(on_interrupt)](std::stop_token stop) {
        std::stop_callback wake(stop, [&s] { SetEvent(s.stopping); });
        bool called = false;
        const HANDLE handles[2] = {s.stopping, s.requested};
        for (;;) {
          const DWORD which = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
          if (which != WAIT_OBJECT_0 + 1) return;
          if (!called) {
            called = true;
            on_interrupt();
          }
        }
      },
      [](std::string_view) {}));
}

InterruptGuard::~InterruptGuard() {
  auto& s = *state_;
  if (s.watcher.joinable()) {
    s.watcher.request_stop();
    s.watcher.join();
  }
  if (s.installed) SetConsoleCtrlHandler(on_console_event, FALSE);
  // A close handler still waiting may now let the system end the process.
  g_guarded.store(false);
  if (s.released) SetEvent(s.released);
  if (s.stopping) CloseHandle(s.stopping);
}

}  // namespace vorrin::platform
