#pragma once
// File system and environment operations, with the operating system's own error texts.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace vorrin::platform {

// Creates a new, empty directory with a unique name ("PREFIX" and a random part) directly under
// the system's temporary directory, readable only by its owner on POSIX; returns its path.
support::Result<std::string> make_temp_dir(std::string_view prefix);

// Makes sure a directory is at `path`: an existing one is kept as it is; a missing one is created
// (the last component only), readable only by its owner on POSIX. Fails with "mkdir PATH:
// reason", also when something other than a directory is there. A link to a directory counts as
// the directory.
support::Status make_private_dir(const std::string& path);

// Who may change the folder at `path`, following links (what a link points to counts). On
// Windows, where access lists decide, every folder reads as the user's own and closed to others.
struct FolderAccess {
  bool owned_by_user = true;      // by the process's effective user
  bool others_can_write = false;  // its group, or everyone, may write to it
  unsigned mode = 0;              // the permission bits (POSIX)
  long owner = 0;                 // the owner's user id (POSIX)
};
// Fails with "stat PATH: reason".
support::Result<FolderAccess> folder_access(const std::string& path);

// Removes `path` and, when it is a directory, everything in it, in one walk that never follows a
// link, a junction or any other reparse point: a link is removed itself, never its target. What
// is not there (anymore) counts as removed; an entry that cannot be removed is left, the walk
// goes on with the rest, and the first failure is returned as "remove PATH: reason". The walk
// ends by `deadline` whatever the tree does meanwhile (grows, shrinks), then with "remove PATH:
// time limit reached" unless an earlier failure came first.
support::Status remove_tree(const std::string& path,
                            std::chrono::steady_clock::time_point deadline);

// How far a removal may go: by `deadline`, and where `steps_left` is set, for that many steps of
// its walk (a listing, or the removal of an entry or a folder, each takes one from the count, and
// the removals that share a counter share the count). The count serves the tests that cut a
// removal short at each of its steps.
struct RemovalLimit {
  std::chrono::steady_clock::time_point deadline;
  int* steps_left = nullptr;

  // Takes one step, or tells that the limit is reached.
  bool take_step() const {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (steps_left == nullptr) return true;
    if (*steps_left <= 0) return false;
    --*steps_left;
    return true;
  }
};
// remove_tree within `limit`; at a count of no steps left it ends as at its deadline.
support::Status remove_tree(const std::string& path, const RemovalLimit& limit);

// Renames the directory `from` to `to`, in the same directory; fails with "rename FROM: reason",
// also when something is at `to`.
support::Status rename_dir(const std::string& from, const std::string& to);

// The file at `path`, whole or its first `most` bytes, or nothing while it does not exist or
// cannot be read. For the small files of a browser's profile; it reads the whole file into memory.
std::optional<std::string> read_small_file(const std::string& path,
                                           std::size_t most = std::string::npos);

// The text of the symbolic link at `path`, or nothing when there is none. Always nothing on
// Windows, where the browser makes no links.
std::optional<std::string> read_link(const std::string& path);
// Removes the entry at `path` unless it is a directory (a link is removed itself), and the
// directory at `path` only while it is empty. True when it is gone.
bool remove_file(const std::string& path);
bool remove_empty_dir(const std::string& path);

// Whole-file write that replaces what is at `path` in one step: the bytes go to a new file in
// the same folder (a unique name, created exclusively, the owner's alone), are flushed to disk,
// and the new file is renamed over the path. A regular file of the user's that it replaces
// keeps its mode on POSIX; a link, a FIFO or any other entry there is replaced, never followed
// or opened, so the write never blocks on it; a folder there is a failure. On any failure the
// new file is removed and the path holds what it held before. The first failure wins; its text
// is "OP PATH: reason", OP one of "open", "write", "fsync" (on Windows "flush"), "close",
// "rename", PATH always `path` itself.
support::Status write_file(const std::string& path, std::string_view bytes);

// A file only its owner may read, written to in pieces and closed when it goes. For files that
// hold secrets: on POSIX the file gets mode 0600 even when it was there before, a symbolic link at
// the path is not followed, and anything but a regular file is refused; on Windows it is created
// or truncated like any file (a path in the user's own directory keeps it theirs).
class PrivateFile {
 public:
  // Creates the file, or empties the one that is there. Fails with "open PATH: reason".
  static support::Result<PrivateFile> create(const std::string& path);

  PrivateFile(PrivateFile&& other) noexcept;
  PrivateFile& operator=(PrivateFile&&) = delete;
  PrivateFile(const PrivateFile&) = delete;
  ~PrivateFile();

  // Writes every byte, unbuffered. Fails with "write PATH: reason".
  support::Status write(std::string_view bytes);

 private:
  PrivateFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_;  // the descriptor, or the HANDLE on Windows; -1 once moved from
  std::string path_;
};

// An environment variable's value, or nothing when it is unset.
std::optional<std::string> get_env(const char* name);

}  // namespace vorrin::platform
