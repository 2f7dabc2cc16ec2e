/*
 * Runs the driver in-process against an installed fake browser and checks what the run leaves
 * behind. The run functions all end in run_with, which captures the printed output; run_against
 * adds a temporary output directory and reads the result file from it. The JSON helpers at the end
 * build script pieces for the fake.
 */
#include "testing/fake_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <utility>

#include "driver/run.h"
#include "testing/temp_dir.h"

namespace vorrin::testkit {

using cdp::Json;

namespace {

std::string run_with(const FakeBrowser& fake, const std::string& output_dir,
                     driver::Settings settings, std::string url) {
  std::ostringstream out;
  driver::run({.url = std::move(url), .output_dir = output_dir, .settings = std::move(settings)},
              out);
  // A run that fails before starting the browser records no pid, so there is no process to check.
  if (fake.pid()) {
    EXPECT_FALSE(fake.alive()) << "the browser outlived the run";
  }
  // The path comes from the recorded arguments, so it is still known after the browser has gone.
  const auto profile = fake.profile_dir();
  if (!profile.empty()) {
    EXPECT_FALSE(std::filesystem::exists(profile)) << profile;
  }
  return out.str();
}

}  // namespace

std::string run_writing_to(const FakeBrowser& fake, const std::string& output_dir,
                           std::chrono::nanoseconds limit, std::string url,
                           driver::Transport transport) {
  return run_with(fake, output_dir, {.time_limit = limit, .transport = transport}, std::move(url));
}

Outcome run_against(const FakeBrowser& fake, const driver::Settings& settings, std::string url) {
  TempDir out_dir;
  std::string out = run_with(fake, out_dir.str(), settings, std::move(url));
  // The result file is read into a string before out_dir goes out of scope.
  return {read_file(out_dir.path() / "vorrincode.txt"), std::move(out)};
}

Outcome run_against(const FakeBrowser& fake, std::chrono::nanoseconds limit, std::string url,
                    driver::Transport transport) {
  return run_against(fake, {.time_limit = limit, .transport = transport}, std::move(url));
}

std::string error_of(const Outcome& outcome) {
  EXPECT_EQ(outcome.out, "");
  return outcome.result;
}

Json reply_error(int code, const char* message) {
  return {{"error", {{"code", code}, {"message", message}}}};
}

Json rule(const char* method, Json actions, const char* on) {
  return {{"method", method}, {"on", on}, {"actions", std::move(actions)}};
}

Json rules(std::initializer_list<Json> list) { return {{"rules", Json(list)}}; }

}  // namespace vorrin::testkit
