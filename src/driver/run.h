#pragma once
// The run flow: the result path, the launch settings, the three nested scopes with the time
// limit, the step list on the page session, the outcome in the result file, and the releases.

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "browser/launch_settings.h"

namespace vorrin::driver {

inline constexpr std::chrono::seconds kTimeLimit{180};
inline constexpr std::string_view kResultFileName = "vorrincode.txt";

struct RunConfig {
  std::string url;
  std::string output_dir;
  browser::LaunchSettings settings;
  std::chrono::nanoseconds time_limit = kTimeLimit;
};

// The default launch settings with a visible, maximized window.
browser::LaunchSettings driver_launch_settings();

// One run: writes the captured address or "Error: TEXT" to the result file, and the success line
// (or the failed error write) to `out`. Returns only after the browser is gone.
void run(const RunConfig& config, std::ostream& out);

// The whole tool: checks the argument count (the usage line and 1 when it is wrong), then runs
// with the driver's settings and time limit and returns 0.
int run_command_line(const std::vector<std::string>& args, std::ostream& out);

}  // namespace vorrin::driver
