/*
 * Supplies the POSIX search rules with the process's real PATH and an on-disk file test.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "platform/exec_search.h"
#include "platform/fs.h"

namespace vorrin::platform {

support::Result<std::string> look_path(std::string_view name) {
  SearchEnv env;
  env.path = get_env("PATH").value_or("");
  env.is_executable = [](const std::string& path) {
    // access() alone accepts directories, which have their search bit set.
    struct stat info;
    // stat follows links, so a link to an executable file passes and a dangling one fails; access
    // checks the real user id, not the effective one.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
  };
  return look_path_posix(name, env);
}

std::optional<std::string> app_path(RegistryRoot, std::string_view) { return std::nullopt; }

}  // namespace vorrin::platform
