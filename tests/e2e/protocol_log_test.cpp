// The protocol log on the real Chromium: written only when asked for, private, one JSON object a
// line from the first command on; a path that cannot be created ends the run before any browser.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "e2e_fixture.h"

namespace vorrin::testkit {
namespace {
namespace fs = std::filesystem;

// Drives the tool against pages of the fixture's server, once with VORRINCODE_PROTOCOL_LOG naming
// a file and once with that option empty, then judges each run by what is left on disk. Both tests
// register their routes first, run the tool to its end, and only then read the result, the modes
// and the log. The logged run is checked in two passes: the shape of every line, then order and
// content across the lines. The other run is checked by searching the test's directories for names
// a log could have.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // The mask drops the file-type bits, so a regular file's 0100600 compares as 0600. If stat
  // fails, the zeroed struct gives 0 and the test goes on with a recorded failure.
  return info.st_mode & 07777;
}

// Every file under the test's directories whose name a log could have.
std::vector<fs::path> log_like_files(const std::vector<fs::path>& roots) {
  std::vector<fs::path> found;
  for (const auto& root : roots) {
    std::error_code ec;
    // With the error code overloads, a root that cannot be opened gives the end iterator and adds
    // nothing, instead of throwing.
    for (auto it = fs::recursive_directory_iterator(root, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const auto name = it->path().filename().string();
      if (name.ends_with(".jsonl") || name.ends_with(".stdout.txt")) found.push_back(it->path());
    }
  }
  return found;
}

class ProtocolLog : public EndToEnd {
 protected:
  ToolResult run_logged(const std::string& url, const std::string& log) {
    auto options = tool_options();
    options.env["VORRINCODE_PROTOCOL_LOG"] = log;
    return run_tool(std::string(kTool), {url, out_dir()}, options);
  }
};

TEST_F(ProtocolLog, EveryMessageOfTheRunAsAJsonLineInAnOwnerOnlyFile) {
  server_.route("/start", page_moving_to("'/done?code=s3cret'"));
  server_.route("/done", html_page());
  const fs::path log = tool_home_.path() / "x.jsonl";
  // A file already there, readable by all, is emptied and made private.
  std::ofstream(log) << "left from before\n";
  // Sets 0644 whatever the umask, so the 0600 expected after the run cannot be left over from
  // creation.
  fs::permissions(log, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read);

  const auto result = run_logged(server_.url("/start"), log.string());

  EXPECT_EQ(read_file(result_path()), server_.url("/done?code=s3cret")) << describe(result);
  EXPECT_EQ(result.out, success_line());
  expect_browser_gone();
  EXPECT_EQ(mode_of(log), 0600u);
  EXPECT_EQ(mode_of(tool_home_.path() / "x.stdout.txt"), 0600u);

  std::vector<nlohmann::json> lines;
  std::istringstream text(read_file(log));
  for (std::string line; std::getline(text, line);) {
    // With exceptions off, a malformed line yields a discarded value, which is_object() rejects,
    // so the failure shows the line.
    auto record = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(record.is_object()) << line.substr(0, 200);
    // Exactly three members, checked before operator[], which would insert a null for a missing
    // key.
    ASSERT_EQ(record.size(), 3u) << line.substr(0, 200);
    ASSERT_TRUE(record["t"].is_number()) << line.substr(0, 200);
    ASSERT_TRUE(record["dir"] == "out" || record["dir"] == "in") << line.substr(0, 200);
    lines.push_back(std::move(record));
  }
  ASSERT_GT(lines.size(), 20u);
  double previous_t = 0;
  bool navigated = false;
  bool captured = false;
  for (const auto& record : lines) {
    const double t = record["t"].get<double>();
    EXPECT_GE(t, previous_t);
    previous_t = t;
    // "msg" holds the message as a string, so its JSON needs a second parse.
    const auto msg = nlohmann::json::parse(record["msg"].get<std::string>());
    if (record["dir"] == "out" && msg.value("method", "") == "Page.navigate") {
      EXPECT_EQ(msg["params"]["url"], server_.url("/start"));
      navigated = true;
    }
    if (record["dir"] == "in" &&
        record["msg"].get<std::string>().find("code=s3cret") != std::string::npos) {
      captured = true;
    }
  }
  EXPECT_GT(lines.front()["t"].get<double>(), 0.0);
  EXPECT_EQ(lines.front()["dir"], "out");
  // Objects compare by content, so key order in the logged text does not matter.
  EXPECT_EQ(
      nlohmann::json::parse(lines.front()["msg"].get<std::string>()),
      (nlohmann::json{
          {"id", 1}, {"method", "Target.setDiscoverTargets"}, {"params", {{"discover", true}}}}));
  EXPECT_TRUE(navigated);
  EXPECT_TRUE(captured) << "the captured address is in what the browser sent";
  EXPECT_EQ(read_file(log).find("left from before"), std::string::npos);
  // The browser's output before its endpoint line, not the line itself.
  EXPECT_EQ(read_file(tool_home_.path() / "x.stdout.txt").find("DevTools listening on"),
            std::string::npos);
}

TEST_F(ProtocolLog, WithoutTheVariableNoLogAppears) {
  server_.route("/start", page_moving_to("'/done'"));
  server_.route("/done", html_page());
  auto options = tool_options();
  options.env["VORRINCODE_PROTOCOL_LOG"] = std::nullopt;
  // A log written to a relative path would land in a directory searched below.
  options.cwd = tool_home_.str();

  const auto result = run_tool(std::string(kTool), {server_.url("/start"), out_dir()}, options);

  EXPECT_EQ(read_file(result_path()), server_.url("/done")) << describe(result);
  EXPECT_EQ(result.out, success_line());
  expect_browser_gone();
  EXPECT_EQ(tree_listing(out_.path()), out_dir() + "\n  vorrincode.txt\n");
  EXPECT_EQ(log_like_files({tool_home_.path(), tool_tmp_.path(), out_.path()}),
            std::vector<fs::path>{});
}

}  // namespace
}  // namespace vorrin::testkit
