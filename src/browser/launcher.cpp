#include "browser/launcher.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "browser/endpoint_reader.h"
#include "platform/exec_search.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/system.h"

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

std::vector<std::string> windows_candidates(const std::optional<std::string>& user_profile) {
  auto in_profile = [&](std::string_view relative) {
    return user_profile ? platform::windows_join(*user_profile, relative) : std::string(relative);
  };
  return {
      "chrome",
      "chrome.exe",
      R"(C:\Program Files (x86)\Google\Chrome\Application\chrome.exe)",
      R"(C:\Program Files\Google\Chrome\Application\chrome.exe)",
      in_profile(R"(AppData\Local\Google\Chrome\Application\chrome.exe)"),
      in_profile(R"(AppData\Local\Chromium\Application\chrome.exe)"),
  };
}

std::vector<std::string> posix_candidates() {
  return {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable", "chrome"};
}

std::string choose_executable(const std::vector<std::string>& candidates,
                              const std::function<Result<std::string>(std::string_view)>& look) {
  for (const auto& candidate : candidates) {
    if (auto found = look(candidate)) return *found;
  }
  // Looked up once more when the process starts, where its absence becomes the launch's error.
  return "google-chrome";
}

}  // namespace internal

Launcher::Launcher(const support::ScopePtr& parent, const LaunchSettings& settings,
                   const std::optional<std::string>& executable,
                   std::shared_ptr<cdp::ProtocolLog> log)
    : scope_(parent->make_child()), table_(settings), log_(std::move(log)) {
  if (executable) {
    executable_ = *executable;
    return;
  }
  const auto candidates = platform::kWindows
                              ? internal::windows_candidates(platform::get_env("USERPROFILE"))
                              : internal::posix_candidates();
  executable_ = internal::choose_executable(candidates, platform::look_path);
}

Launcher::~Launcher() { release(); }

Result<std::string> Launcher::launch(const support::ScopePtr& run_ctx,
                                     std::shared_ptr<BrowserGoneSignal> gone) {
  std::vector<std::string> args = table_.switches();

  const auto* user_data_dir = table_.find("user-data-dir");
  if (user_data_dir && std::holds_alternative<std::string>(*user_data_dir)) {
    profile_dir_ = std::get<std::string>(*user_data_dir);  // its switch is among the above
  } else {
    auto dir = platform::make_temp_dir("vorrincode-profile-");
    if (!dir) return fail(dir.error());
    profile_dir_ = *dir;
    own_profile_ = true;
    args.push_back("--user-data-dir=" + profile_dir_);
  }
  // Port 0: the browser picks a free port and names it in its endpoint line.
  if (!table_.find("remote-debugging-port")) args.push_back("--remote-debugging-port=0");
  args.push_back("about:blank");

  if (log_) log_->start_clock();
  auto process = platform::start_process(executable_, args, run_ctx);
  if (!process) {
    if (own_profile_) platform::remove_tree(profile_dir_);
    return fail(process.error());
  }
  process_ = std::move(*process);

  auto token = gone->take(*run_ctx);
  start_exit_waiter(std::move(gone));
  if (!token) return fail(token.error());  // the process is terminated by its binding

  start_output_reader();
  if (own_profile_) start_active_port_poller();
  // Deliberately not the run context: if it ends, the terminated browser's output ends and the
  // reader reports that.
  auto limit = support::Scope::make_root()->make_child_for(endpoint_read_limit_);
  auto report = report_.pop(*limit);
  stop_active_port_poller();
  if (!report) return fail("websocket url timeout reached");
  if (*report) {
    // An endpoint from the file leaves the reader on output that nobody needs, collecting it for
    // the whole run. As after the endpoint line, nothing more is read and the pipe is closed.
    output_reader_.request_stop();
    output_reader_.join();
    process_->close_output();
  }
  return *report;
}

void Launcher::start_exit_waiter(std::shared_ptr<BrowserGoneSignal> gone) {
  exit_waiters_.add();
  exit_waiter_ = std::jthread([this, gone = std::move(gone)] {
    process_->wait_exit();
    if (own_profile_) remove_profile();
    exit_waiters_.done();
    gone->close();
  });
}

void Launcher::remove_profile() {
  // The browser's helper processes outlive it by a moment and may still be writing into the
  // profile, so one attempt can leave it behind, and with it the signed-in session's cookies:
  // the removal is tried again until nothing is left, for a bounded time.
  const auto give_up = std::chrono::steady_clock::now() + kProfileRemovalLimit;
  std::this_thread::sleep_for(kProfileRemovalPause);
  while (!platform::remove_tree(profile_dir_) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(kProfileRemovalPause);
  }
}

void Launcher::start_output_reader() {
  output_reader_ = std::jthread([this](std::stop_token stop) {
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
  });
}

void Launcher::start_active_port_poller() {
  const std::string file = platform::native_join(profile_dir_, kActivePortFileName);
  active_port_poller_ = std::jthread([this, file](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any never_notified;  // the wait ends by time or by the stop request
    ActivePortFileReader reader;
    for (;;) {
      {
        std::unique_lock lock(mu);
        never_notified.wait_for(lock, stop, kActivePortPollInterval, [] { return false; });
      }
      if (stop.stop_requested()) return;
      if (auto endpoint = reader.observe(read_small_file(file))) {
        report_.push(std::move(*endpoint));
        return;
      }
    }
  });
}

void Launcher::stop_active_port_poller() {
  // Joined here, not only at destruction: it must not hold the file open while the exit waiter
  // removes the profile.
  if (active_port_poller_.joinable()) {
    active_port_poller_.request_stop();
    active_port_poller_.join();
  }
}

void Launcher::release() {
  scope_->cancel();
  stop_active_port_poller();
  exit_waiters_.wait();
}

}  // namespace vorrin::browser
