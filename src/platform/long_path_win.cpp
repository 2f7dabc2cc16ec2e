/*
 * Resolves a path to its absolute form in a buffer that grows until the result fits, then picks
 * the prefix by how that result begins.
 */
#include "platform/long_path_win.h"

#include <windows.h>

#include "platform/unicode_win.h"

namespace vorrin::platform::internal {

std::wstring long_path(std::string_view utf8) {
  std::wstring wide = to_wide(utf8);
  if (wide.empty() || wide.starts_with(LR"(\\?\)") || wide.starts_with(LR"(\\.\)")) return wide;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    // A path that cannot be resolved goes back unprefixed; no error is reported here.
    if (length == 0) return wide;
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);  // too small: `length` counts the terminator
  }
  // Must precede the share test, since `\\.\NUL` also begins with two backslashes.
  if (full.starts_with(LR"(\\.\)")) return full;  // a device such as NUL
  // `\\srv\share\f` loses its two leading backslashes and becomes `\\?\UNC\srv\share\f`.
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return LR"(\\?\)" + full;
  return full;
}

}  // namespace vorrin::platform::internal
