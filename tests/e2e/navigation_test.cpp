// Opening the URL: navigations that the browser refuses or that end without a page.

#include <gtest/gtest.h>

#include <functional>

#include "e2e_fixture.h"

namespace vorrin::testkit {
namespace {
using namespace std::chrono_literals;

struct FailureCase {
  std::string name;
  // Sets up the server and gives the URL to open.
  std::function<std::string(HttpServer&)> url;
  std::string result;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class NavigationFailure : public EndToEnd, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(NavigationFailure, EndsTheRunWithTheBrowsersText) {
  const auto result = run_on(GetParam().url(server_));

  EXPECT_EQ(result.exit_status, 0) << describe(result);
  EXPECT_EQ(read_file(result_path()), GetParam().result);
  EXPECT_EQ(result.out, "");
  expect_browser_gone(ProfileCheck::kMayRaceHelpers);
}

HttpAnswer download() {
  HttpAnswer answer;
  answer.headers = {{"Content-Type", "application/octet-stream"},
                    {"Content-Disposition", "attachment; filename=\"report.bin\""}};
  answer.body = "0123456789";
  return answer;
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, NavigationFailure,
    ::testing::Values(
        FailureCase{
            "RefusedConnection",
            [](HttpServer&) { return "http://127.0.0.1:" + std::to_string(closed_port()) + "/"; },
            "Error: page load error net::ERR_CONNECTION_REFUSED"},
        // The browser answers Page.navigate with an error reply; its text goes through.
        FailureCase{"InvalidUrl", [](HttpServer&) { return std::string("not a url"); },
                    "Error: Cannot navigate to invalid URL (-32000)"},
        FailureCase{"JavascriptUrl", [](HttpServer&) { return std::string("javascript:void(0)"); },
                    "Error: page load error net::ERR_ABORTED"},
        FailureCase{"Download",
                    [](HttpServer& server) {
                      server.route("/report.bin", download());
                      return server.url("/report.bin");
                    },
                    "Error: page load error net::ERR_ABORTED"},
        FailureCase{"NoContent",
                    [](HttpServer& server) {
                      server.route("/empty", plain(204));
                      return server.url("/empty");
                    },
                    "Error: page load error net::ERR_ABORTED"}),
    [](const auto& info) { return info.param.name; });

// The browser's helper processes outlive it by a moment and may still write into the profile.
// About one such run in twenty left the whole profile behind on a busy machine. Twenty runs, in
// batches that the suite can run side by side.
constexpr int kEarlyFailureBatches = 4;
constexpr int kEarlyFailureRunsPerBatch = 5;

class EarlyFailure : public EndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P(EarlyFailure, ProfileIsRemovedEveryTime) {
  for (int i = 1; i <= kEarlyFailureRunsPerBatch; ++i) {
    const int run = GetParam() * kEarlyFailureRunsPerBatch + i;
    const auto result = run_on("not a url");
    ASSERT_EQ(read_file(result_path()), "Error: Cannot navigate to invalid URL (-32000)")
        << describe(result);
    const auto profile = chromium_.profile_dir();
    EXPECT_EQ(tree_listing(profile), "") << "run " << run;
    wait_until_no_process_with(profile, 10s);
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, EarlyFailure, ::testing::Range(0, kEarlyFailureBatches));

}  // namespace
}  // namespace vorrin::testkit
