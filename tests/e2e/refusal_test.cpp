// A browser whose administrator forbids remote debugging: Chromium under a managed policy says so
// in its output and runs on without an endpoint. The start fails at that line, with the
// browser's text, instead of waiting for the endpoint's limit.
//
// The policy is seen by this case's browser only: the run goes in a mount namespace of its own
// (unshare -m, private propagation), where a copy of /etc/chromium with the policy file added is
// bind-mounted over /etc/chromium. Debian's Chromium reads its managed policies from
// /etc/chromium/policies/managed, which need not exist outside.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "e2e_fixture.h"

namespace vorrin::testkit {
namespace {
namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kSystemPolicyParent = "/etc/chromium";
constexpr std::string_view kRefusal =
    "DevTools remote debugging is disallowed by the system admin.";

class RefusedDebugging : public EndToEnd {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace of the case's own needs root";
    if (!fs::is_directory(kSystemPolicyParent)) GTEST_SKIP() << "no /etc/chromium to mount over";
    fs::copy(kSystemPolicyParent, etc_.path(), fs::copy_options::recursive);
    fs::create_directories(etc_.path() / "policies" / "managed");
    std::ofstream(etc_.path() / "policies" / "managed" / "no_debugging.json")
        << R"({"RemoteDebuggingAllowed": false})"
        << "\n";
  }

  // The tool on `url`, in a mount namespace where /etc/chromium holds the policy.
  ToolResult run_under_policy(const std::string& url) const {
    return run_tool("/usr/bin/unshare",
                    {"--mount", "--propagation", "private", "/bin/sh", "-c",
                     "mount --bind \"$0\" /etc/chromium && exec \"$@\"", etc_.str(),
                     std::string(kTool), url, out_dir()},
                    tool_options());
  }

  TempDir etc_;
};

TEST_F(RefusedDebugging, StartFailsAtTheBrowsersRefusalWithItsText) {
  server_.route("/start", page_moving_to("'/done'", Move::kAtOnce));

  const auto result = run_under_policy(server_.url("/start"));

  EXPECT_EQ(result.exit_status, 0) << describe(result);
  const auto text = read_file(result_path());
  // The endpoint's limit would have given "websocket url timeout reached", or the pipe's text.
  EXPECT_THAT(text, StartsWith("Error: chrome failed to start:\n"));
  // The output up to the refusal, that line last.
  EXPECT_THAT(text, EndsWith(std::string(kRefusal) + "\n"));
  EXPECT_THAT(result.err, HasSubstr("administrator forbids the remote debugging this tool needs"));
  EXPECT_THAT(result.err, HasSubstr("RemoteDebuggingAllowed"));
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(server_.requests().empty()) << "the page was opened";
  expect_browser_gone();
}

}  // namespace
}  // namespace vorrin::testkit
