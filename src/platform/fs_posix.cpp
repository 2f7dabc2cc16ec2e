#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/path.h"

namespace vorrin::platform {
namespace {

support::Error os_error(std::string_view operation, const std::string& path, int error) {
  return support::Error(std::string(operation) + " " + path + ": " + std::strerror(error),
                        support::ErrorKind::kIo);
}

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

bool remove_tree(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  return !error && !std::filesystem::exists(path, error) && !error;
}

support::Status write_file(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return support::fail(os_error("open", path, errno));
  std::optional<support::Error> failure;
  while (!bytes.empty()) {
    const auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      failure = os_error("write", path, errno);
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // close() is not retried on EINTR: on Linux the descriptor is gone either way.
  if (::close(fd) != 0 && !failure) failure = os_error("close", path, errno);
  if (failure) return support::fail(std::move(*failure));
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
    return support::fail(
        support::Error("open " + path + ": not a regular file", support::ErrorKind::kIo));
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
