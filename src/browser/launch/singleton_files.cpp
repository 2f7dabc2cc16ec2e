/*
 * Carries the paths of the browser's socket folder from the time its links exist to the time after
 * its exit. remember() stores them under the mutex; remove_after_exit() takes that copy, or reads
 * the links afresh, and hands it to the removal, which checks the cookie first.
 */
#include "browser/launch/singleton_files.h"

#include "browser/launch/profile_lock.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace vorrin::browser {
namespace internal {

std::optional<SingletonFiles> find_singleton_files(const std::string& profile_dir) {
  const auto socket = platform::read_link(platform::native_join(profile_dir, "SingletonSocket"));
  const auto cookie = platform::read_link(platform::native_join(profile_dir, "SingletonCookie"));
  if (!socket || !cookie) return std::nullopt;
  const auto slash = socket->rfind('/');
  // The leading slash is tested first, so rfind found one; slash == 0 would leave an empty folder
  // name. "/tmp/x/SingletonSocket" passes with slash 6 and gives the folder "/tmp/x".
  if (!socket->starts_with('/') || slash == 0 || socket->substr(slash + 1) != "SingletonSocket") {
    return std::nullopt;
  }
  return SingletonFiles{.socket = *socket, .folder = socket->substr(0, slash), .cookie = *cookie};
}

void remove_singleton_files(const SingletonFiles& files) {
  const std::string folder_cookie = files.folder + "/SingletonCookie";
  // A link that cannot be read compares unequal to the text, so a folder already gone also ends
  // here.
  if (platform::read_link(folder_cookie) != files.cookie) return;
  // The cookie link goes after the socket, so a removal cut short between them can still pass the
  // check above when repeated.
  platform::remove_file(files.socket);
  platform::remove_file(folder_cookie);
  platform::remove_empty_dir(files.folder);
}

}  // namespace internal

void BrowserSingleton::remember() {
  // Read before locking, so the mutex is not held during file access. A failed read clears what
  // was stored earlier.
  auto files = internal::find_singleton_files(profile_dir_);
  std::lock_guard lock(mu_);
  files_ = std::move(files);
}

void BrowserSingleton::remove_after_exit(long pid) {
  std::optional<internal::SingletonFiles> files;
  {
    std::lock_guard lock(mu_);
    files = files_;
  }
  if (!files) {
    const auto lock = platform::read_link(platform::native_join(profile_dir_, "SingletonLock"));
    if (lock && internal::lock_pid(*lock) == pid)
      files = internal::find_singleton_files(profile_dir_);
  }
  if (files) internal::remove_singleton_files(*files);
}

}  // namespace vorrin::browser
