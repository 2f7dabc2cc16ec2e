#pragma once
// UTF-8, the tool's text everywhere, to and from UTF-16, the text of the wide Windows API.
// Windows only: include it from *_win.cpp files.

#include <string>
#include <string_view>

namespace vorrin::platform::internal {

// Invalid UTF-8 sequences become U+FFFD.
std::wstring to_wide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view wide);

}  // namespace vorrin::platform::internal
