#include <windows.h>

#include "platform/lock_probe.h"
#include "platform/long_path_win.h"

namespace vorrin::platform {

std::optional<std::string> host_name() { return std::nullopt; }

bool process_runs(long pid) {
  if (pid <= 0) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool runs = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return runs;
}

bool held_open(const std::string& path) {
  // Asking for no sharing at all fails with a sharing violation while any other handle is open
  // on the file; a file nobody holds opens, and is closed again at once.
  HANDLE file = CreateFileW(internal::long_path(path).c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(file);
  return false;
}

}  // namespace vorrin::platform
