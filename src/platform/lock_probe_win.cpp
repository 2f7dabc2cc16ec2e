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

namespace {

// The locked range: one byte far past anything written into the file, so that the lock (which
// Windows enforces on reads and writes of its range) never keeps others from reading who
// holds it.
constexpr DWORD kLockOffsetHigh = 0x40000000;

OVERLAPPED lock_range() {
  OVERLAPPED range{};
  range.OffsetHigh = kLockOffsetHigh;
  return range;
}

}  // namespace

support::Result<std::optional<FileLock>> FileLock::try_take(const std::string& path) {
  // Shared for reading and writing, never for deletion: others may read who holds the lock,
  // and the file stays where it is while a run holds it.
  HANDLE file = CreateFileW(internal::long_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION) return std::optional<FileLock>();
    return support::fail(internal::os_error("open", path, code));
  }
  // A lock belongs to its handle: a second handle of this process conflicts too, and the system
  // drops it when the handle is closed, at the latest when the process ends.
  OVERLAPPED range = lock_range();
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
    const DWORD code = GetLastError();
    CloseHandle(file);
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
      return std::optional<FileLock>();
    }
    return support::fail(internal::os_error("lock", path, code));
  }
  return std::optional<FileLock>(FileLock(reinterpret_cast<std::intptr_t>(file), path));
}

support::Status FileLock::write(std::string_view text) const {
  const auto file = reinterpret_cast<HANDLE>(handle_);
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
      !SetEndOfFile(file)) {
    return support::fail(internal::os_error("write", path_, GetLastError()));
  }
  DWORD written = 0;
  if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
      written != text.size()) {
    return support::fail(internal::os_error("write", path_, GetLastError()));
  }
  return {};
}

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

FileLock::~FileLock() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace vorrin::platform
