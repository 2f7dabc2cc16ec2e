// Opening the URL: navigations the browser refuses or never finishes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "driver/run.h"
#include "e2e_fixture.h"
#include "testing/chromium_wrapper.h"

namespace vorrin::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct FailureCase {
  std::string name;
  // Sets up the server and gives the URL to open.
  std::function<std::string(HttpServer&)> url;
  std::string result;
};

class NavigationFailure : public EndToEnd, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(NavigationFailure, EndsTheRunWithTheBrowsersText) {
  const auto result = run_on(GetParam().url(server_));

  EXPECT_EQ(result.exit_status, 0) << describe(result);
  EXPECT_EQ(read_file(result_path()), GetParam().result);
  EXPECT_EQ(result.out, "");
  expect_browser_gone();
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

// Through the driver function, so that a short time limit stands in for the 180 s.
struct DeadlineCase {
  std::string name;
  HttpAnswer start_page;
  std::string awaited_request;  // proof that the browser got as far as the page
};

class TimeLimit : public EndToEnd, public ::testing::WithParamInterface<DeadlineCase> {};

TEST_P(TimeLimit, EndsTheRunAndTheBrowser) {
  server_.route("/start", GetParam().start_page);
  server_.route("/never.png", never_answering());
  const auto options = tool_options();
  EnvOverride env({{"PATH", *options.env.at("PATH")},
                   {"TMPDIR", *options.env.at("TMPDIR")},
                   {"HOME", *options.env.at("HOME")}});
  std::ostringstream out;

  driver::run({.url = server_.url("/start"),
               .output_dir = out_dir(),
               .settings = driver::driver_launch_settings(),
               .time_limit = 5s},
              out);

  EXPECT_TRUE(server_.wait_for_request(GetParam().awaited_request, 0ms));
  EXPECT_EQ(read_file(result_path()), "Error: context deadline exceeded");
  EXPECT_EQ(out.str(), "");
  expect_browser_gone();
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, TimeLimit,
                         ::testing::Values(
                             // The load event waits for the image, which never comes.
                             DeadlineCase{"LoadEventNeverFires",
                                          html("<!doctype html><img src=\"/never.png\">"),
                                          "/never.png"},
                             DeadlineCase{"AddressNeverChanges", html_page(), "/start"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vorrin::testing
