#pragma once
// Whether a running browser holds a profile directory. A second browser started on such a profile
// hands its address to the first one and exits, so a run on it could only fail, and misleadingly.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorrin::browser {

// On Linux the browser keeps a link "SingletonLock" in its profile whose text is "HOST-PID"; on
// Windows it holds the file "lockfile" there open, shared for reading only. A lock left by a
// browser that is gone (killed, crashed) does not count: the browser itself takes such a profile.
bool profile_in_use(const std::string& profile_dir);

namespace internal {
// Whether the SingletonLock text `lock` names a browser that may still run: one on another host
// (which the browser itself refuses too), or one on this host (or with the host unknown) for
// which `runs` is true.
bool lock_is_live(std::string_view lock, const std::optional<std::string>& this_host,
                  const std::function<bool(long)>& runs);
}  // namespace internal

}  // namespace vorrin::browser
