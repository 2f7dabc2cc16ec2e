#pragma once
// The executable search: a bare name is looked up in PATH's directories (on Windows with
// PATHEXT's extensions), a name with a directory part is tested directly. A match found only in
// the current directory or through a relative PATH entry does not count.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace vorrin::platform {

struct SearchEnv {
  std::string path;     // PATH's value
  std::string pathext;  // PATHEXT's value; used by the Windows rules only
  // Whether the path names an existing executable file (on Windows: an existing file).
  std::function<bool(const std::string&)> is_executable;
};

// Not-found texts: exec: "NAME": executable file not found in $PATH (or %PATH% on Windows).
support::Result<std::string> look_path_posix(std::string_view name, const SearchEnv& env);
support::Result<std::string> look_path_windows(std::string_view name, const SearchEnv& env);

// The native rules over the real environment and disk.
support::Result<std::string> look_path(std::string_view name);

// The two places of the Windows registry's App Paths, where the Run dialog finds programs by
// name: the user's own entries win over the machine's.
enum class RegistryRoot { kCurrentUser, kLocalMachine };

// The program that ROOT\Software\Microsoft\Windows\CurrentVersion\App Paths\FILE names in its
// default value, unquoted, with environment variables expanded where the value asks for that.
// Nothing when there is no such entry, its value is no text, or names no absolute path; always
// nothing on POSIX. Whether the file exists is left to the caller.
std::optional<std::string> app_path(RegistryRoot root, std::string_view file);

}  // namespace vorrin::platform
