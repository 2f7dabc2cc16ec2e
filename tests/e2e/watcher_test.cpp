// Watching the address: which changes are captured, and what ends the watch early.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "devtools_peer.h"
#include "e2e_fixture.h"

namespace vorrin::testkit {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ChangeCase {
  std::string name;
  // Sets up the server; gives the URL to open and the address the tool must capture.
  std::function<std::pair<std::string, std::string>(HttpServer&)> pages;
  // Paths the server must have been asked for, in this order.
  std::vector<std::string> requested;
  friend void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }
};

class AddressChange : public EndToEnd, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(AddressChange, IsCaptured) {
  const auto [url, expected] = GetParam().pages(server_);

  const auto result = run_on(url);

  EXPECT_EQ(result.exit_status, 0) << describe(result);
  EXPECT_EQ(read_file(result_path()), expected);
  EXPECT_EQ(result.out, success_line());
  std::vector<std::string> paths;
  for (const auto& request : server_.requests()) {
    if (request.target != "/favicon.ico") paths.push_back(request.target);
  }
  EXPECT_EQ(paths, GetParam().requested);
  expect_browser_gone();
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, AddressChange,
    ::testing::Values(
        ChangeCase{"FragmentOnly",
                   [](HttpServer& server) {
                     server.route("/start", html_page("setTimeout(() => { location.hash = "
                                                      "'done'; }, 1000);"));
                     return std::pair{server.url("/start"), server.url("/start#done")};
                   },
                   {"/start"}},
        ChangeCase{"HistoryPushState",
                   [](HttpServer& server) {
                     server.route("/start", html_page("setTimeout(() => { history.pushState({}, "
                                                      "'', '/pushed?step=2'); }, 1000);"));
                     return std::pair{server.url("/start"), server.url("/pushed?step=2")};
                   },
                   {"/start"}},
        // The load wait follows the redirects to the page that loads; its first reading is
        // that page, so the later script change is what counts.
        ChangeCase{"RedirectChainThenScript",
                   [](HttpServer& server) {
                     server.route("/r1", redirect("/r2"));
                     server.route("/r2", redirect("/start"));
                     server.route("/start", page_moving_to("'/done?code=xyz'"));
                     server.route("/done", html_page());
                     return std::pair{server.url("/r1"), server.url("/done?code=xyz")};
                   },
                   {"/r1", "/r2", "/start", "/done?code=xyz"}},
        // The sign-in callback case: nothing listens there, the browser shows its error page,
        // and the address that failed to load is what the user wants.
        ChangeCase{"MoveToClosedPort",
                   [](HttpServer& server) {
                     const auto target =
                         "http://127.0.0.1:" + std::to_string(closed_port()) + "/callback?code=abc";
                     server.route("/start", page_moving_to("'" + target + "'"));
                     return std::pair{server.url("/start"), target};
                   },
                   {"/start"}}),
    [](const auto& info) { return info.param.name; });

// A page that reloads itself every few milliseconds, its main thread busy between, then moves on:
// the browser answers a reading that one of its reloads cut off with its server error and reports
// the new document after it, and the watch reads again, so the move at the end is the result.
TEST_F(EndToEnd, ReadingsCutOffByThePagesOwnReloadsAreReadAgain) {
  server_.route("/busy",
                html_page("const n = Number(sessionStorage.n || 0) + 1; sessionStorage.n = n;"
                          "setTimeout(() => {"
                          "  if (n > 80) { location.replace('/done?code=busy'); return; }"
                          "  location.reload();"
                          "  const end = Date.now() + 40; while (Date.now() < end) {}"
                          "}, 5);"));
  server_.route("/done", html_page());

  const auto result = run_on(server_.url("/busy"));

  EXPECT_EQ(result.exit_status, 0) << describe(result);
  EXPECT_EQ(read_file(result_path()), server_.url("/done?code=busy")) << describe(result);
  EXPECT_EQ(result.out, success_line());
  expect_browser_gone();
}

// The first navigation stays inside about:blank, so no page of ours is loaded; the change comes
// from outside, as if typed by a person, through a second DevTools client.
TEST_F(EndToEnd, SameDocumentFirstNavigationThenChange) {
  VORRIN_SKIP_OVER_PIPE();
  RunningTool tool(std::string(kTool), {"about:blank#start", out_dir()}, tool_options());

  std::string first_url;
  for (auto until = std::chrono::steady_clock::now() + 30s;
       first_url != "about:blank#start" && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(100ms);
    first_url = DevToolsPeer(chromium_.profile_dir()).first_page_url();
  }
  ASSERT_EQ(first_url, "about:blank#start");
  // Time for the watcher's first reading, which must still see the old address.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(DevToolsPeer(chromium_.profile_dir()).evaluate_in_first_page("location.hash = 'moved'"),
            "");
  const auto result = tool.wait();

  EXPECT_EQ(result.exit_status, 0) << describe(result);
  EXPECT_EQ(read_file(result_path()), "about:blank#moved");
  EXPECT_EQ(result.out, success_line());
  expect_browser_gone();
}

// As if the user closed the browser, or it crashed, while the tool waits for a change.
class BrowserEnds : public EndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P(BrowserEnds, WhileWatchingGivesContextCanceled) {
  server_.route("/start", html_page("addEventListener('load', () => fetch('/loaded'));"));
  server_.route("/loaded", plain(200, "ok"));
  RunningTool tool(std::string(kTool), {server_.url("/start"), out_dir()}, tool_options());
  ASSERT_TRUE(server_.wait_for_request("/loaded", 30s));
  // The load wait is over by now; let the watcher get into its polling.
  std::this_thread::sleep_for(1s);
  const auto pid = chromium_.pid();
  ASSERT_TRUE(pid.has_value());

  ASSERT_EQ(::kill(static_cast<pid_t>(*pid), GetParam()), 0);
  const auto result = tool.wait();

  EXPECT_EQ(result.exit_status, 0) << describe(result);
  EXPECT_EQ(read_file(result_path()), "Error: context canceled");
  EXPECT_EQ(result.out, "");
  expect_browser_gone();
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, BrowserEnds, ::testing::Values(SIGTERM, SIGKILL),
                         [](const auto& info) {
                           return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGKILL");
                         });

struct OutputCase {
  std::string name;
  std::string subdir;         // inside the test's output directory; empty for itself
  std::string prior_content;  // an older result file, if not empty
  friend void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }
};

class OutputDirectory : public EndToEnd, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(OutputDirectory, HoldsOnlyTheNewAddress) {
  server_.route("/start", page_moving_to("'/done'"));
  const auto dir = out_.path() / GetParam().subdir;
  fs::create_directories(dir);
  const auto file = dir / "vorrincode.txt";
  if (!GetParam().prior_content.empty()) std::ofstream(file) << GetParam().prior_content;

  const auto result = run_vorrincode({server_.url("/start"), dir.string()});

  EXPECT_EQ(result.exit_status, 0) << describe(result);
  EXPECT_EQ(read_file(file), server_.url("/done"));
  EXPECT_EQ(result.out, "Successfully wrote the URL to " + file.string() + "\n");
  expect_browser_gone();
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, OutputDirectory,
    ::testing::Values(
        OutputCase{"LongerOldResultIsTruncated", "",
                   "Error: an older and much longer result that must not survive the run\n"},
        OutputCase{"SpacesAndNonAscii", "Ergebnis der Anmeldung \xC3\xBC\xC3\xA9 \xE6\x9D\xB1",
                   ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vorrin::testkit
