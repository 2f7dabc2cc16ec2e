#pragma once
// What the tool asks of the system about itself and its surroundings: whether a directory takes
// new files, the names in its environment, and which processes still run (by id and start time,
// since ids are reused).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace vorrin::platform {

// Creates a new file of a unique name in `dir` (never one that exists), and removes it again:
// fails with "open SHOWN_AS: reason" when the directory is missing, not a directory, not writable
// for this process or on a read-only file system (SHOWN_AS: the file the caller means to make).
support::Status probe_new_file(const std::string& dir, std::string_view shown_as);

// The names of every variable in the process's environment, in no particular order.
std::vector<std::string> environment_names();

// A process as the system knows it: its id and a text for its start time, which together name
// it even after the id has been given to another process.
struct ProcessStamp {
  long pid = 0;
  std::string started;
  friend bool operator==(const ProcessStamp&, const ProcessStamp&) = default;
};

// This process.
ProcessStamp own_process();
// True while the process runs; also when the system does not tell (it may run: nothing of it is
// to be touched).
bool process_runs(const ProcessStamp& process);

// The system's temporary directory, as make_temp_dir uses it, without a trailing separator.
std::string temp_base();
// The entries directly in `dir` whose names start with `prefix` and that are directories of this
// process's own user (on POSIX: real directories, never links, owned by the effective user).
std::vector<std::string> own_dirs_named(const std::string& dir, const std::string& prefix);

}  // namespace vorrin::platform
