#include "driver/run.h"

#include <fmt/format.h>

#include "browser/address/address_pieces.h"
#include "browser/launch/browser_search.h"
#include "browser/launch/launcher.h"
#include "browser/launch/profile_lock.h"
#include "browser/launch/profile_sweep.h"
#include "browser/session/held_windows.h"
#include "browser/session/page_session.h"
#include "browser/steps/navigate_step.h"
#include "browser/steps/url_watcher.h"
#include "browser/watch/callback_watch.h"
#include "browser/watch/window.h"
#include "cdp/protocol_log.h"
#include "driver/texts.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/interrupt.h"
#include "platform/path.h"
#include "support/log.h"
#include "support/scope.h"

namespace vorrin::driver {
namespace {

// Every failure after the argument check ends up here. If even this write fails, the console is
// the only place left; nothing else is tried.
void write_error(const std::string& result_path, const support::Error& error, std::ostream& out) {
  // For a person at a console, who would otherwise see nothing at all.
  support::log_error(error.text());
  if (auto written =
          platform::write_file(result_path, std::string(texts::kErrorPrefix) + error.text());
      !written) {
    out << texts::kErrorNotWritten << written.error().text() << std::flush;
  }
}

std::string result_path_in(const std::string& output_dir) {
  return platform::native_join(output_dir, kResultFileName);
}

// Whether the result file can be made in the output directory, asked before anything else: a run
// whose result cannot be written would make the person sign in for nothing.
bool output_dir_ready(const std::string& output_dir, std::ostream& out) {
  const std::string result_path = result_path_in(output_dir);
  auto probed = platform::probe_new_file(output_dir, result_path);
  if (!probed) write_error(result_path, probed.error(), out);
  return probed.has_value();
}

// Asked for and not possible: no run at all, rather than one that seems logged and is not.
support::Result<std::shared_ptr<cdp::ProtocolLog>> open_protocol_log(const Settings& settings) {
  if (!settings.protocol_log) return std::shared_ptr<cdp::ProtocolLog>();
  return cdp::ProtocolLog::create(*settings.protocol_log);
}

// A kept profile, made if missing, checked, and locked for this run into `lock`, waiting under
// the run context while another run holds it; nothing for a temporary one.
support::Status claim_profile(const support::ScopePtr& run_ctx, const Settings& settings,
                              std::optional<platform::FileLock>& lock) {
  if (!settings.profile) return {};
  auto claimed = browser::claim_kept_profile(run_ctx, *settings.profile);
  if (!claimed) return support::fail(claimed.error());
  lock.emplace(std::move(*claimed));
  return {};
}

// The settings as the launcher starts the browser.
browser::LaunchRecord launch_record(const Settings& settings, std::string executable) {
  return {.executable = std::move(executable),
          .kept_profile = settings.profile,
          .transport = settings.transport,
          .window = settings.window,
          .extensions = settings.extensions,
          .endpoint_limit = settings.endpoint_limit};
}

// The two steps on the taken-over tab: the page loaded, then the address it moves to. A callback
// that the time limit kept from coming is most often one that does not match where the page
// went: the last address read says where that was.
support::Result<std::string> take_steps(const support::ScopePtr& ctx, browser::PageSession& session,
                                        const RunConfig& config) {
  // Out of sight the window keeper brings the page up when the person is needed.
  const bool to_front = config.settings.window == Window::kShown;
  if (auto loaded = browser::navigate_and_wait(ctx, session, config.url, to_front); !loaded) {
    return support::fail(loaded.error());
  }
  std::string last_reading;
  auto address =
      browser::wait_for_url_change(ctx, session, config.settings.callback, &last_reading);
  if (!address && config.settings.callback && !last_reading.empty() &&
      address.error().kind() == support::ErrorKind::kDeadlineExceeded) {
    support::log_error(fmt::format(texts::kLastAddress, browser::address_outline(last_reading)));
  }
  return address;
}

// With a callback, a watch of the browser's events listens from the takeover on, and the steps
// run under its scope, which ends the moment the events show the callback. What the watch saw
// wins over whatever the steps ended with: the readings see it later or never, and a redirect to
// it aborts the first page's load.
support::Result<std::string> watch_for_callback(const support::ScopePtr& ctx,
                                                browser::PageSession& session,
                                                const RunConfig& config) {
  browser::HeldWindows windows(ctx, session);
  browser::CallbackWatch watch(*config.settings.callback, ctx, windows);
  std::optional<browser::WindowKeeper> window;
  if (config.settings.window == Window::kAuto) {
    window.emplace(watch.steps_scope(), windows,
                   [rules = browser::CallbackRules(*config.settings.callback)](
                       std::string_view address) { return rules.is_callback(address); });
  }
  auto address = take_steps(watch.steps_scope(), session, config);
  if (auto caught = watch.wait_for_address()) return std::move(*caught);
  return address;
}

// The run proper, all of it under the run context: the browser's start, the transport to it, the
// takeover of its first tab, then the steps. The first failure is the outcome.
support::Result<std::string> capture(const support::ScopePtr& run_ctx, browser::Launcher& launcher,
                                     browser::PageSession& session, const RunConfig& config) {
  auto endpoint = launcher.launch(run_ctx);
  if (!endpoint) return support::fail(endpoint.error());
  auto transport = browser::open_transport(std::move(*endpoint), run_ctx);
  if (!transport) return support::fail(transport.error());
  browser::Takeover takeover{.discover_targets_once = config.settings.callback.has_value()};
  // Started without a window, the browser gets its first one, out of sight, from the takeover.
  if (config.settings.window == Window::kAuto) {
    takeover.create_first_tab = browser::out_of_sight_window();
  }
  if (auto started = session.start(run_ctx, std::move(*transport), std::move(takeover)); !started) {
    return support::fail(started.error());
  }
  if (config.settings.callback) return watch_for_callback(run_ctx, session, config);
  return take_steps(run_ctx, session, config);
}

void write_outcome(const std::string& result_path, const support::Result<std::string>& address,
                   std::ostream& out) {
  if (!address) {
    write_error(result_path, address.error(), out);
  } else if (auto written = platform::write_file(result_path, *address); !written) {
    write_error(result_path, written.error(), out);
  } else {
    out << texts::kWritten << result_path << '\n' << std::flush;
  }
}

// The browser's end, once the outcome is written. Ending the run context terminates a temporary
// profile's browser at once. A kept profile's browser is asked to close instead, so that it
// writes what the person signed in to disk, and its exit is awaited over the open connection
// (the launcher terminates it if it has not exited kCloseLimit after the run context's end).
// Then, last created first released: the session's threads and transport, and the wait until
// the browser is gone and its profile removed.
void close_browser(const support::ScopePtr& run_ctx, browser::PageSession& session,
                   browser::Launcher& launcher) {
  run_ctx->cancel();
  if (launcher.keeps_profile()) {
    session.ask_browser_to_close();
    launcher.wait_exited();
  }
  session.release();
  launcher.release();
}

// The run after the argument and settings checks, in its order. A failure before the launch is
// the outcome, and nothing after it is made.
void run_checked(const RunConfig& config, std::ostream& out) {
  const std::string result_path = result_path_in(config.output_dir);
  // Profiles of earlier runs whose tool was killed before it could remove them.
  browser::sweep_stale_profiles(platform::temp_base());

  auto executable = browser::find_browser(config.settings.browser);
  if (!executable) return write_error(result_path, executable.error(), out);
  auto log = open_protocol_log(config.settings);
  if (!log) return write_error(result_path, log.error(), out);
  // Held until the browser is gone: declared before the launcher, it is dropped after it.
  std::optional<platform::FileLock> profile_lock;

  browser::Launcher launcher(support::Scope::make_root(),
                             launch_record(config.settings, std::move(*executable)), *log);
  browser::PageSession session(launcher.scope(), *log);
  // The limit starts before the browser exists: it covers start, takeover and every step.
  auto run_ctx = session.scope()->make_child_for(config.settings.time_limit);
  // Ctrl+C, SIGTERM and the like end the run as a cancellation does, so the close below still
  // terminates the browser and removes its profile. Declared after the launcher and session: it
  // is gone, and signals are back to their old handling, only once both are released.
  platform::InterruptGuard interrupt([run_ctx] { run_ctx->cancel(); });
  // Under the run context: a wait for another run on the kept profile counts in the time limit,
  // and a signal ends it.
  if (auto claimed = claim_profile(run_ctx, config.settings, profile_lock); !claimed) {
    return write_error(result_path, claimed.error(), out);
  }

  write_outcome(result_path, capture(run_ctx, launcher, session, config), out);
  close_browser(run_ctx, session, launcher);
}

}  // namespace

void run(const RunConfig& config, std::ostream& out) {
  if (!output_dir_ready(config.output_dir, out)) return;
  run_checked(config, out);
}

int run_command_line(const std::vector<std::string>& args, std::ostream& out,
                     const EnvLookup& env) {
  if (args.size() == 2 && (args[1] == texts::kHelpArgument || args[1] == texts::kVersionArgument)) {
    if (args[1] == texts::kVersionArgument) {
      out << fmt::format(texts::kVersion, kVersion) << std::flush;
    } else {
      out << texts::kUsage << args[0] << texts::kUsageArguments << texts::kHelpSettings
          << std::flush;
    }
    return 0;
  }
  if (args.size() != 3) {
    out << texts::kUsage << (args.empty() ? texts::kProgramName : std::string_view(args[0]))
        << texts::kUsageArguments << std::flush;
    return 1;
  }
  // Before the settings: a run whose result cannot be written is no run at all.
  if (!output_dir_ready(args[2], out)) return 0;
  report_unknown_settings();
  const auto settings = read_settings(env);
  if (!settings) {
    write_error(result_path_in(args[2]), settings.error(), out);
    return 0;
  }
  run_checked({.url = args[1], .output_dir = args[2], .settings = *settings}, out);
  return 0;
}

}  // namespace vorrin::driver
