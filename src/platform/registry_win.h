#pragma once
// Reading the Windows registry. Windows only: include it from *_win.cpp files and Windows tests.

#include <windows.h>

#include <optional>
#include <string>

namespace vorrin::platform::internal {

// The default value of `root`\`key` in the 64-bit view, when it is text (REG_SZ, or
// REG_EXPAND_SZ with its variables expanded); nothing when the key is missing or holds something
// else.
std::optional<std::wstring> registry_default_text(HKEY root, const std::wstring& key);

}  // namespace vorrin::platform::internal
