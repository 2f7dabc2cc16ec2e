#include "browser/profile_lock.h"

#include <charconv>

#include "platform/fs.h"
#include "platform/lock_probe.h"
#include "platform/path.h"
#include "platform/system.h"

namespace vorrin::browser {

namespace internal {

bool lock_is_live(std::string_view lock, const std::optional<std::string>& this_host,
                  const std::function<bool(long)>& runs) {
  // The host name may hold hyphens itself; the pid is what follows the last one.
  const auto dash = lock.rfind('-');
  if (dash == std::string_view::npos) return false;
  const auto host = lock.substr(0, dash);
  const auto digits = lock.substr(dash + 1);
  long pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || pid <= 0) {
    return false;  // not the browser's form: the browser replaces it
  }
  if (this_host && host != *this_host) return true;
  return runs(pid);
}

}  // namespace internal

bool profile_in_use(const std::string& profile_dir) {
  if (platform::kWindows) {
    return platform::held_open(platform::native_join(profile_dir, "lockfile"));
  }
  const auto lock = platform::read_link(platform::native_join(profile_dir, "SingletonLock"));
  if (!lock) return false;
  return internal::lock_is_live(*lock, platform::host_name(), platform::process_runs);
}

}  // namespace vorrin::browser
