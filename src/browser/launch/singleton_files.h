#pragma once
// Chromium on Linux keeps its singleton socket in a folder of its own under TMPDIR
// ("org.chromium.Chromium.XXXXXX", beside a SingletonCookie link) and links it from the profile
// as SingletonSocket, beside the profile's SingletonCookie. It removes that folder, and the
// profile's links before it, only at the very end of a clean exit: a browser terminated in the
// middle of its own exit (after the person closed its window) has removed the links but not yet
// the folder. So the folder is read from the links while the browser runs, and removed after its
// exit. Elsewhere there are no such links, and nothing here finds anything.

#include <mutex>
#include <optional>
#include <string>

namespace vorrin::browser {

namespace internal {
struct SingletonFiles {
  std::string socket;  // the socket's path, in `folder`
  std::string folder;
  std::string cookie;  // the text of both SingletonCookie links
};
// What the profile's links name; nothing unless both are there and in that form.
std::optional<SingletonFiles> find_singleton_files(const std::string& profile_dir);
// Removes the socket and the folder's cookie link, then the folder if that left it empty.
// Nothing else is touched, and nothing at all unless the folder's cookie link still reads
// `files.cookie` (the folder is still the one that browser made).
void remove_singleton_files(const SingletonFiles& files);
}  // namespace internal

// The singleton files of one browser on one profile. Thread-safe.
class BrowserSingleton {
 public:
  explicit BrowserSingleton(std::string profile_dir) : profile_dir_(std::move(profile_dir)) {}

  // Reads the links, once the browser listens (it makes them before).
  void remember();
  // After the browser with process id `pid` has exited: removes what remember() read; without
  // that (a browser that ended before its endpoint was read), what the links name, but only while
  // the profile's SingletonLock names `pid`. Links that name another browser (one that held the
  // profile when this one started and refused to share it) are that browser's, still in use.
  void remove_after_exit(long pid);

 private:
  const std::string profile_dir_;
  std::mutex mu_;
  std::optional<internal::SingletonFiles> files_;
};

}  // namespace vorrin::browser
