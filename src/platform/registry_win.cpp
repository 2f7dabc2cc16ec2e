#include "platform/registry_win.h"

#include <vector>

namespace vorrin::platform::internal {
namespace {

std::optional<std::wstring> expand(const std::wstring& text) {
  std::wstring expanded(text.size() + 64, L'\0');
  for (;;) {
    const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), expanded.data(),
                                                   static_cast<DWORD>(expanded.size()));
    if (needed == 0) return std::nullopt;
    if (needed <= expanded.size()) {
      expanded.resize(needed - 1);  // the count includes the terminator
      return expanded;
    }
    expanded.resize(needed);
  }
}

}  // namespace

std::optional<std::wstring> registry_default_text(HKEY root, const std::wstring& key) {
  HKEY opened = nullptr;
  // The tool is a 64-bit program: this is the view a 64-bit Explorer reads, asked for by name so
  // that no redirection can apply.
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &opened) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::optional<std::wstring> text;
  DWORD type = 0;
  DWORD size = 0;
  // The value may change between the two calls; a second size mismatch gives up.
  for (int attempt = 0; attempt < 2 && !text; ++attempt) {
    if (RegQueryValueExW(opened, nullptr, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    if (type != REG_SZ && type != REG_EXPAND_SZ) break;
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    const LSTATUS status = RegQueryValueExW(opened, nullptr, nullptr, &type,
                                            reinterpret_cast<BYTE*>(buffer.data()), &got);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) break;
    // Stored text need not end in a terminator, or may hold several: up to the first.
    std::wstring value(buffer.data(), got / sizeof(wchar_t));
    if (const auto end = value.find(L'\0'); end != std::wstring::npos) value.resize(end);
    text = type == REG_EXPAND_SZ ? expand(value) : std::optional(std::move(value));
    if (!text) break;
  }
  RegCloseKey(opened);
  return text;
}

}  // namespace vorrin::platform::internal
