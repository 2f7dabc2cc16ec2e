#include "browser/launch/launcher.h"

#include <fmt/format.h>

#include <algorithm>

#include "browser/launch/endpoint_reader.h"
#include "browser/launch/profile_sweep.h"
#include "browser/launch/texts.h"
#include "cdp/pipe.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "platform/path.h"
#include "platform/system.h"
#include "support/log.h"
#include "support/sleep.h"
#include "support/thread_guard.h"

namespace vorrin::browser {

using support::fail;
using support::Result;
using support::Status;

namespace {

void remove_temp_profile(const std::string& dir) {
  (void)platform::remove_tree(dir, std::chrono::steady_clock::now() + kProfileRemovalLimit);
}

void report_refusal(DebuggingRefusal refusal) {
  support::log_error(refusal == DebuggingRefusal::kByPolicy
                         ? texts::kDebuggingForbidden
                         : texts::kDebuggingNeedsOwnDataDirectory);
}

}  // namespace

Launcher::Launcher(const support::ScopePtr& parent, LaunchRecord record,
                   std::shared_ptr<cdp::ProtocolLog> log)
    : scope_(parent->make_child()), record_(std::move(record)), log_(std::move(log)) {}

Launcher::~Launcher() { release(); }

Result<Endpoint> Launcher::launch(const support::ScopePtr& run_ctx) {
  // The pipes come first: nothing is left to clean up if they cannot be made.
  std::unique_ptr<platform::ChildPipes> pipes;
  if (record_.transport == Transport::kPipe) {
    auto made = platform::make_child_pipes();
    if (!made) return fail(made.error());
    pipes = std::move(*made);
  }
  if (auto made = make_profile(); !made) return fail(made.error());
  if (auto started = start(run_ctx, pipes.get()); !started) return fail(started.error());
  return wait_for_endpoint(run_ctx, std::move(pipes));
}

Status Launcher::make_profile() {
  if (record_.kept_profile) {
    profile_dir_ = *record_.kept_profile;
  } else {
    auto dir = platform::make_temp_dir(kTempProfilePrefix);
    if (!dir) return fail(dir.error());
    // Names this process, so that a later run removes the profile should this one be killed.
    if (auto marked = mark_profile(*dir, platform::own_process()); !marked) {
      remove_temp_profile(*dir);
      return fail(marked.error());
    }
    profile_dir_ = *dir;
    own_profile_ = true;
  }
  singleton_.emplace(profile_dir_);
  return {};
}

Status Launcher::start(const support::ScopePtr& run_ctx, platform::ChildPipes* pipes) {
  const auto args =
      browser_arguments(record_, profile_dir_, pipes ? pipes->child_handles() : std::string());
  if (log_) log_->start_clock();
  if (keeps_profile()) browser_life_ = scope_->make_child();
  auto process = platform::start_process(record_.executable, args,
                                         keeps_profile() ? browser_life_ : run_ctx, pipes);
  if (!process) {
    if (own_profile_) remove_temp_profile(profile_dir_);
    return fail(process.error());
  }
  process_ = std::move(*process);
  start_exit_waiter();
  if (keeps_profile()) start_closer(run_ctx);
  start_output_reader();
  return {};
}

Result<Endpoint> Launcher::wait_for_endpoint(const support::ScopePtr& run_ctx,
                                             std::unique_ptr<platform::ChildPipes> pipes) {
  std::unique_ptr<cdp::Pipe> pipe;
  if (pipes) {
    // A browser that exits at once ends its output, and the reader reports that as for a port.
    pipe = std::make_unique<cdp::Pipe>(std::move(pipes));
    pipe->probe([this] { report_.push(std::string()); });
  } else if (own_profile_) {
    start_active_port_poller();
  }
  // Deliberately not the run context: if it ends, the terminated browser's output ends and the
  // reader reports that.
  auto limit = support::Scope::make_root()->make_child_for(record_.endpoint_limit);
  auto report = report_.pop(*limit);
  stop_active_port_poller();
  // A run that ended meanwhile (its limit, a signal) terminated the browser, whose output then
  // ended: that is the run's end, not a failed start.
  if ((!report || !*report) && run_ctx->done()) return fail(support::scope_error(*run_ctx));
  if (!report) {
    if (!pipe) return fail(std::string(texts::kEndpointTimeout));
    return fail(fmt::format(texts::kPipeTimeout, record_.endpoint_limit.count()));
  }
  if (!*report) return fail(report->error());
  // An endpoint from the file or the pipe leaves the reader on output that nobody needs,
  // collecting it for the whole run. As after the endpoint line, nothing more is read and the
  // pipe is closed.
  output_reader_.request_stop();
  output_reader_.join();
  process_->close_output();
  // By now the browser has made its singleton links: it makes them before it listens.
  singleton_->remember();
  if (pipe) return Endpoint{.url = {}, .pipe = std::move(pipe)};
  return Endpoint{.url = std::move(**report), .pipe = nullptr};
}

void Launcher::start_closer(const support::ScopePtr& run_ctx) {
  // Waits for the run context's end (or the launcher scope's, which ends it too), then gives the
  // browser kCloseLimit to exit, then ends its binding, which terminates it if it still runs.
  closer_ = std::jthread(support::guarded(
      [this, run_ctx] {
        run_ctx->wait();
        (void)exited_->sleep_for(kCloseLimit);
        browser_life_->cancel();
      },
      [this](std::string_view text) {
        browser_life_->cancel();
        scope_->end(support::Error(std::string(text)));
      }));
}

void Launcher::start_exit_waiter() {
  // Each part is guarded on its own: whatever fails, the browser is ended, its profile's removal
  // is attempted and release() returns. A failure ends the launcher scope, and with it the run,
  // with its text.
  exit_waiter_ = std::jthread(support::guarded(
      [this] {
        auto fail_run = [this](std::string_view text) {
          scope_->end(support::Error(std::string(text)));
        };
        if (!support::run_guarded([this] { process_->wait_exit(); }, fail_run)) {
          process_->terminate();
          support::run_guarded([this] { process_->wait_exit(); }, fail_run);
        }
        exited_->cancel();
        if (own_profile_) {
          support::run_guarded([this] { remove_profile(); }, fail_run);
        } else {
          // The kept profile stays as the browser left it; only its folder in TMPDIR goes.
          support::run_guarded([this] { singleton_->remove_after_exit(process_->pid()); },
                               fail_run);
        }
      },
      [this](std::string_view text) { scope_->end(support::Error(std::string(text))); }));
}

void Launcher::remove_profile() {
  // A deliberate addition to the single attempt: the browser's helper processes (GPU, network,
  // renderers) outlive it by a moment and may still write into the profile, and on Windows they
  // hold its files open, which refuses their deletion. One walk can then leave the profile behind,
  // and with it the signed-in session's cookies, so the removal is tried again while something is
  // left. One limit bounds all attempts together, walks and pauses included; after a console
  // close, which Windows follows by ending the process a few seconds later, a shorter one.
  const auto start = std::chrono::steady_clock::now();
  auto give_up = [start] {
    const std::chrono::nanoseconds limit =
        platform::ending_soon() ? kProfileRemovalLimitEndingSoon : kProfileRemovalLimit;
    return start + limit;
  };
  std::this_thread::sleep_for(kProfileRemovalPause);
  singleton_->remove_after_exit(process_->pid());
  auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(kProfileRemovalPause);
  while (!platform::remove_tree(profile_dir_, give_up())) {
    if (std::chrono::steady_clock::now() + pause >= give_up()) break;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kProfileRemovalLongestPause);
  }
}

void Launcher::start_output_reader() {
  // A failure of the reader is the launch's failure, with its text.
  output_reader_ = std::jthread(support::guarded(
      [this](std::stop_token stop) {
        EndpointLineReader reader;
        std::size_t logged = 0;  // bytes of the reader's lines already in the log
        char buffer[4096];
        for (;;) {
          auto count = process_->read_output(buffer, stop);
          if (!count || *count == 0) break;
          auto endpoint = reader.feed(std::string_view(buffer, *count));
          if (log_ && reader.lines().size() > logged) {
            log_->output_line(std::string_view(reader.lines()).substr(logged));
            logged = reader.lines().size();
          }
          if (endpoint) {
            // Nothing after the endpoint line is read: closing the pipe keeps the browser from
            // blocking once an undrained pipe fills. It ignores the failing writes.
            process_->close_output();
            report_.push(std::move(*endpoint));
            return;
          }
          if (reader.refusal() != DebuggingRefusal::kNone) {
            // A refusing browser runs on without an endpoint: the start fails now, not at the
            // limit, with the output so far.
            report_refusal(reader.refusal());
            process_->close_output();
            report_.push(fail(reader.failure_text()));
            return;
          }
        }
        report_.push(fail(reader.failure_text()));
      },
      [this](std::string_view text) { report_.push(fail(std::string(text))); }));
}

void Launcher::start_active_port_poller() {
  const std::string file = platform::native_join(profile_dir_, kActivePortFileName);
  active_port_poller_ = std::jthread(support::guarded(
      [this, file](std::stop_token stop) {
        ActivePortFileReader reader;
        for (;;) {
          if (!support::sleep_for(kActivePortPollInterval, stop)) return;
          if (auto endpoint = reader.observe(platform::read_small_file(file))) {
            report_.push(std::move(*endpoint));
            return;
          }
        }
      },
      [this](std::string_view text) { report_.push(fail(std::string(text))); }));
}

void Launcher::stop_active_port_poller() {
  // Joined here, not only at destruction: it must not hold the file open while the exit waiter
  // removes the profile.
  if (active_port_poller_.joinable()) {
    active_port_poller_.request_stop();
    active_port_poller_.join();
  }
}

void Launcher::wait_exited() const {
  if (process_) exited_->wait();
}

void Launcher::release() {
  scope_->cancel();
  stop_active_port_poller();
  if (exit_waiter_.joinable()) exit_waiter_.join();
}

}  // namespace vorrin::browser
