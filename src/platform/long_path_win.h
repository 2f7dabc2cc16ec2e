#pragma once
// Paths of any length for the wide Windows API. Windows only: include it from *_win.cpp files.

#include <string>
#include <string_view>

namespace vorrin::platform::internal {

// `utf8` as the wide API takes it beyond MAX_PATH (260 characters), whatever the process's
// manifest says: made absolute by the API's usual rules (GetFullPathNameW: "/" as "\", "." and
// "..", the current directory and drive) and then prefixed "\\?\" ("\\?\UNC\" for a share),
// which passes the name on unchanged. Device names ("\\.\", "NUL") and paths that already carry
// the prefix are left as they are.
std::wstring long_path(std::string_view utf8);

}  // namespace vorrin::platform::internal
