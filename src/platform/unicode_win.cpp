/*
 * Converts between UTF-8 and UTF-16 by calling the same Windows function twice: first to measure,
 * then to fill a string of that size.
 */
#include "platform/unicode_win.h"

#include <windows.h>

#include <climits>

namespace vorrin::platform::internal {

std::wstring to_wide(std::string_view utf8) {
  // The API takes int lengths and fails on zero, so such input yields an empty string.
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  const int size = static_cast<int>(utf8.size());
  const int count = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), count);
  return wide;
}

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty() || wide.size() > INT_MAX) return {};
  const int size = static_cast<int>(wide.size());
  // An explicit length means no terminator is counted: one unit, U+00E9, gives 2.
  const int count =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(count), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), count, nullptr, nullptr);
  return utf8;
}

}  // namespace vorrin::platform::internal
