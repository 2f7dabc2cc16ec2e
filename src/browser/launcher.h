#pragma once
// The launcher owns the browser process: it turns the launch settings into the command line,
// picks the executable, gives the run a fresh profile directory, starts the browser bound to the
// run context, reads the debugging endpoint from its output, and at shutdown makes sure the
// process is gone and its profile removed. It never speaks the protocol.
//
// A temporary profile's browser is terminated at once when the run context ends. A kept profile
// (a "user-data-dir" in the settings: the person's own, neither created nor removed here) holds
// what the person signed in, which the browser writes to disk only from time to time and at a
// clean exit: its browser is given a bounded while to exit on its own first (the page session
// asks it to close), and only then terminated.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "browser/launch_settings.h"
#include "cdp/protocol_log.h"
#include "cdp/transport.h"
#include "platform/exec_search.h"
#include "platform/process.h"
#include "support/error.h"
#include "support/queue.h"
#include "support/scope.h"

namespace vorrin::browser {

namespace internal {
// Chromium on Linux keeps its singleton socket in a folder of its own under TMPDIR
// ("org.chromium.Chromium.XXXXXX", beside a SingletonCookie link) and links it from the profile
// as SingletonSocket, beside the profile's SingletonCookie. It removes that folder, and the
// profile's links before it, only at the very end of a clean exit: a browser terminated in the
// middle of its own exit (after the person closed its window) has removed the links but not yet
// the folder. So the folder is read from the links while the browser runs.
struct SingletonFiles {
  std::string socket;  // the socket's path, in `folder`
  std::string folder;
  std::string cookie;  // the text of both SingletonCookie links
};
}  // namespace internal

inline constexpr std::chrono::seconds kEndpointReadLimit{20};
// After the browser's exit: the pause before the first removal attempt of its profile (doubling
// up to the longest pause between later ones), and the limit for all attempts together; a
// shorter one once the system has announced that it ends the process (a console close).
inline constexpr std::chrono::milliseconds kProfileRemovalPause{10};
inline constexpr std::chrono::milliseconds kProfileRemovalLongestPause{200};
inline constexpr std::chrono::seconds kProfileRemovalLimit{5};
inline constexpr std::chrono::seconds kProfileRemovalLimitEndingSoon{2};
// How long a kept profile's browser has to exit on its own once the run context has ended.
inline constexpr std::chrono::seconds kCloseLimit{5};
// How often the launch looks for the DevToolsActivePort file in a profile it made.
inline constexpr std::chrono::milliseconds kActivePortPollInterval{75};

// How the page session reaches a started browser.
struct Endpoint {
  std::string url;                       // the WebSocket endpoint to dial; empty over the pipe
  std::unique_ptr<cdp::Transport> pipe;  // the debugging pipe, which has answered; else null
};

class Launcher {
 public:
  // Creates the launcher scope inside `parent`, builds the settings table and runs the executable
  // search, unless `executable` names the browser to start. Starts nothing and cannot fail.
  // With `log`, the browser's start is the log's clock, and its output lines go there.
  Launcher(const support::ScopePtr& parent, const LaunchSettings& settings,
           const std::optional<std::string>& executable = std::nullopt,
           std::shared_ptr<cdp::ProtocolLog> log = nullptr);
  // Releases, if release() was not called.
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  const support::ScopePtr& scope() const { return scope_; }
  // True when the settings name the profile: the browser should be asked to close.
  bool keeps_profile() const { return keeps_profile_; }
  // The protocol log the connection to this browser writes to; may be null.
  const std::shared_ptr<cdp::ProtocolLog>& protocol_log() const { return log_; }

  // Starts the browser bound to `run_ctx` (its end terminates the process, with a kept profile
  // after kCloseLimit) and returns the debugging endpoint from its endpoint line or, when the
  // launcher made the profile directory, from the DevToolsActivePort file in it, whichever comes
  // first. With "remote-debugging-pipe" set in the settings, the browser gets the debugging pipe
  // instead of a port, and the launch waits for the pipe's first reply. Called at most once.
  support::Result<Endpoint> launch(const support::ScopePtr& run_ctx);

  // Returns once the browser process has exited (at once if none was started), without ending
  // it: with a kept profile it exits, or is terminated, within kCloseLimit of the run context's
  // end.
  void wait_exited() const;

  // Cancels the launcher scope (a running browser is terminated) and returns once the browser
  // has exited and its profile's removal was attempted (at once if no browser was started): the
  // one wait for the browser's end.
  void release();

 private:
  void start_exit_waiter();
  void start_closer(const support::ScopePtr& run_ctx);
  void remember_singleton_files();
  void remove_singleton_files();
  void start_output_reader();
  void remove_profile();
  void start_active_port_poller();
  void stop_active_port_poller();

  support::ScopePtr scope_;
  SettingsTable table_;
  std::string executable_;
  std::shared_ptr<cdp::ProtocolLog> log_;

  // The launch record; set before the tasks below start, then only read.
  std::string profile_dir_;
  bool own_profile_ = false;
  bool keeps_profile_ = false;
  std::unique_ptr<platform::ChildProcess> process_;
  // A kept profile's browser is bound to this instead of the run context; it ends kCloseLimit
  // after the run context, or with the launcher scope. `exited_` ends once the process has exited.
  support::ScopePtr browser_life_;
  support::ScopePtr exited_ = support::Scope::make_root();

  std::mutex singleton_mu_;
  std::optional<internal::SingletonFiles> singleton_;  // read while the browser runs

  // The first report of the output reader, the port file poller or the pipe's first reply; the
  // later one is dropped.
  support::Queue<support::Result<std::string>> report_{1};
  // Sees the browser's exit and removes its profile, then ends: joining it is waiting for the
  // browser's end, so release() needs no signal of its own beside it.
  std::jthread exit_waiter_;
  std::jthread closer_;
  std::jthread output_reader_;
  std::jthread active_port_poller_;  // declared last: stopped and joined first
};

namespace internal {
// A program registered under App Paths (see platform::app_path).
struct AppPathEntry {
  platform::RegistryRoot root;
  std::string file;
  friend bool operator==(const AppPathEntry&, const AppPathEntry&) = default;
};
// A name or path for the executable search, or a registry entry whose path is then searched.
using Candidate = std::variant<std::string, AppPathEntry>;

// The places tried, in order, by the rules of this build's system: Chrome's and Chromium's,
// then Edge's.
std::vector<Candidate> windows_candidates(const std::optional<std::string>& user_profile,
                                          const std::optional<std::string>& local_app_data);
std::vector<Candidate> posix_candidates();

struct Lookups {
  std::function<support::Result<std::string>(std::string_view)> look;
  std::function<std::optional<std::string>(platform::RegistryRoot, std::string_view)> app_path;
};
// The first candidate that resolves, else the bare name "google-chrome".
std::string choose_executable(const std::vector<Candidate>& candidates, const Lookups& lookups);
// What the profile's links name; nothing unless both are there and in that form.
std::optional<SingletonFiles> find_singleton_files(const std::string& profile_dir);
// Removes the socket and the folder's cookie link, then the folder if that left it empty.
// Nothing else is touched, and nothing at all unless the folder's cookie link still reads
// `files.cookie` (the folder is still the one that browser made).
void remove_singleton_files(const SingletonFiles& files);
}  // namespace internal

}  // namespace vorrin::browser
