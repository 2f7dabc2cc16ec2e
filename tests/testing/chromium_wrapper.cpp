/*
 * Puts a shell script in front of the real browser and reads back what the script wrote down. The
 * constructor writes the script; each run of it leaves an args file and a pid file in the
 * temporary directory, then replaces itself with the browser. The accessors read those files
 * afresh on each call, so their answers change once the browser has been started. The free
 * functions look for processes through /proc instead and need no wrapper object.
 */
#include "testing/chromium_wrapper.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace vorrin::testkit {
namespace fs = std::filesystem;

ChromiumWrapper::ChromiumWrapper() {
  fs::create_directory(dir_.path() / "bin");
  const auto script = dir_.path() / "bin" / "chromium";
  // The pid file is written before the exec, so it exists by the time the browser can
  // fetch a page.
  std::ofstream(script) << "#!/bin/sh\n"
                        << "printf '%s\\n' \"$@\" > '" << (dir_.path() / "args").string() << "'\n"
                        << "echo $$ > '" << (dir_.path() / "pid").string() << "'\n"
                        << "exec " << kSystemChromium << " --no-sandbox \"$@\"\n";
  // The stream above was a temporary, so the script is already closed and complete here. Without
  // the execute permission a PATH search could not run it.
  fs::permissions(script, fs::perms::owner_all);
}

std::string ChromiumWrapper::bin_dir() const { return (dir_.path() / "bin").string(); }

// The wrapper directory comes first so that it wins the search; the script execs the browser by
// absolute path and so cannot find itself again.
std::string ChromiumWrapper::path_with_wrapper() const {
  const char* path = std::getenv("PATH");
  return bin_dir() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

// The script prints one argument per line, so an argument that itself contains a line feed would
// come back as several entries.
std::vector<std::string> ChromiumWrapper::arguments() const {
  std::vector<std::string> args;
  std::istringstream in(read_file(dir_.path() / "args"));
  for (std::string line; std::getline(in, line);) args.push_back(line);
  return args;
}

std::string ChromiumWrapper::profile_dir() const {
  constexpr std::string_view kPrefix = "--user-data-dir=";
  for (const auto& arg : arguments()) {
    if (arg.starts_with(kPrefix)) return arg.substr(kPrefix.size());
  }
  return {};
}

std::optional<long> ChromiumWrapper::pid() const {
  const auto text = read_file(dir_.path() / "pid");
  if (text.empty()) return std::nullopt;
  return std::stol(text);
}

std::vector<long> processes_with(std::string_view text) {
  std::vector<long> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    // Only the all-digit names in /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A zombie's cmdline reads empty, so only processes that still run can match.
    const auto cmdline = read_file(entry.path() / "cmdline");
    if (cmdline.find(text) != std::string::npos) found.push_back(std::stol(name));
  }
  return found;
}

std::vector<long> wait_until_no_process_with(std::string_view text,
                                             std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = processes_with(text);
    // The scan comes before the time check, so even a zero limit gets one full look.
    if (left.empty() || std::chrono::steady_clock::now() >= deadline) return left;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace vorrin::testkit
