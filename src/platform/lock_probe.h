#pragma once
// What it takes to tell whether another process holds a browser profile: this machine's name,
// whether a process runs, and whether a file is held open by someone who shares it with nobody.

#include <optional>
#include <string>

namespace vorrin::platform {

// The machine's host name, as the system reports it; nothing if it cannot.
std::optional<std::string> host_name();

// True while the process with `pid` exists on this machine, also when it belongs to another user.
bool process_runs(long pid);

// True when `path` names a file that another handle holds open without sharing it for writing
// (on Windows, a refused open with no sharing). Always false on POSIX, whose locks are advisory.
bool held_open(const std::string& path);

}  // namespace vorrin::platform
