#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/lock_probe.h"

namespace vorrin::platform {

std::optional<std::string> host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  return std::string(name);
}

bool process_runs(long pid) {
  if (pid <= 0) return false;
  // Signal 0 checks existence and rights only; EPERM means it exists under another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool held_open(const std::string&) { return false; }

}  // namespace vorrin::platform
