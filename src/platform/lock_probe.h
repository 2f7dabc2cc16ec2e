#pragma once
// What it takes to tell whether another process holds a browser profile: this machine's name,
// whether a process runs (and with which profile), whether a file is held open by someone who
// shares it with nobody, whether anyone answers at a local socket; and a lock of the tool's own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/error.h"

namespace vorrin::platform {

// The machine's host name, as the system reports it; nothing if it cannot.
std::optional<std::string> host_name();

// True while the process with `pid` exists on this machine, also when it belongs to another user.
bool process_runs(long pid);

// True when `path` names a file that another handle holds open without sharing it for writing
// (on Windows, a refused open with no sharing). Always false on POSIX, whose locks are advisory.
bool held_open(const std::string& path);

// Whether a process accepts connections at the local (AF_UNIX) socket `path`: kAnswers, kNobody
// (no socket there, or nobody listens on it), or kUnknown where it cannot be asked (a path too
// long for a socket address, no access; always on Windows).
enum class SocketProbe { kAnswers, kNobody, kUnknown };
SocketProbe probe_local_socket(const std::string& path);

// Whether the process `pid` runs and was started with "--user-data-dir=" naming the folder
// `profile_dir` (compared after resolving links). A process whose command line cannot be read
// counts as such while it runs; on Windows, every running process does.
bool process_uses_profile(long pid, const std::string& profile_dir);

// An exclusive lock on a file, held for as long as the object lives (and released by the
// system when the process ends, however it ends). On POSIX an flock() on the file, which is
// created (0600) when missing and never followed through a link; on Windows LockFileEx() on a
// byte range far past the file's content. Either way the file's content stays readable by
// others while the lock is held: the holder writes who it is there.
class FileLock {
 public:
  // The lock; nothing when another process (or another FileLock here) holds it; an error
  // ("open PATH: reason") when the file cannot be opened or is no regular file. It does not
  // wait: a caller that waits polls, and so can stop whenever its own end comes.
  static support::Result<std::optional<FileLock>> try_take(const std::string& path);

  // Replaces the file's content with `text`, through the lock's own handle: a file written
  // beside it and renamed over it would be a new file, with a lock of its own.
  support::Status write(std::string_view text) const;

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  FileLock(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_;  // the descriptor, or the HANDLE on Windows; -1 once moved from
  std::string path_;      // for the errors
};

}  // namespace vorrin::platform
