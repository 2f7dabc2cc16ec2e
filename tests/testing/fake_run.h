#pragma once
// One in-process run of the tool against the scripted fake browser, and the script pieces that
// most failure cases are made of.

#include <chrono>
#include <initializer_list>
#include <string>

#include "cdp/json.h"
#include "driver/settings.h"
#include "testing/fake_browser.h"

namespace vorrin::testkit {

struct Outcome {
  std::string result;  // the result file's content
  std::string out;     // standard output
};

// Runs the driver against `fake` over `transport` and checks what every run must leave: the
// browser gone and its profile removed by the time the run returns.
Outcome run_against(const FakeBrowser& fake,
                    std::chrono::nanoseconds limit = std::chrono::seconds(20),
                    std::string url = "http://127.0.0.1:9/start",
                    driver::Transport transport = driver::Transport::kPort);

// The same with these settings.
Outcome run_against(const FakeBrowser& fake, const driver::Settings& settings,
                    std::string url = "http://127.0.0.1:9/start");

// Runs the driver against `fake` with the result file in `output_dir`, with the same checks;
// what it printed.
std::string run_writing_to(const FakeBrowser& fake, const std::string& output_dir,
                           std::chrono::nanoseconds limit = std::chrono::seconds(20),
                           std::string url = "http://127.0.0.1:9/start",
                           driver::Transport transport = driver::Transport::kPort);

// The result file of a failed run, which prints nothing.
std::string error_of(const Outcome& outcome);

// A rule action answering with a protocol error.
cdp::Json reply_error(int code, const char* message);
// A rule for `method` on `on` ("tab", "browser" or "" for both) with these actions.
cdp::Json rule(const char* method, cdp::Json actions, const char* on = "tab");
// A script made of these rules only.
cdp::Json rules(std::initializer_list<cdp::Json> list);

}  // namespace vorrin::testkit
