#include <stdlib.h>
#include <windows.h>

#include "testing/fake_browser.h"

namespace vorrin::testkit::internal {

void set_env(const char* name, const std::optional<std::string>& value) {
  // _putenv_s changes the process environment too, which child processes inherit; an empty
  // value removes the variable.
  _putenv_s(name, value ? value->c_str() : "");
}

bool process_alive(long pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  DWORD code = 0;
  const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  ::CloseHandle(process);
  return running;
}

}  // namespace vorrin::testkit::internal
