#pragma once
// The tool's opt-in settings: VORRINCODE_* environment variables, read and checked here and
// nowhere else. With none of them set, a run is exactly the plain two-argument run.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/address/callback_address.h"
#include "browser/launch/launch_record.h"
#include "support/error.h"

namespace vorrin::driver {

inline constexpr std::chrono::seconds kTimeLimit{180};
inline constexpr std::chrono::seconds kLongestTimeLimit{86400};

inline constexpr const char* kCallbackVariable = "VORRINCODE_CALLBACK";
inline constexpr const char* kTimeLimitVariable = "VORRINCODE_TIME_LIMIT";
inline constexpr const char* kBrowserVariable = "VORRINCODE_BROWSER";
inline constexpr const char* kProtocolLogVariable = "VORRINCODE_PROTOCOL_LOG";
inline constexpr const char* kProfileVariable = "VORRINCODE_PROFILE";
inline constexpr const char* kTransportVariable = "VORRINCODE_TRANSPORT";
inline constexpr const char* kWindowVariable = "VORRINCODE_WINDOW";
inline constexpr const char* kExtensionsVariable = "VORRINCODE_EXTENSIONS";
// Every setting; another VORRINCODE_* variable in the environment is a mistake worth a word.
inline constexpr std::string_view kSettingPrefix = "VORRINCODE_";
inline constexpr const char* kSettingVariables[] = {
    kCallbackVariable, kTimeLimitVariable, kBrowserVariable, kProtocolLogVariable,
    kProfileVariable,  kTransportVariable, kWindowVariable,  kExtensionsVariable,
};

using browser::Transport;
using browser::Window;

// The one record of the opt-in settings: read here, then handed whole through the run.
struct Settings {
  // The run ends at the first address at this callback; other moves are passed over.
  std::optional<browser::CallbackAddress> callback = std::nullopt;
  // Whole seconds when read from the environment; the suites' runs set shorter ones.
  std::chrono::nanoseconds time_limit = kTimeLimit;
  // The browser to start, as named (see browser::find_browser); the usual places are not tried.
  std::optional<std::string> browser = std::nullopt;
  // Where the protocol log goes; no log without it.
  std::optional<std::string> protocol_log = std::nullopt;
  // The person's own profile directory, kept between runs, made and checked right before the
  // launch (browser::claim_kept_profile). Without it each run has a temporary profile of its own.
  std::optional<std::string> profile = std::nullopt;
  Transport transport = Transport::kPort;
  // kAuto needs the callback: without it the provider's first hop would end the run.
  Window window = Window::kShown;
  // The extensions the person installed in the kept profile run in the window; needs the profile.
  bool extensions = false;
  // Not read from the environment: the browser's 20 s to report its endpoint, which the suites'
  // runs that wait for it to pass set shorter.
  std::chrono::seconds endpoint_limit = browser::kEndpointReadLimit;
};

// An environment variable's value, or nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Reads every setting once, and touches nothing: the browser and the profile are values here,
// looked up and checked when the run needs them. An empty value counts as unset. A bad value is an
// error whose text names the variable and what it accepts.
support::Result<Settings> read_settings(const EnvLookup& env);

// Of these environment variable names, those that look like a setting and are none; the case of
// the letters counts where the system's own lookup heeds it (not on Windows).
std::vector<std::string> unknown_settings(const std::vector<std::string>& names);
// Names each of the environment's unknown settings in a diagnostic.
void report_unknown_settings();

}  // namespace vorrin::driver
