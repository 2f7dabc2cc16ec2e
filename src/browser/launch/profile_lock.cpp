#include "browser/launch/profile_lock.h"

#include <fmt/format.h>

#include <charconv>

#include "browser/launch/profile_sweep.h"
#include "browser/launch/texts.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/system.h"
#include "support/log.h"
#include "support/quote.h"

namespace vorrin::browser {

namespace internal {

std::optional<long> lock_pid(std::string_view lock) {
  // The host name may hold hyphens itself; the pid is what follows the last one.
  const auto dash = lock.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto digits = lock.substr(dash + 1);
  long pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

bool lock_is_live(std::string_view lock, const std::optional<std::string>& this_host,
                  platform::SocketProbe socket,
                  const std::function<bool(long)>& runs_with_profile) {
  const auto pid = lock_pid(lock);
  if (!pid) return false;  // not the browser's form: the browser replaces it
  if (this_host && lock.substr(0, lock.rfind('-')) != *this_host) return true;
  switch (socket) {
    case platform::SocketProbe::kAnswers:
      return true;
    case platform::SocketProbe::kNobody:
      return false;
    case platform::SocketProbe::kUnknown:
      break;
  }
  return runs_with_profile(*pid);
}

}  // namespace internal

support::Result<std::optional<platform::FileLock>> lock_profile(const std::string& profile_dir) {
  auto lock = platform::FileLock::try_take(platform::native_join(profile_dir, kRunLockFileName));
  if (!lock || !*lock) return lock;
  if (auto written = (*lock)->write(marker_text(platform::own_process())); !written) {
    return support::fail(written.error());
  }
  return lock;
}

std::optional<platform::ProcessStamp> lock_holder(const std::string& profile_dir) {
  // One byte more than a marker may be: a longer text is no marker.
  const auto text = platform::read_small_file(platform::native_join(profile_dir, kRunLockFileName),
                                              kLongestMarker + 1);
  if (!text) return std::nullopt;
  return marker_owner(*text);
}

namespace {

// Takes the run's lock, waiting while another run holds it. Polled: the wait ends the moment
// `ctx` does, and the lock goes to whichever waiter tries first after its holder dropped it.
support::Result<platform::FileLock> wait_for_lock(const support::ScopePtr& ctx,
                                                  const std::string& profile_dir) {
  std::optional<platform::ProcessStamp> told;  // the holder the last diagnostic named
  for (;;) {
    auto lock = lock_profile(profile_dir);
    if (!lock) return support::fail(lock.error());
    if (*lock) return std::move(**lock);
    // Right after a run took the lock the file still names the one before, which is gone, or
    // nothing yet: such a text names no holder.
    auto holder = lock_holder(profile_dir);
    if (holder && !platform::process_runs(*holder)) holder.reset();
    if (holder && holder != told) {
      support::log_error(
          fmt::format(texts::kWaitingForRun, support::quote(profile_dir), holder->pid));
      told = holder;
    }
    if (!ctx->sleep_for(kLockPoll)) {
      if (told) {
        support::log_error(
            fmt::format(texts::kStoppedWaitingForRun, support::quote(profile_dir), told->pid));
      } else {
        support::log_error(
            fmt::format(texts::kStoppedWaitingForUnknownRun, support::quote(profile_dir)));
      }
      return support::fail(support::scope_error(*ctx));
    }
  }
}

}  // namespace

bool profile_in_use(const std::string& profile_dir) {
  if (platform::kWindows) {
    return platform::held_open(platform::native_join(profile_dir, "lockfile"));
  }
  const auto lock = platform::read_link(platform::native_join(profile_dir, "SingletonLock"));
  if (!lock) return false;
  // The link's text rather than the link: a profile's path can be too long for a socket
  // address, the socket's own (in TMPDIR) is short.
  const std::string socket_link = platform::native_join(profile_dir, "SingletonSocket");
  const auto socket = platform::read_link(socket_link);
  const auto probe =
      socket ? platform::probe_local_socket(socket->starts_with('/') ? *socket : socket_link)
             : platform::SocketProbe::kUnknown;
  return internal::lock_is_live(*lock, platform::host_name(), probe, [&](long pid) {
    return platform::process_uses_profile(pid, profile_dir);
  });
}

support::Result<platform::FileLock> claim_kept_profile(const support::ScopePtr& ctx,
                                                       const std::string& profile_dir) {
  if (auto made = platform::make_private_dir(profile_dir); !made)
    return support::fail(made.error());
  // Before anything goes into it.
  const auto access = platform::folder_access(profile_dir);
  if (!access) return support::fail(access.error());
  if (!access->owned_by_user) {
    return support::fail(
        fmt::format(texts::kProfileNotOwned, support::quote(profile_dir), access->owner));
  }
  if (access->others_can_write) {
    return support::fail(
        fmt::format(texts::kProfileWritableByOthers, support::quote(profile_dir), access->mode));
  }
  // The run's own lock comes first: of runs started at once, only the one holding it looks
  // further, and the others touch nothing in the profile until they hold it in turn. A run drops
  // it only once its browser has exited, so a browser found on the profile then is not a run's.
  auto lock = wait_for_lock(ctx, profile_dir);
  if (!lock) return support::fail(lock.error());
  if (profile_in_use(profile_dir)) {
    return support::fail(fmt::format(texts::kProfileInUse, support::quote(profile_dir)));
  }
  return lock;
}

}  // namespace vorrin::browser
