// Whole runs of the tool, in process, against the fake browser and against the real Chromium:
//   run_bench fake [N]       N runs against a fake that answers at once and whose address changes
//                            at the second reading (one 500 ms polling interval per run)
//   run_bench log [N]        N runs each with and without the protocol log, alternating, against
//                            the fake replaying a recorded session with a 1.9 MB frame
//   run_bench chromium [N]   N launches of the real Chromium (a wrapper named chromium first on
//                            PATH): spawn to endpoint line, then endpoint to takeover done
//   run_bench transports [N] N whole runs over each transport, the port and the pipe in turn,
//                            against the real Chromium (as above) on a page on 127.0.0.1 that
//                            moves half a second after its load, then against the fake browser
// Prints medians and this process's peak RSS (the tool's own: the browser is another process).

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "browser/launch/browser_search.h"
#include "browser/launch/endpoint.h"
#include "browser/launch/launcher.h"
#include "browser/session/page_session.h"
#include "browser/steps/url_watcher.h"
#include "driver/run.h"
#include "testing/fake_browser.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vorrin;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int bench_fake(int runs, const char* fake_program) {
  std::vector<double> walls;
  for (int i = 0; i < runs; ++i) {
    testkit::FakeBrowser fake(cdp::Json{{"addresses", {"http://a/", "http://b/"}}}, fake_program);
    testkit::TempDir out;
    std::ostringstream console;
    const auto start = Clock::now();
    driver::run({.url = "http://a/", .output_dir = out.str()}, console);
    walls.push_back(ms_since(start));
  }
  std::printf(
      "fake browser: %d runs, median wall %.1f ms (includes one %lld ms polling interval), "
      "peak RSS %ld KB\n",
      runs, median(walls), static_cast<long long>(browser::kPollingInterval.count()),
      peak_rss_kb());
  return 0;
}

// The recorded session of a page that logs one huge console message: the costliest log line.
int bench_log(int runs, const char* fake_program) {
  const std::string session = std::string(VORRIN_SESSIONS_DIR) + "/u.jsonl";
  std::vector<double> without, with;
  std::size_t log_bytes = 0;
  for (int i = 0; i < 2 * runs; ++i) {
    const bool logged = i % 2 == 1;
    testkit::FakeBrowser fake(cdp::Json{{"replay", {{"file", session}}}}, fake_program);
    testkit::TempDir out;
    std::ostringstream console;
    driver::RunConfig config;
    config.url = "http://127.0.0.1:38401/u";
    config.output_dir = out.str();
    const std::string log = out.str() + "/session.jsonl";
    if (logged) config.settings.protocol_log = log;
    const auto start = Clock::now();
    driver::run(config, console);
    (logged ? with : without).push_back(ms_since(start));
    if (logged) log_bytes = testkit::read_file(log).size();
  }
  std::printf(
      "replayed session u: %d runs each, median wall without the log %.1f ms, with it "
      "%.1f ms (%zu bytes of log a run)\n",
      runs, median(without), median(with), log_bytes);
  return 0;
}

// The system's Chromium with the plain run's command line.
browser::LaunchRecord chromium_record() {
  return {.executable = browser::find_browser(std::nullopt).value()};
}

int bench_chromium(int runs) {
  std::vector<double> endpoint, takeover;
  for (int i = 0; i < runs; ++i) {
    {
      browser::Launcher launcher(support::Scope::make_root(), chromium_record());
      auto run_ctx = launcher.scope()->make_child_for(std::chrono::seconds(60));
      const auto start = Clock::now();
      auto ws = launcher.launch(run_ctx);
      endpoint.push_back(ms_since(start));
      if (!ws) std::fprintf(stderr, "launch failed: %s\n", ws.error().text().c_str());
      run_ctx->cancel();
    }
    {
      browser::Launcher launcher(support::Scope::make_root(), chromium_record());
      browser::PageSession session(launcher.scope());
      auto run_ctx = session.scope()->make_child_for(std::chrono::seconds(60));
      const auto start = Clock::now();
      auto done = [&]() -> support::Status {
        auto endpoint = launcher.launch(run_ctx);
        if (!endpoint) return support::fail(endpoint.error());
        auto transport = browser::open_transport(std::move(*endpoint), run_ctx);
        if (!transport) return support::fail(transport.error());
        return session.start(run_ctx, std::move(*transport));
      }();
      takeover.push_back(ms_since(start) - endpoint.back());
      if (!done) std::fprintf(stderr, "run failed: %s\n", done.error().text().c_str());
      run_ctx->cancel();
    }
  }
  std::printf(
      "chromium: %d runs, median spawn->endpoint %.1f ms, endpoint->takeover done %.1f ms "
      "(the second from paired runs)\n",
      runs, median(endpoint), median(takeover));
  return 0;
}

int bench_transports(int runs, const char* fake_program) {
  using driver::Transport;
  testkit::HttpServer server;
  server.route("/start",
               testkit::html_page("setTimeout(() => { location.href = '/done'; }, 500);"));
  server.route("/done", testkit::html_page());
  for (const bool real : {true, false}) {
    std::vector<double> walls[2];
    for (int i = 0; i < 2 * runs; ++i) {
      const Transport transport = i % 2 == 0 ? Transport::kPort : Transport::kPipe;
      std::optional<testkit::FakeBrowser> fake;
      if (!real) fake.emplace(cdp::Json{{"addresses", {"http://a/", "http://b/"}}}, fake_program);
      testkit::TempDir out;
      std::ostringstream console;
      const auto start = Clock::now();
      driver::run({.url = real ? server.url("/start") : "http://a/",
                   .output_dir = out.str(),
                   .settings = {.transport = transport}},
                  console);
      walls[i % 2].push_back(ms_since(start));
      const std::string result = testkit::read_file(out.path() / "vorrincode.txt");
      if (result.starts_with("Error: ")) std::fprintf(stderr, "run failed: %s\n", result.c_str());
    }
    std::printf(
        "%s: %d runs each, alternating, median wall over the port %.1f ms, over the pipe %.1f ms\n",
        real ? "chromium" : "fake browser", runs, median(walls[0]), median(walls[1]));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "fake";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 20;
  if (mode == "fake") return bench_fake(runs, VORRIN_FAKE_BROWSER);
  if (mode == "log") return bench_log(runs, VORRIN_FAKE_BROWSER);
  if (mode == "chromium") return bench_chromium(runs);
  if (mode == "transports") return bench_transports(runs, VORRIN_FAKE_BROWSER);
  std::fprintf(stderr, "usage: run_bench fake|log|chromium|transports [N]\n");
  return 2;
}
