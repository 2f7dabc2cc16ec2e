#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace vorrin::platform
