#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "platform/lock_probe.h"
#include "platform/system_error.h"

namespace vorrin::platform {
namespace {

// The path with every link resolved, or nothing when it does not exist.
std::optional<std::string> resolved(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string result(real);
  std::free(real);
  return result;
}

}  // namespace

std::optional<std::string> host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  return std::string(name);
}

bool process_runs(long pid) {
  if (pid <= 0) return false;
  // Signal 0 checks existence and rights only; EPERM means it exists under another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool held_open(const std::string&) { return false; }

SocketProbe probe_local_socket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return SocketProbe::kUnknown;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return SocketProbe::kUnknown;
  // A listening socket accepts at once (into its backlog), even when its owner is busy; one
  // that nobody listens on any more refuses. The connection is closed without a word, which
  // the browser takes as a client that gave up.
  int result = 0;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  const int error = errno;
  ::close(fd);
  if (result == 0) return SocketProbe::kAnswers;
  switch (error) {
    case ECONNREFUSED:
    case ENOENT:
    case ENOTSOCK:
    case ENOTDIR:
      return SocketProbe::kNobody;
    case EAGAIN:  // a full backlog: someone listens
      return SocketProbe::kAnswers;
    default:
      return SocketProbe::kUnknown;
  }
}

bool process_uses_profile(long pid, const std::string& profile_dir) {
  if (!process_runs(pid)) return false;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream in(proc + "/cmdline", std::ios::binary);
  std::string command_line{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.eof() && !in) return true;  // cannot be read: it may be the one
  const auto wanted = resolved(profile_dir);
  if (!wanted) return false;
  constexpr std::string_view kSwitch = "--user-data-dir=";
  for (std::size_t begin = 0; begin < command_line.size();) {
    auto end = command_line.find('\0', begin);
    if (end == std::string::npos) end = command_line.size();
    const std::string_view arg(command_line.data() + begin, end - begin);
    begin = end + 1;
    if (!arg.starts_with(kSwitch)) continue;
    std::string dir(arg.substr(kSwitch.size()));
    // A relative folder is the process's own current directory's.
    if (!dir.starts_with('/')) dir = proc + "/cwd/" + dir;
    if (resolved(dir) == wanted) return true;
  }
  return false;
}

support::Result<std::optional<FileLock>> FileLock::try_take(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return support::fail(internal::os_error("open", path, errno));
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    return support::fail(internal::os_error("open", path, error));
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    return support::fail(internal::os_error("open", path, texts::kNotRegularFile));
  }
  // flock() locks belong to the open file, not the process: a second open here conflicts too,
  // and the lock goes with the last descriptor of it, at the latest when the process ends.
  int result = 0;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return std::optional<FileLock>();
    return support::fail(internal::os_error("flock", path, error));
  }
  return std::optional<FileLock>(FileLock(fd, path));
}

support::Status FileLock::write(std::string_view text) const {
  const int fd = static_cast<int>(handle_);
  if (::ftruncate(fd, 0) != 0) return support::fail(internal::os_error("write", path_, errno));
  for (std::size_t done = 0; done < text.size();) {
    const auto written =
        ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return support::fail(internal::os_error("write", path_, errno));
    done += static_cast<std::size_t>(written);
  }
  return {};
}

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

FileLock::~FileLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace vorrin::platform
