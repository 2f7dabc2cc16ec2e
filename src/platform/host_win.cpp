#include <windows.h>

#include <random>

#include "platform/host.h"
#include "platform/long_path_win.h"
#include "platform/path.h"
#include "platform/system_error.h"
#include "platform/unicode_win.h"

namespace vorrin::platform {
namespace {

using internal::to_utf8;
using internal::to_wide;

// The creation time in 100 ns units since 1601, which with the id names one process.
std::string creation_time(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return {};
  const auto ticks =
      (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  return std::to_string(ticks);
}

}  // namespace

support::Status probe_new_file(const std::string& dir, std::string_view shown_as) {
  std::random_device device;
  std::mt19937_64 random(device());
  for (int attempt = 0;; ++attempt) {
    const std::string path =
        windows_join(dir, ".vorrincode-probe-" + std::to_string(GetCurrentProcessId()) + "-" +
                              std::to_string(random()));
    // CREATE_NEW never opens what is there; the system deletes the file at its close.
    HANDLE file =
        CreateFileW(internal::long_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return {};
    }
    const DWORD code = GetLastError();
    if ((code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) || attempt == 100) {
      return support::fail(internal::os_error("open", shown_as, code));
    }
  }
}

std::vector<std::string> environment_names() {
  std::vector<std::string> names;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return names;
  // NUL-ended entries, one more NUL at the end; entries that start with '=' are the per-drive
  // working directories, not variables.
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    if (text.starts_with(L'=')) continue;
    names.push_back(to_utf8(text.substr(0, text.find(L'='))));
  }
  FreeEnvironmentStringsW(block);
  return names;
}

ProcessStamp own_process() {
  return {.pid = static_cast<long>(GetCurrentProcessId()),
          .started = creation_time(GetCurrentProcess())};
}

bool process_runs(const ProcessStamp& process) {
  if (process.pid <= 0) return false;
  HANDLE handle =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process.pid));
  if (handle == nullptr) {
    // An id that names no process; any other refusal (access denied) may hide a running one.
    return GetLastError() != ERROR_INVALID_PARAMETER;
  }
  DWORD exit_code = 0;
  const bool active = GetExitCodeProcess(handle, &exit_code) && exit_code == STILL_ACTIVE;
  const std::string started = creation_time(handle);
  CloseHandle(handle);
  return active && (started.empty() || started == process.started);
}

std::string temp_base() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return {};
    // Too small: `length` is the size needed, terminator included.
    const bool fits = length < buffer.size();
    buffer.resize(length);
    if (fits) break;
  }
  std::string base = to_utf8(buffer);
  while (base.size() > 3 && (base.back() == '\\' || base.back() == '/')) base.pop_back();
  return base;
}

std::vector<std::string> own_dirs_named(const std::string& dir, const std::string& prefix) {
  // The temporary directory is the user's own on Windows (under the profile's AppData).
  std::vector<std::string> found;
  WIN32_FIND_DATAW data{};
  HANDLE search =
      FindFirstFileW(internal::long_path(windows_join(dir, prefix + "*")).c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    const bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool reparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const std::string name = to_utf8(data.cFileName);
    if (directory && !reparse && name.starts_with(prefix)) found.push_back(windows_join(dir, name));
  } while (FindNextFileW(search, &data));
  FindClose(search);
  return found;
}

}  // namespace vorrin::platform
