#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/remove_walk.h"
#include "platform/system_error.h"

namespace vorrin::platform {
namespace {

using internal::OpResult;
using internal::os_error;
using internal::Outcome;

OpResult failed(int error) { return {Outcome::kFailed, internal::system_message(error)}; }

// The walk's operations by path. Nothing here follows a link: lstat, unlink and rmdir act on the
// link itself, and a directory is opened with O_NOFOLLOW, so a link that took a directory's
// place after its listing is refused (ELOOP) and then removed as the link it is.
struct PosixOps {
  using Path = std::string;
  struct Entry {
    std::string name;
    bool directory = false;
  };
  static constexpr char kSeparator = '/';

  OpResult probe(const Path& path, Entry& entry) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      return errno == ENOENT ? OpResult{Outcome::kMissing, {}} : failed(errno);
    }
    entry.directory = S_ISDIR(info.st_mode);
    return {};
  }

  OpResult list(const Path& path, std::vector<Entry>& entries, internal::TimePoint deadline) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return {Outcome::kMissing, {}};
      if (errno == ENOTDIR || errno == ELOOP) return {Outcome::kNotDirectory, {}};
      return failed(errno);
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      const int error = errno;
      ::close(fd);
      return failed(error);
    }
    OpResult result;
    // A directory that grows as fast as it is read would keep readdir going: the deadline ends
    // the listing too, and the walk stops at its next step.
    for (unsigned count = 0;; ++count) {
      if (count % 256 == 255 && std::chrono::steady_clock::now() >= deadline) break;
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) result = failed(errno);
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      bool directory = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat info {};
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
          directory = S_ISDIR(info.st_mode);
        } else if (errno == ENOENT) {
          continue;  // gone since readdir saw it
        }
      }
      entries.push_back(Entry{std::string(name), directory});
    }
    ::closedir(dir);
    return result;
  }

  OpResult remove(const Path& path, const Entry&) {
    if (::unlink(path.c_str()) == 0) return {};
    return errno == ENOENT ? OpResult{Outcome::kMissing, {}} : failed(errno);
  }

  OpResult remove_dir(const Path& path, const Entry&) {
    if (::rmdir(path.c_str()) == 0) return {};
    switch (errno) {
      case ENOENT:
        return {Outcome::kMissing, {}};
      case ENOTEMPTY:
      case EEXIST:
        return {Outcome::kNotEmpty, internal::system_message(errno)};
      case ENOTDIR:
        return {Outcome::kNotDirectory, {}};
      default:
        return failed(errno);
    }
  }

  static bool is_directory(const Entry& entry) { return entry.directory; }
  static Path child(const Path& dir, const Entry& entry) { return dir + '/' + entry.name; }
  static std::string display_name(const Entry& entry) { return entry.name; }
};

}  // namespace

support::Result<std::string> make_temp_dir(std::string_view prefix) {
  auto base = get_env("TMPDIR").value_or("");
  if (base.empty()) base = "/tmp";
  // mkdtemp replaces the trailing X's with random characters and creates the directory with
  // mode 0700, failing rather than reusing a name that exists.
  const auto pattern = posix_join(base, std::string(prefix) + "XXXXXX");
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) return support::fail(os_error("mkdtemp", pattern, errno));
  return std::string(name.data());
}

support::Status make_private_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  int error = errno;
  if (error == EEXIST) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    error = ENOTDIR;
  }
  return support::fail(os_error("mkdir", path, error));
}

support::Result<FolderAccess> folder_access(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return support::fail(os_error("stat", path, errno));
  return FolderAccess{.owned_by_user = info.st_uid == ::geteuid(),
                      .others_can_write = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0,
                      .mode = static_cast<unsigned>(info.st_mode & 07777),
                      .owner = static_cast<long>(info.st_uid)};
}

support::Status remove_tree(const std::string& path,
                            std::chrono::steady_clock::time_point deadline) {
  return remove_tree(path, RemovalLimit{.deadline = deadline});
}

support::Status remove_tree(const std::string& path, const RemovalLimit& limit) {
  PosixOps ops;
  return internal::remove_walk(ops, path, path, limit);
}

support::Status rename_dir(const std::string& from, const std::string& to) {
  // rename(2) would replace an empty directory at `to`: a look first, and a race with one made
  // meanwhile replaces only an empty one.
  struct stat existing {};
  if (::lstat(to.c_str(), &existing) == 0) return support::fail(os_error("rename", from, EEXIST));
  if (::rename(from.c_str(), to.c_str()) != 0)
    return support::fail(os_error("rename", from, errno));
  return {};
}

std::optional<std::string> read_link(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const auto length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);  // possibly cut short: read again with more room
  }
}

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

bool remove_empty_dir(const std::string& path) {
  return ::rmdir(path.c_str()) == 0 || errno == ENOENT;
}

support::Status write_file(const std::string& path, std::string_view bytes) {
  // Whatever is at the path is looked at, never opened: a FIFO would block the open, a link
  // would lead the bytes elsewhere, another user's file would stay readable to them.
  struct stat existing {};
  mode_t mode = 0600;  // a result can hold a sign-in's code or assertion
  if (::lstat(path.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) return support::fail(os_error("open", path, EISDIR));
    // The user's own file keeps the mode they gave it; anything else is replaced by a new file
    // of the user's alone.
    if (S_ISREG(existing.st_mode) && existing.st_uid == ::geteuid()) {
      mode = existing.st_mode & 07777;
    }
  }

  // The bytes go to a new file beside the path (mkostemp: O_CREAT|O_EXCL, mode 0600), which
  // then replaces what is there in one rename: a reader sees the old content or the new,
  // never a part, and a failure leaves the path as it was.
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = (slash == std::string::npos ? std::string() : dir) + "." + name + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return support::fail(os_error("open", path, errno));

  std::optional<support::Error> failure;
  if (mode != 0600 && ::fchmod(fd, mode) != 0) failure = os_error("open", path, errno);
  while (!failure && !bytes.empty()) {
    const auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      failure = os_error("write", path, errno);
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // Flushed before the rename, so that a crash right after it cannot leave an empty file.
  if (!failure && ::fsync(fd) != 0) failure = os_error("fsync", path, errno);
  // close() is not retried on EINTR: on Linux the descriptor is gone either way.
  if (::close(fd) != 0 && !failure) failure = os_error("close", path, errno);
  if (!failure && ::rename(temp.c_str(), path.c_str()) != 0) {
    failure = os_error("rename", path, errno);
  }
  if (failure) {
    ::unlink(temp.c_str());
    return support::fail(std::move(*failure));
  }
  // The rename itself reaches the disk with the directory; a failure here changes nothing of
  // what the path now holds.
  if (const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

support::Result<PrivateFile> PrivateFile::create(const std::string& path) {
  // Not truncated on open: whatever is at the path is checked first. O_NONBLOCK keeps a FIFO from
  // blocking the open; it means nothing for a regular file.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return support::fail(os_error("open", path, errno));
  struct stat status {};
  int error = 0;
  if (::fstat(fd, &status) != 0) {
    error = errno;
  } else if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    return support::fail(os_error("open", path, texts::kNotRegularFile));
  } else if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, 0) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::close(fd);
    return support::fail(os_error("open", path, error));
  }
  return PrivateFile(fd, path);
}

PrivateFile::PrivateFile(PrivateFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

PrivateFile::~PrivateFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

support::Status PrivateFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto written = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return support::fail(os_error("write", path_, errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace vorrin::platform
