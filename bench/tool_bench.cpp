// The built tool measured as a user runs it: a child process driving the real Chromium (a wrapper
// named chromium first on PATH, for --no-sandbox) on pages served on 127.0.0.1. Needs a display;
// tool_bench.sh provides one.
//   tool_bench latency [N]             change-to-file latency over N runs
//   tool_bench latency-events [N]      the same with the callback set: the browser's events end it
//   tool_bench query [N]               what one location query costs, N queries in process
//   tool_bench idle [SECONDS]          the tool's own CPU and peak RSS over a wait on a still page
//   tool_bench compare SCRIPT.cjs [N]  the tool against a node script doing the same job, N each
//
// The figures of a child are its own, not its browser's. wait4's rusage would fold in the CPU of
// the children it has reaped (the browser) and report the larger of the two peak RSS values, so
// the child is left a zombie until its /proc/PID/stat has been read: utime and stime there are
// the process's own, and cutime/cstime hold the children apart. VmHWM, the kernel's high-water
// mark of the RSS, is gone once the process has exited, so it is read while the child runs.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "browser/launch/browser_search.h"
#include "browser/launch/endpoint.h"
#include "browser/launch/launcher.h"
#include "browser/session/page_session.h"
#include "browser/steps/navigate_step.h"
#include "browser/steps/url_watcher.h"
#include "driver/run.h"
#include "testing/chromium_wrapper.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace {

using namespace vorrin;
using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The clock of the page's Date.now().
double wall_clock_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Nearest-rank percentile.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * values.size()));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}
double median(const std::vector<double>& values) { return percentile(values, 50); }

// User plus system time of the process itself, in milliseconds.
double own_cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The name in parentheses may hold blanks; the fields after it are "state ppid ...", in which
  // utime and stime are the 12th and 13th.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 0; i < 11; ++i) fields >> field;
  double utime = 0, stime = 0;
  fields >> utime >> stime;
  return (utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The same to the nanosecond, for a process that still runs: the sum of its threads' run times
// in /proc/PID/task/TID/schedstat. A thread that has ended is no longer counted, so only for
// spans over which the threads stay.
double own_cpu_ms_precise(pid_t pid) {
  double ns = 0;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    double run_ns = 0;
    std::ifstream(task.path() / "schedstat") >> run_ns;
    ns += run_ns;
  }
  return ns / 1e6;
}

// VmHWM in KB, 0 once the process has released its memory.
long peak_rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

pid_t spawn(const std::vector<std::string>& args, const std::string& log_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(2);
  }
  return pid;
}

struct Usage {
  double wall_ms = 0;  // from the spawn to the exit
  double cpu_ms = 0;
  long peak_rss_kb = 0;
};

// Waits for `pid` to exit, calling `tick` about every 10 ms meanwhile (its argument: the time
// since the spawn), and returns the process's own figures. `fd`, if not -1, wakes the loop at
// once when readable, so that `tick` can note the moment.
Usage wait_measuring(pid_t pid, Clock::time_point spawned,
                     const std::function<void(double)>& tick = {}, int fd = -1) {
  Usage usage;
  for (;;) {
    usage.peak_rss_kb = std::max(usage.peak_rss_kb, peak_rss_kb(pid));
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (info.si_pid == pid) break;
    pollfd wake{fd, POLLIN, 0};
    poll(&wake, fd < 0 ? 0 : 1, 10);
    if (tick) tick(ms_between(spawned, Clock::now()));
  }
  usage.wall_ms = ms_between(spawned, Clock::now());
  usage.cpu_ms = own_cpu_ms(pid);
  waitpid(pid, nullptr, 0);
  return usage;
}

// Notes when DIR/vorrincode.txt is written: IN_CLOSE_WRITE, so the file is complete. fd() wakes
// wait_measuring at once, and note() takes the time then.
class ResultWatch {
 public:
  explicit ResultWatch(const testkit::TempDir& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    inotify_add_watch(fd_, dir.str().c_str(), IN_CLOSE_WRITE);
  }
  ~ResultWatch() { close(fd_); }
  ResultWatch(const ResultWatch&) = delete;
  ResultWatch& operator=(const ResultWatch&) = delete;

  int fd() const { return fd_; }
  void note() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (!written_ && event->len > 0 && event->name == std::string_view("vorrincode.txt")) {
          written_ = Clock::now();
          written_wall_ms_ = wall_clock_ms();
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
  std::optional<Clock::time_point> written() const { return written_; }
  // The same moment on the clock of the page's Date.now().
  double written_wall_ms() const { return written_wall_ms_; }

 private:
  int fd_;
  std::optional<Clock::time_point> written_;
  double written_wall_ms_ = 0;
};

void check_result(const testkit::TempDir& out, const std::string& expected, const char* who) {
  const auto got = testkit::read_file(out.path() / "vorrincode.txt");
  if (got != expected) {
    std::fprintf(stderr, "%s wrote \"%s\", expected \"%s\"; its output:\n%s\n", who, got.c_str(),
                 expected.c_str(), testkit::read_file(out.path() / "log").c_str());
    std::exit(1);
  }
}

// The page changes its address with history.pushState, which takes effect at once, after a random
// delay, so that the change falls at every point of the 500 ms polling cycle. The new address
// carries the wall clock time of the change; the tool's write is timed by inotify (IN_CLOSE_WRITE:
// the file is complete) on the same clock. Bound: one interval, one query, the write.
// With `events`, VORRINCODE_CALLBACK names the address the page moves to: the browser's report
// of the move ends the run, not the next reading of the address.
int bench_latency(int runs, bool events) {
  std::vector<double> latencies;
  for (int i = 0; i < runs; ++i) {
    testkit::HttpServer server;
    // The moved address carries the time of the move: the run may end before any request the
    // page sends after it reaches the server.
    server.route("/", testkit::html_page("addEventListener('load', () => setTimeout(() => {"
                                         "  history.pushState(null, '', '/moved?t=' + Date.now());"
                                         "}, 1000 + Math.random() * 500));"));
    testkit::TempDir out;
    ResultWatch result(out);
    if (events) setenv("VORRINCODE_CALLBACK", server.url("/moved").c_str(), 1);
    const auto start = Clock::now();
    const pid_t pid = spawn({VORRIN_TOOL, server.url("/"), out.str()}, out.str() + "/log");
    wait_measuring(
        pid, start, [&](double) { result.note(); }, result.fd());
    const std::string prefix = server.url("/moved?t=");
    const auto got = testkit::read_file(out.path() / "vorrincode.txt");
    if (!got.starts_with(prefix)) check_result(out, prefix + "TIME", "the tool");
    const std::optional<double> changed_ms = std::stod(got.substr(prefix.size()));
    if (!result.written()) {
      std::printf("run %2d: no write seen, left out\n", i + 1);
      continue;
    }
    latencies.push_back(result.written_wall_ms() - *changed_ms);
    std::printf("run %2d: %.1f ms\n", i + 1, latencies.back());
  }
  if (latencies.empty()) return 1;
  std::printf(
      "change-to-file latency (%s) over %zu runs: median %.1f ms, p95 %.1f ms, max %.1f ms\n",
      events ? "events" : "readings", latencies.size(), median(latencies),
      percentile(latencies, 95), *std::max_element(latencies.begin(), latencies.end()));
  return 0;
}

// Round trips of Runtime.evaluate on a loaded page, as the watcher sends them, back to back.
int bench_query(int runs) {
  testkit::HttpServer server;
  server.route("/", testkit::html_page());
  std::vector<double> times;
  browser::Launcher launcher(support::Scope::make_root(),
                             {.executable = browser::find_browser(std::nullopt).value()});
  browser::PageSession session(launcher.scope());
  auto run_ctx = session.scope()->make_child_for(std::chrono::seconds(60));
  auto queries = [&]() -> support::Status {
    auto endpoint = launcher.launch(run_ctx);
    if (!endpoint) return support::fail(endpoint.error());
    auto transport = browser::open_transport(std::move(*endpoint), run_ctx);
    if (!transport) return support::fail(transport.error());
    if (auto started = session.start(run_ctx, std::move(*transport)); !started) return started;
    if (auto loaded = browser::navigate_and_wait(run_ctx, session, server.url("/")); !loaded) {
      return loaded;
    }
    for (int i = 0; i < runs; ++i) {
      const auto start = Clock::now();
      auto address = browser::query_location(run_ctx, session);
      times.push_back(ms_between(start, Clock::now()));
      if (!address) return support::fail(address.error());
    }
    return {};
  };
  auto done = queries();
  run_ctx->cancel();
  if (!done) {
    std::fprintf(stderr, "run failed: %s\n", done.error().text().c_str());
    return 1;
  }
  std::printf("location query over %d queries: median %.3f ms, p95 %.3f ms\n", runs, median(times),
              percentile(times, 95));
  return 0;
}

// A page that never changes. The window opens once the page has been requested and its load has
// had a second; after it the tool gets SIGTERM, which ends its run. CPU is taken at both ends of
// the window, from the threads' run times and, as a check that no thread came and went, from the
// 10 ms ticks; the whole life (launch, wait, teardown) is printed beside it.
int bench_idle(int seconds) {
  testkit::HttpServer server;
  server.route("/", testkit::html_page());
  testkit::TempDir out;
  const auto start = Clock::now();
  const pid_t pid = spawn({VORRIN_TOOL, server.url("/"), out.str()}, out.str() + "/log");
  std::optional<double> requested_ms, window_start_ms, cpu_at_start, ticks_at_start;
  double cpu_in_window = 0, ticks_in_window = 0, window_ms = 0;
  const auto usage = wait_measuring(pid, start, [&](double now_ms) {
    if (!requested_ms) {
      if (!server.requests().empty()) requested_ms = now_ms;
    } else if (!window_start_ms) {
      if (now_ms - *requested_ms < 1000) return;
      window_start_ms = now_ms;
      cpu_at_start = own_cpu_ms_precise(pid);
      ticks_at_start = own_cpu_ms(pid);
    } else if (window_ms == 0 && now_ms - *window_start_ms >= seconds * 1000.0) {
      window_ms = now_ms - *window_start_ms;
      cpu_in_window = own_cpu_ms_precise(pid) - *cpu_at_start;
      ticks_in_window = own_cpu_ms(pid) - *ticks_at_start;
      kill(pid, SIGTERM);
    }
  });
  check_result(out, "Error: context canceled", "the tool");
  std::printf("idle wait of %.1f s: own CPU %.1f ms (ticks: %.0f ms) = %.3f %% of one core\n",
              window_ms / 1000, cpu_in_window, ticks_in_window, 100 * cpu_in_window / window_ms);
  std::printf("whole life %.1f s: own CPU %.0f ms, own peak RSS %.1f MB\n", usage.wall_ms / 1000,
              usage.cpu_ms, usage.peak_rss_kb / 1024.0);
  return 0;
}

// The same page for both: it moves 1 s after its load. Runs alternate, so that a slow spell of
// the machine falls on both. Wall time is spawn to exit, the teardown of the browser included;
// the time to the result file is printed beside it.
int bench_compare(const std::string& script, int runs, const std::string& chromium) {
  testkit::HttpServer server;
  server.route("/", testkit::html_page("addEventListener('load', () => setTimeout(() => {"
                                       "  location.href = '/next';"
                                       "}, 1000));"));
  server.route("/next", testkit::html_page());
  struct Figures {
    std::vector<double> wall, written, rss_mb, cpu;
  } tool, node;
  for (int i = 0; i < runs; ++i) {
    for (const bool is_tool : {true, false}) {
      testkit::TempDir out;
      ResultWatch result(out);
      const auto start = Clock::now();
      const pid_t pid =
          is_tool
              ? spawn({VORRIN_TOOL, server.url("/"), out.str()}, out.str() + "/log")
              : spawn({"node", script, server.url("/"), out.str(), chromium}, out.str() + "/log");
      const auto usage = wait_measuring(
          pid, start, [&](double) { result.note(); }, result.fd());
      check_result(out, server.url("/next"), is_tool ? "the tool" : "the node script");
      auto& figures = is_tool ? tool : node;
      figures.wall.push_back(usage.wall_ms);
      figures.written.push_back(result.written() ? ms_between(start, *result.written()) : -1);
      figures.rss_mb.push_back(usage.peak_rss_kb / 1024.0);
      figures.cpu.push_back(usage.cpu_ms);
      std::printf(
          "run %d %s: wall %5.0f ms (file at %5.0f ms), own RSS %5.1f MB, own CPU %4.0f ms\n",
          i + 1, is_tool ? "tool" : "node", usage.wall_ms, figures.written.back(),
          figures.rss_mb.back(), usage.cpu_ms);
    }
  }
  for (const auto* figures : {&tool, &node}) {
    std::printf("median %s: wall %5.0f ms (file at %5.0f ms), own RSS %5.1f MB, own CPU %4.0f ms\n",
                figures == &tool ? "tool" : "node", median(figures->wall), median(figures->written),
                median(figures->rss_mb), median(figures->cpu));
  }
  std::printf("tool/node: wall %.2fx, file %.2fx, own RSS %.3fx, own CPU %.3fx\n",
              median(tool.wall) / median(node.wall), median(tool.written) / median(node.written),
              median(tool.rss_mb) / median(node.rss_mb), median(tool.cpu) / median(node.cpu));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto number = [&](std::size_t i, int fallback) {
    return args.size() > i ? std::atoi(args[i].c_str()) : fallback;
  };
  // Every browser these runs start, the tool's and the script's, is the wrapper.
  const testkit::ChromiumWrapper wrapper;
  setenv("PATH", wrapper.path_with_wrapper().c_str(), 1);
  const std::string mode = args.empty() ? "" : args[0];
  // The figures depend on what else the machine is doing.
  std::printf("load average: %s", testkit::read_file("/proc/loadavg").c_str());
  if (mode == "latency") return bench_latency(number(1, 20), false);
  if (mode == "latency-events") return bench_latency(number(1, 20), true);
  if (mode == "query") return bench_query(number(1, 200));
  if (mode == "idle") return bench_idle(number(1, 60));
  if (mode == "compare" && args.size() > 1) {
    return bench_compare(args[1], number(2, 5), wrapper.bin_dir() + "/chromium");
  }
  std::fprintf(stderr,
               "usage: tool_bench latency [N] | latency-events [N] | query [N] | idle [SECONDS] | "
               "compare SCRIPT [N]\n");
  return 2;
}
