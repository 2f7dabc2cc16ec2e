#include <windows.h>

#include "platform/exec_search.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/registry_win.h"
#include "platform/unicode_win.h"

namespace vorrin::platform {
namespace {

// Windows has no execute permission to test: any existing file that is not a directory counts,
// and PATHEXT decides which names are tried.
bool is_existing_file(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(internal::to_wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

support::Result<std::string> look_path(std::string_view name) {
  const SearchEnv env{
      .path = get_env("PATH").value_or(""),
      .pathext = get_env("PATHEXT").value_or(""),
      .is_executable = is_existing_file,
  };
  return look_path_windows(name, env);
}

std::optional<std::string> app_path(RegistryRoot root, std::string_view file) {
  const std::wstring key =
      LR"(Software\Microsoft\Windows\CurrentVersion\App Paths\)" + internal::to_wide(file);
  auto value = internal::registry_default_text(
      root == RegistryRoot::kCurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, key);
  if (!value) return std::nullopt;
  std::string path = internal::to_utf8(*value);
  // Installers write the path with or without quotes around it, as the shell takes either.
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') {
    path = path.substr(1, path.size() - 2);
  }
  if (!windows_is_abs(path)) return std::nullopt;
  return path;
}

}  // namespace vorrin::platform
