#pragma once
// Lexical path rules, both systems' as pure functions (testable anywhere); the driver uses the
// native ones. Nothing here looks at the disk.

#include <string>
#include <string_view>

namespace vorrin::platform {

// Windows rules: "/" becomes "\", runs of separators shrink to one (a UNC path keeps its two
// leading ones), "." elements drop, "x\.." pairs drop, ".." right after the root drops, no
// trailing separator remains, and the volume ("C:", "\\host\share") is kept as it is. An empty
// result is ".".
std::string windows_clean(std::string_view path);
// Joins dir and name: an empty dir gives name alone; after "\", "/" or a bare drive ("D:") the name
// follows directly; otherwise one "\" goes between. The result is cleaned.
std::string windows_join(std::string_view dir, std::string_view name);
// Whether the path names the same place from any current directory: "C:\x" and "\\host\share"
// are absolute, "C:x" and "\x" are not.
bool windows_is_abs(std::string_view path);

// POSIX rules: the same cleaning with "/" as the only separator and no volume.
std::string posix_clean(std::string_view path);
std::string posix_join(std::string_view dir, std::string_view name);

// The rules of the system this build runs on.
std::string native_join(std::string_view dir, std::string_view name);

}  // namespace vorrin::platform
