#pragma once
// The run flow: the result path, the settings, which browser, the three nested scopes with the
// time limit, the launch, the transport, the takeover, the two steps on the page session, the
// outcome in the result file, and the browser's close.

#include <ostream>
#include <string>
#include <vector>

#include "driver/settings.h"

namespace vorrin::driver {

inline constexpr std::string_view kResultFileName = "vorrincode.txt";
// The CMake project's version.
inline constexpr std::string_view kVersion = VORRIN_TOOL_VERSION;

struct RunConfig {
  std::string url;
  std::string output_dir;
  // The opt-in settings (settings.h); unset, the run is the plain one.
  Settings settings = {};
};

// One run: checks first that the output directory takes new files (if not, the error goes where
// the run's would, and no browser starts), then writes the captured address or "Error: TEXT" to the
// result file, and the success line (or the failed error write) to `out`. Returns only after the
// browser is gone.
void run(const RunConfig& config, std::ostream& out);

// The whole tool: checks the argument count (the usage line and 1 when it is wrong), reads the
// settings from `env` (a bad one goes into the result file, and no browser starts), then runs
// and returns 0. "--help" and "--version" alone print the usage or the version and return 0.
int run_command_line(const std::vector<std::string>& args, std::ostream& out, const EnvLookup& env);

}  // namespace vorrin::driver
