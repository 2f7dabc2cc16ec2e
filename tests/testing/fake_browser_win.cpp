/*
 * Decides whether a process id belongs to a running Windows process.
 */
#include <windows.h>

#include "testing/fake_browser.h"

namespace vorrin::testkit::internal {

bool process_alive(long pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  DWORD code = 0;
  // An exited process can still be opened while handles to it remain, so the exit code decides.
  const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  ::CloseHandle(process);
  return running;
}

}  // namespace vorrin::testkit::internal
