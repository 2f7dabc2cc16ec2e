// The time limit, through the driver function, so that a short limit stands in for the 180 s.

#include <gtest/gtest.h>

#include <sstream>

#include "driver/run.h"
#include "e2e_fixture.h"
#include "testing/scoped_env.h"

namespace vorrin::testkit {
namespace {
using namespace std::chrono_literals;

// The limit covers the browser's start too, which takes seconds on a busy machine: a tool built
// with ASan beside a full CI run on 4 cores was still taking over the tab at 12 s.
constexpr auto kShortLimit = 30s;
struct DeadlineCase {
  std::string name;
  HttpAnswer start_page;
  std::string awaited_request;  // proof that the browser got as far as the page
  friend void PrintTo(const DeadlineCase& c, std::ostream* os) { *os << c.name; }
};

class TimeLimit : public EndToEnd, public ::testing::WithParamInterface<DeadlineCase> {};

TEST_P(TimeLimit, EndsTheRunAndTheBrowser) {
  server_.route("/start", GetParam().start_page);
  server_.route("/never.png", never_answering());
  const auto options = tool_options();
  ScopedEnv env({{"PATH", options.env.at("PATH")},
                 {"TMPDIR", options.env.at("TMPDIR")},
                 {"HOME", options.env.at("HOME")}});
  std::ostringstream out;

  driver::run({.url = server_.url("/start"),
               .output_dir = out_dir(),
               .settings = {.time_limit = kShortLimit}},
              out);

  ASSERT_TRUE(server_.wait_for_request(GetParam().awaited_request, 0ms))
      << "the limit ran out before the browser got to the page: " << read_file(result_path());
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
}  // namespace vorrin::testkit
