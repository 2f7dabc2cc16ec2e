#include <windows.h>

#include <algorithm>
#include <optional>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/long_path_win.h"
#include "platform/system_error.h"
#include "platform/unicode_win.h"

namespace vorrin::platform {
namespace {

using internal::os_error;
using internal::to_utf8;
using internal::to_wide;

support::Result<std::string> temp_directory() {
  // GetTempPathW reports the size it needs, terminator included, when the buffer is too small:
  // a TEMP beyond MAX_PATH is as good as any other.
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) {
      return support::fail(os_error("GetTempPath", GetLastError()));
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(length);
  }
  // GetTempPathW's result always ends in a backslash.
  return to_utf8(buffer);
}

}  // namespace

support::Result<std::string> make_temp_dir(std::string_view prefix) {
  auto base = temp_directory();
  if (!base) return support::fail(base.error());
  std::random_device device;
  std::mt19937 random(device());
  // A name taken by another process is simply skipped; the cap only guards against a directory
  // that refuses every name for a reason CreateDirectoryW reports as "exists".
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const std::string path = *base + std::string(prefix) + std::to_string(random());
    if (CreateDirectoryW(internal::long_path(path).c_str(), nullptr)) return path;
    const DWORD code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS) return support::fail(os_error("mkdir", path, code));
  }
  return support::fail(os_error("mkdir", *base + std::string(prefix) + "*", ERROR_ALREADY_EXISTS));
}

support::Status make_private_dir(const std::string& path) {
  // No access list of its own: it inherits the parent's, which under the user's own profile
  // keeps it theirs.
  const auto wide = internal::long_path(path);
  if (CreateDirectoryW(wide.c_str(), nullptr)) return {};
  DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS) {
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
    code = ERROR_DIRECTORY;
  }
  return support::fail(os_error("mkdir", path, code));
}

support::Result<FolderAccess> folder_access(const std::string& path) {
  if (GetFileAttributesW(internal::long_path(path).c_str()) == INVALID_FILE_ATTRIBUTES) {
    return support::fail(os_error("stat", path, GetLastError()));
  }
  return FolderAccess{};
}

support::Status write_file(const std::string& path, std::string_view bytes) {
  const std::wstring target = internal::long_path(path);
  // A folder at the path is refused before anything is made; a link or any other entry there is
  // replaced below, never opened.
  if (const DWORD attributes = GetFileAttributesW(target.c_str());
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return support::fail(os_error("open", path, ERROR_ACCESS_DENIED));
  }
  // The bytes go to a new file beside the path, which then replaces what is there in one move:
  // a reader sees the old content or the new, and a failure leaves the path as it was. The new
  // file takes the folder's inherited access list: in the user's own folder it is theirs.
  std::random_device device;
  std::mt19937 random(device());
  HANDLE file = INVALID_HANDLE_VALUE;
  std::wstring temp;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temp = internal::long_path(path + "." + std::to_string(random()) + ".tmp");
    file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) return support::fail(os_error("open", path, GetLastError()));
  std::optional<support::Error> failure;
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
      failure = os_error("write", path, GetLastError());
      break;
    }
    bytes.remove_prefix(written);
  }
  if (!failure && !FlushFileBuffers(file)) failure = os_error("flush", path, GetLastError());
  if (!CloseHandle(file) && !failure) failure = os_error("close", path, GetLastError());
  // MoveFileExW replaces a file, or a link itself, at the target; it refuses a folder.
  if (!failure && !MoveFileExW(temp.c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    failure = os_error("rename", path, GetLastError());
  }
  if (failure) {
    DeleteFileW(temp.c_str());
    return support::fail(*failure);
  }
  return {};
}

support::Result<PrivateFile> PrivateFile::create(const std::string& path) {
  HANDLE file = CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return support::fail(os_error("open", path, GetLastError()));
  return PrivateFile(reinterpret_cast<std::intptr_t>(file), path);
}

PrivateFile::PrivateFile(PrivateFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

PrivateFile::~PrivateFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

support::Status PrivateFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data(), chunk, &written, nullptr)) {
      return support::fail(os_error("write", path_, GetLastError()));
    }
    bytes.remove_prefix(written);
  }
  return {};
}

std::optional<std::string> get_env(const char* name) {
  const std::wstring wide_name = to_wide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      // 0 is both "unset" and "set to the empty text"; only the error code tells them apart.
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return to_utf8(value);
    }
    // Too small: `length` is the size needed, terminator included.
    value.resize(length);
  }
}

}  // namespace vorrin::platform
