// Removing files and trees: the bounded walk's Windows operations, and single entries.
#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/long_path_win.h"
#include "platform/remove_walk.h"
#include "platform/system_error.h"
#include "platform/unicode_win.h"

namespace vorrin::platform {
namespace {

using internal::OpResult;
using internal::Outcome;
using internal::to_utf8;

// mingw-w64 declares it only for a _WIN32_WINNT beyond any real version number; its value is
// fixed by the system's ABI.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// A file that another process has deleted while it still holds it open is refused with
// ERROR_ACCESS_DENIED until its last handle closes; only the NT status tells it from a refusal.
bool delete_pending() {
  using Function = LONG(WINAPI*)();
  static const auto last_status = reinterpret_cast<Function>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetLastNtStatus")));
  constexpr LONG kStatusDeletePending = static_cast<LONG>(0xC0000056);
  return last_status != nullptr && last_status() == kStatusDeletePending;
}

OpResult from_code(DWORD code) {
  if (code == ERROR_ACCESS_DENIED && delete_pending()) return {Outcome::kMissing, {}};
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return {Outcome::kMissing, {}};
    case ERROR_DIR_NOT_EMPTY:
      return {Outcome::kNotEmpty, internal::system_message(code)};
    default:
      return {Outcome::kFailed, internal::system_message(code)};
  }
}

std::optional<std::wstring> final_path(HANDLE handle) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length);  // too small: `length` counts the terminator
  }
}

// The walk's operations, on paths in their \\?\ form. Entries are deleted through a handle
// opened on the entry itself (FILE_FLAG_OPEN_REPARSE_POINT: a symbolic link or a junction, never
// its target), which also lets the walk check what it opened before deleting it.
class WinOps {
 public:
  using Path = std::wstring;
  struct Entry {
    std::wstring name;
    DWORD attributes = 0;
  };
  static constexpr char kSeparator = '\\';

  OpResult probe(const Path& path, Entry& entry) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return from_code(GetLastError());
    entry.attributes = attributes;
    return {};
  }

  OpResult list(const Path& path, std::vector<Entry>& entries, internal::TimePoint deadline) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code == ERROR_DIRECTORY) return {Outcome::kNotDirectory, {}};
      return from_code(code);
    }
    OpResult result;
    for (unsigned count = 0;; ++count) {
      const std::wstring_view name = data.cFileName;
      if (name != L"." && name != L"..") {
        entries.push_back(Entry{std::wstring(name), data.dwFileAttributes});
      }
      // A directory that grows as fast as it is read: the deadline ends the listing too.
      if (count % 256 == 255 && std::chrono::steady_clock::now() >= deadline) break;
      if (!FindNextFileW(find, &data)) {
        const DWORD code = GetLastError();
        if (code != ERROR_NO_MORE_FILES) result = from_code(code);
        break;
      }
    }
    FindClose(find);
    // A listing that broke off because the directory went away: what it found is gone too.
    if (result.outcome == Outcome::kMissing) entries.clear();
    return result;
  }

  OpResult remove(const Path& path, const Entry&) { return dispose(path); }
  OpResult remove_dir(const Path& path, const Entry&) { return dispose(path); }

  static bool is_directory(const Entry& entry) {
    return (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  }
  static Path child(const Path& dir, const Entry& entry) {
    return dir.ends_with(L'\\') ? dir + entry.name : dir + L'\\' + entry.name;
  }
  static std::string display_name(const Entry& entry) { return to_utf8(entry.name); }

 private:
  OpResult dispose(const Path& path) {
    HANDLE handle =
        CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return from_code(GetLastError());
    const OpResult result = dispose(handle, path);
    // The entry goes when its last handle closes; a handle of another process that shares
    // deletion keeps its name in place until then.
    CloseHandle(handle);
    return result;
  }

  OpResult dispose(HANDLE handle, const Path& path) {
    if (!opened_itself(handle, path)) {
      return {Outcome::kFailed, std::string(texts::kResolvedLink)};
    }
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
      return from_code(GetLastError());
    }
    if (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) {
      // Deleting a read-only entry is refused. Zero times leave the times as they are.
      FILE_BASIC_INFO writable{};
      writable.FileAttributes = basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY;
      if (writable.FileAttributes == 0) writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
      if (!SetFileInformationByHandle(handle, FileBasicInfo, &writable, sizeof writable)) {
        return from_code(GetLastError());
      }
    }
    // POSIX semantics (Windows 10 1709 and later, NTFS) take the name away at once, even while
    // another process still holds the file open sharing deletion, so its folder can go next.
    FILE_DISPOSITION_INFO_EX posix{FILE_DISPOSITION_FLAG_DELETE |
                                   FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
    if (SetFileInformationByHandle(handle, kFileDispositionInfoEx, &posix, sizeof posix)) {
      return {};
    }
    DWORD code = GetLastError();
    if (code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED ||
        code == ERROR_INVALID_FUNCTION || code == ERROR_CALL_NOT_IMPLEMENTED) {
      FILE_DISPOSITION_INFO classic{TRUE};
      if (SetFileInformationByHandle(handle, FileDispositionInfo, &classic, sizeof classic)) {
        return {};
      }
      code = GetLastError();
    }
    return from_code(code);
  }

  // Whether the handle is the entry at `path` itself. Windows opens a link itself when asked to;
  // wine opens the target of a host symbolic link whatever the flags say (and deleting through
  // that handle deletes the target, outside the tree perhaps). The final path of the handle
  // then names the target, not the parent's final path followed by the entry's name.
  bool opened_itself(HANDLE handle, const Path& path) {
    const auto separator = path.find_last_of(L'\\');
    if (separator == Path::npos) return true;
    const auto own = final_path(handle);
    const auto parent = parent_final_path(path.substr(0, separator));
    if (!own || !parent) return true;  // nothing to compare with: trust the flag
    std::wstring expected = *parent;
    if (!expected.ends_with(L'\\')) expected += L'\\';
    expected += path.substr(separator + 1);
    return CompareStringOrdinal(own->data(), static_cast<int>(own->size()), expected.data(),
                                static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
  }

  // Siblings come one after another, so one cached parent serves most entries.
  std::optional<std::wstring> parent_final_path(Path parent) {
    if (parent.ends_with(L':')) parent += L'\\';  // "\\?\C:" would name the volume itself
    if (parent == cached_parent_) return cached_final_;
    cached_parent_ = parent;
    cached_final_.reset();
    HANDLE handle = CreateFileW(parent.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      cached_final_ = final_path(handle);
      CloseHandle(handle);
    }
    return cached_final_;
  }

  Path cached_parent_;
  std::optional<std::wstring> cached_final_;
};

}  // namespace

support::Status remove_tree(const std::string& path,
                            std::chrono::steady_clock::time_point deadline) {
  return remove_tree(path, RemovalLimit{.deadline = deadline});
}

support::Status remove_tree(const std::string& path, const RemovalLimit& limit) {
  std::wstring root = internal::long_path(path);
  // A trailing separator would end the walk's paths in an empty name ("C:\\" stays).
  while (root.size() > 1 && root.ends_with(L'\\') && !root.ends_with(L":\\")) root.pop_back();
  WinOps ops;
  return internal::remove_walk(ops, std::move(root), path, limit);
}

support::Status rename_dir(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING nothing at `to` is replaced.
  if (!MoveFileExW(internal::long_path(from).c_str(), internal::long_path(to).c_str(), 0)) {
    return support::fail(internal::os_error("rename", from, GetLastError()));
  }
  return {};
}

std::optional<std::string> read_link(const std::string&) { return std::nullopt; }

bool remove_file(const std::string& path) {
  if (DeleteFileW(internal::long_path(path).c_str())) return true;
  const DWORD code = GetLastError();
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

bool remove_empty_dir(const std::string& path) {
  if (RemoveDirectoryW(internal::long_path(path).c_str())) return true;
  const DWORD code = GetLastError();
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

}  // namespace vorrin::platform
