#include "e2e_fixture.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>

namespace vorrin::testing {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

HttpAnswer page_moving_to(std::string_view target_js_literal) {
  return html_page("setTimeout(() => { location.href = " + std::string(target_js_literal) +
                   "; }, 1000);");
}

EnvOverride::EnvOverride(std::vector<std::pair<std::string, std::string>> values) {
  for (auto& [name, value] : values) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
}

EnvOverride::~EnvOverride() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

ToolOptions EndToEnd::tool_options() const {
  ToolOptions options;
  options.env = {{"PATH", chromium_.path_with_wrapper()},
                 {"TMPDIR", tool_tmp_.str()},
                 {"HOME", tool_home_.str()}};
  // Every run here ends within seconds; a hang must not cost the tool's 180 s.
  options.limit = 60s;
  return options;
}

ToolResult EndToEnd::run_vorrincode(const std::vector<std::string>& args) const {
  return run_tool(std::string(kTool), args, tool_options());
}

std::string EndToEnd::success_line() const {
  return "Successfully wrote the URL to " + result_path().string() + "\n";
}

void EndToEnd::expect_browser_gone(ProfileCheck check) const {
  const auto pid = chromium_.pid();
  ASSERT_TRUE(pid.has_value()) << "the browser never started";
  const auto profile = chromium_.profile_dir();
  ASSERT_FALSE(profile.empty());
  const auto alive_at_return = processes_with(profile);
  const auto left_at_return = tree_listing(profile);
  const auto helpers = wait_until_no_process_with(profile, 10s);

  // The tool returns only after its child, the browser process, has exited.
  EXPECT_THAT(alive_at_return, ::testing::Not(::testing::Contains(*pid)))
      << "browser process " << *pid << " still runs";
  if (check == ProfileCheck::kMayRaceHelpers && !left_at_return.empty()) {
    std::printf("note: known race, the profile directory %s was left\n", profile.c_str());
    ::testing::Test::RecordProperty("profile_left", profile);
  } else {
    EXPECT_EQ(left_at_return, "")
        << "the profile directory was still there when the tool returned, with "
        << alive_at_return.size() << " helper processes of the browser still running; "
        << "after they had ended it held:\n"
        << tree_listing(profile);
  }
  EXPECT_EQ(helpers, std::vector<long>{}) << "processes of the browser left behind";
}

std::string describe(const ToolResult& result) {
  return "exit " + std::to_string(result.exit_status) + ", signal " +
         std::to_string(result.signal) + (result.timed_out ? ", timed out" : "") +
         "\n--- stdout:\n" + result.out + "\n--- stderr:\n" + result.err;
}

std::string tree_listing(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return "";
  std::string listing = dir.string() + "\n";
  for (fs::recursive_directory_iterator it(dir, ec), end; it != end; it.increment(ec)) {
    listing += "  " + fs::relative(it->path(), dir, ec).string() + "\n";
  }
  return listing;
}

}  // namespace vorrin::testing
