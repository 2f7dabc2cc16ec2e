#include <windows.h>

#include "platform/exec_search.h"
#include "platform/fs.h"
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

}  // namespace vorrin::platform
