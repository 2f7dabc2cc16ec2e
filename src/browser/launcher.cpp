#include "browser/launcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "browser/endpoint_reader.h"
#include "browser/profile_lock.h"
#include "browser/profile_sweep.h"
#include "browser/texts.h"
#include "cdp/pipe.h"
#include "platform/exec_search.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "platform/path.h"
#include "platform/system.h"
#include "support/sleep.h"
#include "support/thread_guard.h"

namespace vorrin::browser {

using support::fail;
using support::Result;

namespace {

// The whole file, or nothing while it does not exist or cannot be read. Paths are UTF-8 on
// both systems; the char8_t form keeps Windows from reading them in the ANSI code page.
std::optional<std::string> read_small_file(const std::string& path) {
  const std::u8string utf8(path.begin(), path.end());
  std::ifstream in(std::filesystem::path(utf8), std::ios::binary);
  if (!in) return std::nullopt;
  std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return content;
}

}  // namespace

namespace internal {

std::optional<SingletonFiles> find_singleton_files(const std::string& profile_dir) {
  const auto socket = platform::read_link(platform::native_join(profile_dir, "SingletonSocket"));
  const auto cookie = platform::read_link(platform::native_join(profile_dir, "SingletonCookie"));
  if (!socket || !cookie) return std::nullopt;
  const auto slash = socket->rfind('/');
  if (!socket->starts_with('/') || slash == 0 || socket->substr(slash + 1) != "SingletonSocket") {
    return std::nullopt;
  }
  return SingletonFiles{.socket = *socket, .folder = socket->substr(0, slash), .cookie = *cookie};
}

void remove_singleton_files(const SingletonFiles& files) {
  const std::string folder_cookie = files.folder + "/SingletonCookie";
  if (platform::read_link(folder_cookie) != files.cookie) return;
  platform::remove_file(files.socket);
  platform::remove_file(folder_cookie);
  platform::remove_empty_dir(files.folder);
}

std::vector<Candidate> windows_candidates(const std::optional<std::string>& user_profile,
                                          const std::optional<std::string>& local_app_data) {
  using enum platform::RegistryRoot;
  auto in_profile = [&](std::string_view relative) {
    return user_profile ? platform::windows_join(*user_profile, relative) : std::string(relative);
  };
  std::vector<Candidate> candidates = {
      "chrome",
      "chrome.exe",
      R"(C:\Program Files (x86)\Google\Chrome\Application\chrome.exe)",
      R"(C:\Program Files\Google\Chrome\Application\chrome.exe)",
      in_profile(R"(AppData\Local\Google\Chrome\Application\chrome.exe)"),
      in_profile(R"(AppData\Local\Chromium\Application\chrome.exe)"),
      // Chrome installed somewhere else still comes before Edge. The registry follows each
      // browser's usual places, so that a standard installation is found where it always was.
      AppPathEntry{kCurrentUser, "chrome.exe"},
      AppPathEntry{kLocalMachine, "chrome.exe"},
      R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)",
      R"(C:\Program Files\Microsoft\Edge\Application\msedge.exe)",
  };
  // Unlike USERPROFILE above, an unset LOCALAPPDATA gives no candidate: the relative path left
  // would name a file under whatever the current directory is.
  if (local_app_data) {
    candidates.emplace_back(
        platform::windows_join(*local_app_data, R"(Microsoft\Edge\Application\msedge.exe)"));
  }
  candidates.emplace_back(AppPathEntry{kCurrentUser, "msedge.exe"});
  candidates.emplace_back(AppPathEntry{kLocalMachine, "msedge.exe"});
  return candidates;
}

std::vector<Candidate> posix_candidates() {
  return {"chromium", "chromium-browser", "google-chrome",        "google-chrome-stable",
          "chrome",   "microsoft-edge",   "microsoft-edge-stable"};
}

std::string choose_executable(const std::vector<Candidate>& candidates, const Lookups& lookups) {
  for (const auto& candidate : candidates) {
    std::optional<std::string> name;
    if (const auto* entry = std::get_if<AppPathEntry>(&candidate)) {
      name = lookups.app_path(entry->root, entry->file);
    } else {
      name = std::get<std::string>(candidate);
    }
    // A registered path is tested like any other path: it must name an existing program.
    if (!name) continue;
    if (auto found = lookups.look(*name)) return *found;
  }
  // Looked up once more when the process starts, where its absence becomes the launch's error.
  return "google-chrome";
}

}  // namespace internal

Launcher::Launcher(const support::ScopePtr& parent, const LaunchSettings& settings,
                   const std::optional<std::string>& executable,
                   std::shared_ptr<cdp::ProtocolLog> log)
    : scope_(parent->make_child()), table_(settings), log_(std::move(log)) {
  const auto* user_data_dir = table_.find("user-data-dir");
  keeps_profile_ = user_data_dir && std::holds_alternative<std::string>(*user_data_dir);
  if (executable) {
    executable_ = *executable;
    return;
  }
  const auto candidates = platform::kWindows
                              ? internal::windows_candidates(platform::get_env("USERPROFILE"),
                                                             platform::get_env("LOCALAPPDATA"))
                              : internal::posix_candidates();
  executable_ = internal::choose_executable(
      candidates, {.look = platform::look_path, .app_path = platform::app_path});
}

Launcher::~Launcher() { release(); }

Result<Endpoint> Launcher::launch(const support::ScopePtr& run_ctx) {
  std::vector<std::string> args = table_.switches();

  // The pipes come first: nothing is left to clean up if they cannot be made.
  const auto* pipe_switch = table_.find("remote-debugging-pipe");
  std::unique_ptr<platform::ChildPipes> pipes;
  if (pipe_switch && *pipe_switch == SettingValue(true)) {
    auto made = platform::make_child_pipes();
    if (!made) return fail(made.error());
    pipes = std::move(*made);
  }

  if (keeps_profile_) {
    profile_dir_ = std::get<std::string>(*table_.find("user-data-dir"));  // a switch above
  } else {
    auto dir = platform::make_temp_dir(kTempProfilePrefix);
    if (!dir) return fail(dir.error());
    // Names this process, so that a later run removes the profile should this one be killed.
    if (auto marked = mark_profile(*dir, platform::own_process()); !marked) {
      (void)platform::remove_tree(*dir, std::chrono::steady_clock::now() + kProfileRemovalLimit);
      return fail(marked.error());
    }
    profile_dir_ = *dir;
    own_profile_ = true;
    args.push_back("--user-data-dir=" + profile_dir_);
  }
  if (pipes) {
    // Windows has no descriptors 3 and 4 to hand over: the browser is told its two handles.
    if (const auto handles = pipes->child_handles(); !handles.empty()) {
      args.push_back("--remote-debugging-io-pipes=" + handles);
    }
  } else if (!table_.find("remote-debugging-port")) {
    // Port 0: the browser picks a free port and names it in its endpoint line.
    args.push_back("--remote-debugging-port=0");
  }
  args.push_back("about:blank");

  if (log_) log_->start_clock();
  if (keeps_profile_) browser_life_ = scope_->make_child();
  auto process = platform::start_process(executable_, args,
                                         keeps_profile_ ? browser_life_ : run_ctx, pipes.get());
  if (!process) {
    if (own_profile_) {
      (void)platform::remove_tree(profile_dir_,
                                  std::chrono::steady_clock::now() + kProfileRemovalLimit);
    }
    return fail(process.error());
  }
  process_ = std::move(*process);

  start_exit_waiter();
  if (keeps_profile_) start_closer(run_ctx);
  start_output_reader();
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
  auto limit = support::Scope::make_root()->make_child_for(kEndpointReadLimit);
  auto report = report_.pop(*limit);
  stop_active_port_poller();
  // A run that ended meanwhile (its limit, a signal) terminated the browser, whose output then
  // ended: that is the run's end, not a failed start.
  if ((!report || !*report) && run_ctx->done()) return fail(support::scope_error(*run_ctx));
  if (!report) {
    if (!pipe) return fail(std::string(texts::kEndpointTimeout));
    return fail(fmt::format(texts::kPipeTimeout, kEndpointReadLimit.count()));
  }
  if (!*report) return fail(report->error());
  // An endpoint from the file or the pipe leaves the reader on output that nobody needs,
  // collecting it for the whole run. As after the endpoint line, nothing more is read and the
  // pipe is closed.
  output_reader_.request_stop();
  output_reader_.join();
  process_->close_output();
  // By now the browser has made its singleton links: it makes them before it listens.
  remember_singleton_files();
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

void Launcher::remember_singleton_files() {
  auto files = internal::find_singleton_files(profile_dir_);
  std::lock_guard lock(singleton_mu_);
  singleton_ = std::move(files);
}

void Launcher::remove_singleton_files() {
  std::optional<internal::SingletonFiles> files;
  {
    std::lock_guard lock(singleton_mu_);
    files = singleton_;
  }
  // A browser that ended before its endpoint was read: its links, if it left them, and only
  // while the profile's lock names it. Links that name another browser (one that held the
  // profile when this one started and refused to share it) are that browser's, still in use.
  if (!files) {
    const auto lock = platform::read_link(platform::native_join(profile_dir_, "SingletonLock"));
    if (lock && internal::lock_pid(*lock) == process_->pid()) {
      files = internal::find_singleton_files(profile_dir_);
    }
  }
  if (files) internal::remove_singleton_files(*files);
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
          support::run_guarded([this] { remove_singleton_files(); }, fail_run);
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
  remove_singleton_files();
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
          if (auto endpoint = reader.observe(read_small_file(file))) {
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
