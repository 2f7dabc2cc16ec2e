#pragma once
// File system and environment operations, with the operating system's own error texts.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace vorrin::platform {

// Creates a new, empty directory with a unique name ("PREFIX" and a random part) directly under
// the system's temporary directory, readable only by its owner on POSIX; returns its path.
support::Result<std::string> make_temp_dir(std::string_view prefix);

// Removes `path` and, when it is a directory, everything in it, in one walk that never follows a
// link, a junction or any other reparse point: a link is removed itself, never its target. What
// is not there (anymore) counts as removed; an entry that cannot be removed is left, the walk
// goes on with the rest, and the first failure is returned as "remove PATH: reason". The walk
// ends by `deadline` whatever the tree does meanwhile (grows, shrinks), then with "remove PATH:
// time limit reached" unless an earlier failure came first.
support::Status remove_tree(const std::string& path,
                            std::chrono::steady_clock::time_point deadline);

// The text of the symbolic link at `path`, or nothing when there is none. Always nothing on
// Windows, where the browser makes no links.
std::optional<std::string> read_link(const std::string& path);
// Removes the entry at `path` unless it is a directory (a link is removed itself), and the
// directory at `path` only while it is empty. True when it is gone.
bool remove_file(const std::string& path);
bool remove_empty_dir(const std::string& path);

// Whole-file write: open for writing (create with mode 0644, or truncate), write every byte,
// close. The first failure wins; its text is "open PATH: reason", "write PATH: reason" or
// "close PATH: reason".
support::Status write_file(const std::string& path, std::string_view bytes);

// An environment variable's value, or nothing when it is unset.
std::optional<std::string> get_env(const char* name);

}  // namespace vorrin::platform
