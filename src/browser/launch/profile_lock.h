#pragma once
// Whether a kept profile directory is free for a run: one run of this tool at a time holds it
// (a lock of its own in the profile, for the whole run), and no running browser holds it. A
// second browser started on a profile in use hands its address to the first one and exits, so a
// run on it could only fail, and misleadingly.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "platform/lock_probe.h"
#include "support/error.h"
#include "support/scope.h"

namespace vorrin::browser {

// The file in a kept profile that the tool's run holds locked from before it looks at the
// profile until its browser has exited. Its holder writes its process there (as the temporary
// profile's marker names its run) once it has the lock.
inline constexpr std::string_view kRunLockFileName = "vorrincode.lock";

// How often a run that waits for another one's lock tries to take it.
inline constexpr std::chrono::milliseconds kLockPoll{100};

// Makes the kept profile `profile_dir` ready for a run, right before its browser starts: creates
// it when missing (its last component only), refuses a folder that another user owns or that
// others may write to (theirs to read: the cookies, and the basic password store's key is fixed;
// or to swap), then takes the run's lock and refuses a profile that a running browser holds.
// While another run of this tool holds the lock, waits for it under `ctx` (saying for which
// run, and again whenever another run takes it first); the end of `ctx` ends the wait with its
// error, and a diagnostic that names the run waited for. The lock is the run's until it is
// dropped, after the browser has exited.
support::Result<platform::FileLock> claim_kept_profile(const support::ScopePtr& ctx,
                                                       const std::string& profile_dir);

// Takes the run's lock in `profile_dir` and writes this process into it: nothing when another
// run holds it; an error when the file cannot be opened or written.
support::Result<std::optional<platform::FileLock>> lock_profile(const std::string& profile_dir);

// The run that holds the lock in `profile_dir`, as it wrote there: nothing when the file does not
// name a process (none there, or the holder has not written yet).
std::optional<platform::ProcessStamp> lock_holder(const std::string& profile_dir);

// On Linux the browser keeps a link "SingletonLock" in its profile whose text is "HOST-PID", and
// listens at a local socket linked from there as "SingletonSocket"; on Windows it holds the file
// "lockfile" there open, shared for reading only. A lock left by a browser that is gone
// (killed, crashed), even one whose pid now belongs to some other process, does not count: the
// browser itself takes such a profile over.
bool profile_in_use(const std::string& profile_dir);

namespace internal {
// The pid in a SingletonLock text, or nothing when the text is not in the browser's form.
std::optional<long> lock_pid(std::string_view lock);
// Whether the SingletonLock text `lock` names a browser that may still run: one on another host
// (which the browser itself refuses too); on this host (or with the host unknown) one that
// answers at the profile's socket, or, where `socket` cannot tell, one for which
// `runs_with_profile` is true.
bool lock_is_live(std::string_view lock, const std::optional<std::string>& this_host,
                  platform::SocketProbe socket, const std::function<bool(long)>& runs_with_profile);
}  // namespace internal

}  // namespace vorrin::browser
