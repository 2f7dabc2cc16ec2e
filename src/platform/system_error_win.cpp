#include <fmt/core.h>
#include <windows.h>

#include "platform/system_error.h"
#include "platform/unicode_win.h"

namespace vorrin::platform::internal {
namespace {

DWORD format_message(DWORD code, DWORD language, wchar_t* buffer, DWORD size) {
  // Without IGNORE_INSERTS a message holding "%1" would read arguments that are not there.
  return FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                        language, buffer, size, nullptr);
}

}  // namespace

std::string system_message(SystemCode code) {
  wchar_t buffer[512];
  constexpr DWORD kSize = sizeof buffer / sizeof buffer[0];
  // English first, so that the texts in result files read the same on every installation; a
  // system without the English resources gives its own language.
  DWORD length = format_message(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer, kSize);
  if (length == 0) length = format_message(code, 0, buffer, kSize);
  if (length == 0) return fmt::format(texts::kUnknownSystemError, code);
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  if (!text.empty() && text.back() == L'.') text.remove_suffix(1);
  return to_utf8(text);
}

}  // namespace vorrin::platform::internal
