#pragma once
// A directory with a program named `chromium` to put first on PATH: it records the arguments it
// got and its pid, then becomes the system's Chromium with --no-sandbox (which Chromium needs
// when run as root). /usr/bin/chromium and the binary it execs keep that pid.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/temp_dir.h"

namespace vorrin::testkit {

inline constexpr std::string_view kSystemChromium = "/usr/bin/chromium";

class ChromiumWrapper {
 public:
  ChromiumWrapper();

  // The directory that holds `chromium`.
  std::string bin_dir() const;
  // bin_dir() in front of this process's PATH.
  std::string path_with_wrapper() const;

  // What the browser was started with, one entry per argument, --no-sandbox not included;
  // empty if it never started.
  std::vector<std::string> arguments() const;
  // The value of the --user-data-dir= argument, empty if there was none.
  std::string profile_dir() const;
  // The browser's pid, once it has started.
  std::optional<long> pid() const;

 private:
  TempDir dir_;
};

// Live processes whose command line holds `text`.
std::vector<long> processes_with(std::string_view text);
// Waits until no live process has `text` in its command line, at most `limit`; returns those
// that are still there. Chromium's helper processes end on their own once the browser process
// is gone, a moment after it.
std::vector<long> wait_until_no_process_with(std::string_view text,
                                             std::chrono::milliseconds limit);

}  // namespace vorrin::testkit
