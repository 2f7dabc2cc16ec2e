// The tool as a user starts it: command line, result file, console, the browser it starts and
// what is left afterwards.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "e2e_fixture.h"
#include "testing/driver_switches.h"

namespace vorrin::testkit {
namespace {
namespace fs = std::filesystem;
using ::testing::UnorderedElementsAreArray;

TEST_F(EndToEnd, CapturesTheAddressThePageMovesTo) {
  server_.route("/start", page_moving_to("'/done?code=abc123'"));
  server_.route("/done", html_page());

  const auto result = run_on(server_.url("/start"));

  EXPECT_EQ(result.exit_status, 0) << describe(result);
  EXPECT_EQ(read_file(result_path()), server_.url("/done?code=abc123"));
  EXPECT_EQ(result.out, success_line());

  // The 27 switches, the profile, then the port or the pipe.
  const auto args = chromium_.arguments();
  ASSERT_EQ(args.size(), 30u) << ::testing::PrintToString(args);
  const std::vector<std::string> switches(args.begin(), args.begin() + 27);
  EXPECT_THAT(switches, UnorderedElementsAreArray(testkit::kDriverSwitches));
  // A new directory directly under the tool's temp directory.
  EXPECT_EQ(fs::path(chromium_.profile_dir()).parent_path(), tool_tmp_.path()) << args[27];
  EXPECT_EQ(args[28], over_pipe() ? "--remote-debugging-pipe" : "--remote-debugging-port=0");
  EXPECT_EQ(args[29], "about:blank");
  expect_browser_gone();
  // Nothing new at all: neither the profile nor Chromium's singleton folder beside it.
  EXPECT_TRUE(fs::is_empty(tool_tmp_.path())) << tree_listing(tool_tmp_.path());
}

TEST_F(EndToEnd, NoBrowserOnPathWritesTheNotFoundError) {
  TempDir empty_bin;
  auto options = tool_options();
  options.env["PATH"] = empty_bin.str();

  const auto result = run_tool(std::string(kTool), {server_.url("/"), out_dir()}, options);

  EXPECT_EQ(result.exit_status, 0) << describe(result);
  EXPECT_EQ(read_file(result_path()),
            "Error: exec: \"google-chrome\": executable file not found in $PATH");
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(fs::is_empty(tool_tmp_.path())) << "a profile directory was left";
  EXPECT_TRUE(server_.requests().empty());
}

// The tool adds no sandbox switch of its own, so the system's Chromium refuses to run as root;
// what it printed before exiting is the error.
TEST_F(EndToEnd, ChromiumAsRootWithoutNoSandboxFailsToStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "Chromium starts without --no-sandbox for other users";
  auto options = tool_options();
  options.env["PATH"] = fs::path(kSystemChromium).parent_path().string() + ":/bin";

  const auto result = run_tool(std::string(kTool), {server_.url("/"), out_dir()}, options);

  EXPECT_EQ(result.exit_status, 0) << describe(result);
  const auto text = read_file(result_path());
  EXPECT_TRUE(text.starts_with("Error: chrome failed to start:\n")) << text;
  EXPECT_THAT(text, ::testing::HasSubstr("Running as root without --no-sandbox is not supported"));
  // Every collected line keeps its own line end.
  EXPECT_TRUE(text.ends_with("\n")) << text;
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(fs::is_empty(tool_tmp_.path())) << "a profile directory was left";
}

TEST_F(EndToEnd, MissingOutputDirectoryReportsTheFailedErrorWrite) {
  server_.route("/start", page_moving_to("'/done'"));
  const auto missing = out_.path() / "missing";

  const auto result = run_vorrincode({server_.url("/start"), missing.string()});

  // The directory is checked first: nobody signs in for a result that cannot be written.
  EXPECT_EQ(result.exit_status, 0) << describe(result);
  const std::string error =
      "open " + (missing / "vorrincode.txt").string() + ": No such file or directory";
  EXPECT_EQ(result.out, "Failed to write error to file: " + error);
  EXPECT_THAT(result.err, ::testing::HasSubstr(" ERROR: " + error + "\n"));
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(chromium_.arguments().empty()) << "a browser was started";
}

class WrongArgumentCount : public EndToEnd,
                           public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(WrongArgumentCount, PrintsUsageAndStartsNothing) {
  // Run in the output directory, so a result file written relative to it would show too.
  auto options = tool_options();
  options.cwd = out_dir();

  const auto result = run_tool(std::string(kTool), GetParam(), options);

  EXPECT_EQ(result.exit_status, 1) << describe(result);
  EXPECT_TRUE(result.out.starts_with("Usage: ")) << result.out;
  EXPECT_TRUE(result.out.ends_with(" <URL> <Output Path>\n")) << result.out;
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
  EXPECT_TRUE(fs::is_empty(out_.path()));
  EXPECT_TRUE(chromium_.arguments().empty()) << "a browser was started";
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, WrongArgumentCount,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"http://127.0.0.1:9/"},
                      std::vector<std::string>{"http://127.0.0.1:9/", ".", "extra"},
                      // Only the two exact spellings, alone, are not a wrong count.
                      std::vector<std::string>{"-h"}, std::vector<std::string>{"--HELP"}),
    [](const auto& info) {
      std::string name = std::to_string(info.param.size()) + "Arguments";
      for (const auto& arg : info.param) {
        if (arg.starts_with('-')) name += "_" + std::string(arg == "-h" ? "h" : arg.substr(2));
      }
      return name;
    });

struct LoneArgument {
  const char* arg;
  const char* out;  // all of standard output
};

class LoneArgumentTest : public EndToEnd, public ::testing::WithParamInterface<LoneArgument> {};

// Asked for on purpose, they succeed: exit 0, the text on standard output, nothing started.
TEST_P(LoneArgumentTest, PrintsAndExitsZero) {
  auto options = tool_options();
  options.cwd = out_dir();
  const auto result = run_tool(std::string(kTool), {GetParam().arg}, options);
  EXPECT_EQ(result.exit_status, 0) << describe(result);
  EXPECT_EQ(result.out, GetParam().out);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(fs::is_empty(out_.path()));
  EXPECT_TRUE(chromium_.arguments().empty()) << "a browser was started";
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, LoneArgumentTest,
    ::testing::Values(LoneArgument{"--version", "vorrincode " VORRIN_TOOL_VERSION "\n"},
                      LoneArgument{"--help", "Usage: " VORRIN_TOOL " <URL> <Output Path>\n"
                                             "Settings are VORRINCODE_* environment variables: "
                                             "see \"Settings\" in the README.\n"}),
    [](const auto& info) { return std::string(info.param.arg).substr(2); });

}  // namespace
}  // namespace vorrin::testkit
