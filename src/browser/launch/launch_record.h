#pragma once
// What one browser start is made of: the program, the profile, how the tool talks to it and
// whether it opens a window of its own, as typed fields. The command line is written from them
// here, and only here.

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorrin::browser {

// How the tool talks to the browser: over a WebSocket on a local port, which any local user can
// reach, or over the debugging pipe, which only the browser and the tool hold.
enum class Transport { kPort, kPipe };

// The browser's window: on the screen and maximized from the start, or out of sight until the
// person is needed in it (the browser then starts without a window, and the takeover makes one).
enum class Window { kShown, kAuto };

// How long the launch waits for the browser to report its endpoint.
inline constexpr std::chrono::seconds kEndpointReadLimit{20};

struct LaunchRecord {
  // The program, resolved (see browser_search.h).
  std::string executable = {};
  // The person's own profile directory, kept between runs: the browser runs on it, and the
  // launcher neither creates nor removes it. None: a new temporary profile for this run.
  std::optional<std::string> kept_profile = std::nullopt;
  Transport transport = Transport::kPort;
  Window window = Window::kShown;
  // The extensions installed in the kept profile run: the two fixed switches that keep them out
  // (kExtensionSwitches) are left out of the command line.
  bool extensions = false;
  // The suites' runs that wait for it to pass set a shorter one.
  std::chrono::seconds endpoint_limit = kEndpointReadLimit;
};

// The switches every start gets first, in this order: a visible browser (no headless mode; the
// scrollbars stay hidden and the audio muted) with its background services off.
inline constexpr std::array<std::string_view, 26> kFixedSwitches = {
    "--no-first-run",
    "--no-default-browser-check",
    "--hide-scrollbars",
    "--mute-audio",
    "--disable-background-networking",
    "--enable-features=NetworkService,NetworkServiceInProcess",
    "--disable-background-timer-throttling",
    "--disable-backgrounding-occluded-windows",
    "--disable-breakpad",
    "--disable-client-side-phishing-detection",
    "--disable-default-apps",
    "--disable-dev-shm-usage",
    "--disable-extensions",
    "--disable-features=site-per-process,Translate,BlinkGenPropertyTrees",
    "--disable-hang-monitor",
    "--disable-ipc-flooding-protection",
    "--disable-popup-blocking",
    "--disable-prompt-on-repost",
    "--disable-renderer-backgrounding",
    "--disable-sync",
    "--force-color-profile=srgb",
    "--metrics-recording-only",
    "--safebrowsing-disable-auto-update",
    "--enable-automation",
    "--password-store=basic",
    "--use-mock-keychain",
};

// Of the fixed switches, those that keep the profile's extensions out: "--disable-extensions"
// stops them running, and "--disable-default-apps" removes from the profile one installed from
// outside the store (through the external-extensions files).
inline constexpr std::array<std::string_view, 2> kExtensionSwitches = {
    "--disable-default-apps",
    "--disable-extensions",
};

// The arguments after the program: the fixed switches (without kExtensionSwitches when the
// record's extensions run), then those the record's fields give, then
// "about:blank", the first tab's page. `profile_dir` is the kept profile or the temporary one
// made for this start; `pipe_handles` the handles a Windows browser is told for the debugging
// pipe (empty where the pipe is descriptors 3 and 4).
std::vector<std::string> browser_arguments(const LaunchRecord& record,
                                           const std::string& profile_dir,
                                           std::string_view pipe_handles);

}  // namespace vorrin::browser
