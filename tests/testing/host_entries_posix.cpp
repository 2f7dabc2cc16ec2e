/*
 * Makes the special file system entries for the removal tests directly through POSIX calls, and
 * keeps files and sockets open through owned descriptors. Failures come back as false or as a
 * descriptor of -1, which ok() reports, so a test can tell that its setup did not work.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "testing/host_entries.h"

namespace vorrin::testkit {

bool running_under_wine() { return false; }

bool make_socket(const std::string& path) {
  sockaddr_un address{};
  // The path must leave room for its terminating NUL: with the 108-byte sun_path of Linux, 107
  // bytes is the longest that fits.
  if (path.size() >= sizeof address.sun_path) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Closed at once: the socket file stays, as a killed browser's does.
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

bool make_fifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

bool make_symlink(const std::string& target, const std::string& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool remove_host_tree(const std::string&) { return false; }

bool entry_exists(const std::string& path) {
  struct stat info {};
  // lstat looks at the link itself, so a link whose target is missing still counts as existing.
  return ::lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> list_tree(const std::string& root) {
  std::vector<std::string> entries;
  std::error_code error;
  // With the error code, a root that cannot be opened gives an empty list instead of an exception.
  // By default the iterator lists directory links without entering them.
  for (const auto& item : std::filesystem::recursive_directory_iterator(root, error)) {
    entries.push_back(item.path().string());
  }
  return entries;
}

bool make_read_only(const std::string& path) { return ::chmod(path.c_str(), 0444) == 0; }

struct HeldFile::State {
  int fd = -1;
};

HeldFile::HeldFile(const std::string& path) : state_(std::make_unique<State>()) {
  state_->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

HeldFile::~HeldFile() {
  if (state_->fd >= 0) ::close(state_->fd);
}

bool HeldFile::ok() const { return state_->fd >= 0; }

ListeningSocket::ListeningSocket(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, 8) != 0) {
    // Resets fd_ to -1, so ok() is false when bind or listen failed.
    close();
  }
}

ListeningSocket::~ListeningSocket() { close(); }

void ListeningSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second close(), such as the destructor's, do nothing.
  fd_ = -1;
}

}  // namespace vorrin::testkit
