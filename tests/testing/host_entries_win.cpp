/*
 * Makes the special entries on Windows, where the route depends on whether the program runs under
 * wine. There, a maker turns the Windows path into a host path, writes a small shell script beside
 * the entry, starts it with the host's shell and polls for a marker file that the script creates
 * at its end. On Windows proper the socket and FIFO makers return false, while symbolic links go
 * through the Windows API. Listing, read-only marking and held files use the Windows API in both
 * cases.
 */
#include <windows.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/fs.h"
#include "platform/unicode_win.h"
#include "testing/host_entries.h"

namespace vorrin::testkit {
namespace {

using platform::internal::to_utf8;
using platform::internal::to_wide;

// wine's own export: the host path behind a Windows path.
std::optional<std::string> unix_path(const std::string& path) {
  using Function = char*(__cdecl*)(const wchar_t*);
  // Looked up once and kept. On Windows proper the export does not exist, so the pointer is null
  // and callers get no host path.
  static const auto function = reinterpret_cast<Function>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (function == nullptr) return std::nullopt;
  char* name = function(to_wide(path).c_str());
  if (name == nullptr) return std::nullopt;
  std::string result(name);
  // wine allocates the name on the process heap and leaves it to the caller to free, so it is
  // copied into the string first.
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so each quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string(R"('\'')") : std::string(1, c);
  return quoted + "'";
}

bool exists(const std::string& path) {
  // The search returns the data of a link itself and does not need its target, so a dangling link
  // is found too.
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(to_wide(path).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

// wine starts a host program named by its Z: path but gives no handle for it: the command
// makes `made` last, and the wait is for that entry to show.
bool run_host_command(const std::string& command, const std::string& made) {
  const auto script = unix_path(made + ".sh");
  const auto marker = unix_path(made + ".done");
  if (!script || !marker) return false;
  // The && creates the marker only if the command succeeded. A failing command therefore shows up
  // as the timeout below, not as an immediate false.
  if (!platform::write_file(made + ".sh", command + " && : > " + shell_quote(*marker) + "\n")) {
    return false;
  }
  // CreateProcessW may write into its command line, so it needs a mutable string and not a
  // literal.
  std::wstring command_line = L"Z:\\bin\\sh " + to_wide(*script);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(L"Z:\\bin\\sh", command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &info)) {
    return false;
  }
  // Even after a successful start the handles can be null for a host program, hence the checks
  // before closing.
  if (info.hProcess) CloseHandle(info.hProcess);
  if (info.hThread) CloseHandle(info.hThread);
  // Polls every 20 ms for up to 30 seconds. The steady clock keeps the limit independent of
  // changes to the system time.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!exists(made + ".done")) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Both helper files go away again on success, so that they do not turn up among the entries a
  // test lists.
  DeleteFileW(to_wide(made + ".done").c_str());
  DeleteFileW(to_wide(made + ".sh").c_str());
  return true;
}

// Runs `program_and_args` with the host name of `path` as its last argument, in the folder of
// `path` and with the name alone: a socket's full host path can exceed what a socket address
// holds.
bool host_command_for(const std::string& path, const std::string& program_and_args) {
  if (!running_under_wine()) return false;
  const auto host = unix_path(path);
  if (!host) return false;
  // Splits the host path into folder and name: for /tmp/p/sock and mkfifo, the command is cd
  // '/tmp/p' && mkfifo 'sock'.
  const auto slash = host->rfind('/');
  return run_host_command("cd " + shell_quote(host->substr(0, slash)) + " && " + program_and_args +
                              " " + shell_quote(host->substr(slash + 1)),
                          path);
}

}  // namespace

bool running_under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

bool make_socket(const std::string& path) {
  // The name that host_command_for appends arrives as sys.argv[1]. Python exits right after the
  // bind, and the socket file stays behind.
  return host_command_for(
      path, "python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])'");
}

bool make_fifo(const std::string& path) { return host_command_for(path, "mkfifo"); }

bool make_symlink(const std::string& target, const std::string& link) {
  if (!running_under_wine()) {
    // Windows proper: needs developer mode or the privilege; the test skips without either.
    const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE |
                        ((GetFileAttributesW(to_wide(target).c_str()) & FILE_ATTRIBUTE_DIRECTORY)
                             ? SYMBOLIC_LINK_FLAG_DIRECTORY
                             : 0);
    return CreateSymbolicLinkW(to_wide(link).c_str(), to_wide(target).c_str(), flags) &&
           exists(link);
  }
  // A Windows target path becomes the host's; a relative one stays as it is.
  const bool absolute = target.size() > 2 && target[1] == ':';
  // Only a target with a drive, such as C:\a, is converted. The text of a relative one must
  // survive, because the link is resolved from its own folder.
  std::string host_target = target;
  if (absolute) {
    const auto converted = unix_path(target);
    if (!converted) return false;
    host_target = *converted;
  }
  // A relative target still has Windows separators, which the host would take as part of a name:
  // ..\a becomes ../a.
  for (auto& c : host_target) {
    if (c == '\\') c = '/';
  }
  return host_command_for(link, "ln -s " + shell_quote(host_target));
}

bool remove_host_tree(const std::string& path) {
  if (!running_under_wine()) return false;
  const auto host = unix_path(path);
  // The marker of the command goes beside the tree, which is gone by then.
  return host && run_host_command("rm -rf " + shell_quote(*host), path + "-removed");
}

bool entry_exists(const std::string& path) { return exists(path); }

std::vector<std::string> list_tree(const std::string& root) {
  std::vector<std::string> entries;
  // Folders still to be read, used as a stack. A folder enters entries before it is pushed here,
  // which puts it ahead of its content.
  std::vector<std::string> folders = {root};
  while (!folders.empty()) {
    const std::string folder = folders.back();
    folders.pop_back();
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(to_wide(folder + "\\*").c_str(), &data);
    // A folder that cannot be read adds nothing below it, but its own entry stays in the list.
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      const std::wstring_view name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      entries.push_back(folder + "\\" + to_utf8(name));
      // Directory links and junctions carry the reparse attribute. Skipping them keeps the walk
      // inside root and out of link cycles.
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        folders.push_back(entries.back());
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  return entries;
}

bool make_read_only(const std::string& path) {
  const std::wstring wide = to_wide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  // The failure value has all bits set and must not be written back as attributes. The OR keeps
  // the attributes the file already has.
  return attributes != INVALID_FILE_ATTRIBUTES &&
         SetFileAttributesW(wide.c_str(), attributes | FILE_ATTRIBUTE_READONLY);
}

struct HeldFile::State {
  HANDLE file = INVALID_HANDLE_VALUE;
};

HeldFile::HeldFile(const std::string& path) : state_(std::make_unique<State>()) {
  // Without delete sharing, other attempts to delete or rename the file fail while this handle is
  // open. OPEN_ALWAYS creates the file if it is missing.
  state_->file = CreateFileW(to_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
}

HeldFile::~HeldFile() {
  if (state_->file != INVALID_HANDLE_VALUE) CloseHandle(state_->file);
}

bool HeldFile::ok() const { return state_->file != INVALID_HANDLE_VALUE; }

// fd_ keeps its initial -1, which is what makes ok() false here.
ListeningSocket::ListeningSocket(const std::string&) {}
ListeningSocket::~ListeningSocket() = default;
void ListeningSocket::close() {}

}  // namespace vorrin::testkit
