#include <windows.h>

#include <utility>

#include "platform/lock_probe.h"
#include "platform/long_path_win.h"
#include "platform/system_error.h"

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

SocketProbe probe_local_socket(const std::string&) { return SocketProbe::kUnknown; }

bool process_uses_profile(long pid, const std::string&) { return process_runs(pid); }

support::Result<std::optional<FileLock>> FileLock::try_take(const std::string& path) {
  // No sharing at all: every other open of the file fails with a sharing violation while this
  // handle lives, and the system closes it when the process ends, however it ends.
  HANDLE file = CreateFileW(internal::long_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION) return std::optional<FileLock>();
    return support::fail(internal::os_error("open", path, code));
  }
  return std::optional<FileLock>(FileLock(reinterpret_cast<std::intptr_t>(file)));
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileLock::~FileLock() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace vorrin::platform
