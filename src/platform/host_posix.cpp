#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>

#include "platform/fs.h"
#include "platform/host.h"
#include "platform/path.h"
#include "platform/system_error.h"

extern char** environ;

namespace vorrin::platform {

support::Status probe_new_file(const std::string& dir, std::string_view shown_as) {
  std::random_device device;
  std::mt19937_64 random(device());
  for (int attempt = 0;; ++attempt) {
    const std::string path = posix_join(
        dir, ".vorrincode-probe-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(path.c_str());
      return {};
    }
    // A name that happens to be taken is tried again with another; every other refusal stands.
    if (errno != EEXIST || attempt == 100) {
      return support::fail(internal::os_error("open", shown_as, errno));
    }
  }
}

std::vector<std::string> environment_names() {
  std::vector<std::string> names;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    names.emplace_back(text.substr(0, text.find('=')));
  }
  return names;
}

namespace {

// Field 22 of /proc/PID/stat: the start in clock ticks since the boot. The command name, field 2,
// is in parentheses and may itself hold blanks and parentheses, so the count starts after the
// last ')'.
std::string linux_start_time(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return {};
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::size_t at = close + 1;
  // Fields 3 to 21 come before it.
  for (int field = 3; field <= 22; ++field) {
    at = stat.find_first_not_of(' ', at);
    if (at == std::string::npos) return {};
    const auto end = stat.find(' ', at);
    if (field == 22) return stat.substr(at, end == std::string::npos ? end : end - at);
    if (end == std::string::npos) return {};
    at = end;
  }
  return {};
}

}  // namespace

ProcessStamp own_process() {
  const long pid = static_cast<long>(::getpid());
  return {.pid = pid, .started = linux_start_time(pid)};
}

bool process_runs(const ProcessStamp& process) {
  if (process.pid <= 0) return false;
  if (::kill(static_cast<pid_t>(process.pid), 0) != 0 && errno == ESRCH) return false;
  const auto started = linux_start_time(process.pid);
  // No /proc to ask: the id alone says it may run.
  if (started.empty()) return ::access("/proc/self/stat", R_OK) != 0;
  return started == process.started;
}

std::string temp_base() {
  auto base = get_env("TMPDIR").value_or("");
  if (base.empty()) base = "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

std::vector<std::string> own_dirs_named(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> found;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return found;
  const uid_t user = ::geteuid();
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (!name.starts_with(prefix)) continue;
    const std::string path = posix_join(dir, std::string(name));
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode) && info.st_uid == user) found.push_back(path);
  }
  ::closedir(listing);
  return found;
}

}  // namespace vorrin::platform
