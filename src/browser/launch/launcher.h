#pragma once
// The launcher owns the browser process: it gives the run a fresh profile directory (unless the
// person keeps one), starts the browser with the command line its launch record gives, bound to
// the run context, reads the debugging endpoint from its output, and at shutdown makes sure the
// process is gone and its profile removed. It never speaks the protocol.
//
// A temporary profile's browser is terminated at once when the run context ends. A kept profile
// holds what the person signed in, which the browser writes to disk only from time to time and at
// a clean exit: its browser is given a bounded while to exit on its own first (the driver has the
// page session ask it to close), and only then terminated.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "browser/launch/endpoint.h"
#include "browser/launch/launch_record.h"
#include "browser/launch/singleton_files.h"
#include "cdp/protocol_log.h"
#include "platform/process.h"
#include "support/error.h"
#include "support/queue.h"
#include "support/scope.h"

namespace vorrin::browser {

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

class Launcher {
 public:
  // Creates the launcher scope inside `parent`. Starts nothing and cannot fail. With `log`, the
  // browser's start is the log's clock, and its output lines go there.
  Launcher(const support::ScopePtr& parent, LaunchRecord record,
           std::shared_ptr<cdp::ProtocolLog> log = nullptr);
  // Releases, if release() was not called.
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  const support::ScopePtr& scope() const { return scope_; }
  // True for a kept profile: the browser should be asked to close, and its exit awaited.
  bool keeps_profile() const { return record_.kept_profile.has_value(); }

  // Starts the browser bound to `run_ctx` (its end terminates the process, with a kept profile
  // after kCloseLimit) and returns the debugging endpoint from its endpoint line or, when the
  // launcher made the profile directory, from the DevToolsActivePort file in it, whichever comes
  // first. Over the pipe, the launch waits for the pipe's first reply instead. Called at most
  // once.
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
  // The launch, step by step.
  support::Status make_profile();
  support::Status start(const support::ScopePtr& run_ctx, platform::ChildPipes* pipes);
  support::Result<Endpoint> wait_for_endpoint(const support::ScopePtr& run_ctx,
                                              std::unique_ptr<platform::ChildPipes> pipes);

  void start_exit_waiter();
  void start_closer(const support::ScopePtr& run_ctx);
  void start_output_reader();
  void remove_profile();
  void start_active_port_poller();
  void stop_active_port_poller();

  support::ScopePtr scope_;
  const LaunchRecord record_;
  std::shared_ptr<cdp::ProtocolLog> log_;

  // Set before the tasks below start, then only read.
  std::string profile_dir_;
  bool own_profile_ = false;
  std::optional<BrowserSingleton> singleton_;
  std::unique_ptr<platform::ChildProcess> process_;
  // A kept profile's browser is bound to this instead of the run context; it ends kCloseLimit
  // after the run context, or with the launcher scope. `exited_` ends once the process has exited.
  support::ScopePtr browser_life_;
  support::ScopePtr exited_ = support::Scope::make_root();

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

}  // namespace vorrin::browser
