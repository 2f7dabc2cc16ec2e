// The Windows vorrincode.exe, run as a user runs it, against the real Chromium under wine: the
// chrome.exe stand-in (chrome_standin.cpp) starts the Linux Chromium, and the tool finds its
// endpoint through DevToolsActivePort and drives it over a real socket: the takeover, the load,
// the polling and the teardown. Pages come from a server on 127.0.0.1. Chromium needs a display
// (the test script runs these under Xvfb).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_line.h"
#include "platform/fs.h"
#include "platform/unicode_win.h"
#include "testing/driver_switches.h"
#include "testing/http_server.h"
#include "testing/piped_child_win.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/wine_retry.h"

namespace vorrin::testkit {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::internal::to_utf8;
using platform::internal::to_wide;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAreArray;

const std::string kTool = fs::path(VORRIN_TOOL).make_preferred().string();
const std::string kStandin = fs::path(VORRIN_CHROME_STANDIN).make_preferred().string();

struct ToolResult {
  DWORD exit_code = 259;
  bool timed_out = false;
  std::string out;
  std::string err;
  std::chrono::milliseconds took{};
};

std::string describe(const ToolResult& result) {
  return "exit " + std::to_string(result.exit_code) + (result.timed_out ? " (killed)" : "") +
         "\nstdout: " + result.out + "\nstderr: " + result.err;
}

// Runs the tool with standard output and standard error apart; past `limit` it is terminated.
ToolResult run_tool(const std::vector<std::string>& args, std::chrono::milliseconds limit = 90s) {
  const PipedStart start{.program = kTool,
                         .command_line = platform::internal::windows_command_line(kTool, args),
                         .limit = limit};
  PipedRun run = run_piped(start);
  if (!run.started && run.start_error == ERROR_INTERNAL_ERROR) {
    count_wine_retry(kTool, "error " + std::to_string(run.start_error));
    run = run_piped(start);
  }
  EXPECT_TRUE(run.started) << "error " << run.start_error;
  return {.exit_code = run.exit_code,
          .timed_out = run.timed_out,
          .out = run.out,
          .err = run.err,
          .took = run.took};
}

std::string read_text(const fs::path& path) { return read_file(path); }

// Live Unix processes (zombies excluded) whose command line holds `text`, through wine's Z:.
std::vector<long> unix_processes_with(std::string_view text) {
  std::vector<long> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(R"(Z:\proc)", ec)) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto cmdline = read_file(entry.path() / "cmdline");
    if (cmdline.find(text) != std::string::npos) found.push_back(std::stol(name));
  }
  return found;
}

std::vector<long> wait_until_no_unix_process_with(std::string_view text,
                                                  std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = unix_processes_with(text);
    if (left.empty() || std::chrono::steady_clock::now() >= deadline) return left;
    std::this_thread::sleep_for(50ms);
  }
}

// Starts a Unix program by its Z: path; wine gives no handle for it, so it is not waited for.
void start_unix(const std::string& program, const std::vector<std::string>& args) {
  std::wstring command = to_wide(platform::internal::windows_command_line(program, args));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(to_wide("Z:" + program).c_str(), command.data(), nullptr, nullptr,
                             FALSE, 0, nullptr, nullptr, &startup, &info));
  if (info.hProcess != nullptr) CloseHandle(info.hProcess);
  if (info.hThread != nullptr) CloseHandle(info.hThread);
}

bool wait_for_file(const fs::path& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The tool compares every reading with its first one, which it takes only after the load event
// and the window's Page.bringToFront: a move before that reading is the page's address from the
// start and never ends the run. So the page moves 3 s after its load event, not after its script
// ran: on two busy cores the load came 1.3 s after the script and the first reading 0.35 s after
// the load, past a move 1 s after the script, and the tool then read the moved address until the
// case's limit killed it.
HttpAnswer page_moving_to(std::string_view target_js_literal) {
  return html_page("addEventListener('load', () => setTimeout(() => { location.href = " +
                   std::string(target_js_literal) + "; }, 3000));");
}

// Wine's own kernel32 export, as the stand-in uses it.
std::string unix_path(const std::string& windows_path) {
  using Convert = char* (*)(const wchar_t*);
  const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* converted = convert != nullptr ? convert(to_wide(windows_path).c_str()) : nullptr;
  if (converted == nullptr) return {};
  std::string path(converted);
  HeapFree(GetProcessHeap(), 0, converted);
  return path;
}

class WineChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::get_env("DISPLAY").has_value())
        << "Chromium needs a display: run under xvfb-run";
    fs::copy_file(fs::path(to_wide(kStandin)), bin_.path() / "chrome.exe");
  }

  // A profile the tool failed to remove holds Chromium's socket and links, on which the
  // directories' own removal could hang under wine: Unix removes it first.
  void TearDown() override {
    const std::string profile = profile_dir();
    if (profile.empty() || !fs::exists(fs::path(to_wide(profile)))) return;
    start_unix("/bin/rm", {"-rf", unix_path(profile)});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (fs::exists(fs::path(to_wide(profile))) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
  }

  ToolResult run_on(const std::string& url) {
    auto result = run_tool({url, out_.str()});
    std::cout << "[ wall time ] " << result.took.count() << " ms\n";
    return result;
  }

  // A failed run with where its time went: the tool's streams, then what the stand-in's launcher
  // and Chromium printed, and the protocol log, whose "t" counts from the browser's start.
  std::string describe(const ToolResult& result) const {
    std::string text =
        testkit::describe(result) + "\nafter " + std::to_string(result.took.count()) + " ms";
    for (const char* name : {"launcher.log", "output", "protocol.stdout.txt", "protocol.jsonl"}) {
      text += "\n--- " + std::string(name) + ":\n" + read_text(channel_.path() / name);
    }
    return text;
  }

  fs::path result_path() const { return out_.path() / "vorrincode.txt"; }
  std::string success_line() const {
    return "Successfully wrote the URL to " + (out_.path() / "vorrincode.txt").string() + "\n";
  }
  // What the stand-in was started with: one entry per argument.
  std::vector<std::string> standin_args() const {
    std::vector<std::string> args;
    std::istringstream in(read_text(channel_.path() / "args"));
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
  }
  std::string profile_dir() const {
    for (const auto& arg : standin_args()) {
      if (arg.starts_with("--user-data-dir=")) return arg.substr(16);
    }
    return {};
  }

  // What is left of `profile` as the host sees it (wine hides dangling links from Windows
  // programs): one path a line, relative to it; empty once it is gone.
  std::vector<std::string> left_in_profile(const std::string& profile) {
    const fs::path list = channel_.path() / "left";
    start_unix(
        "/bin/bash",
        {"-c", R"(find "$1" -mindepth 1 -printf '%P\n' >"$2.tmp" 2>/dev/null; mv "$2.tmp" "$2")",
         "find", unix_path(profile), unix_path(list.string())});
    EXPECT_TRUE(wait_for_file(list, 10s));
    std::vector<std::string> left;
    std::istringstream in(read_text(list));
    for (std::string line; std::getline(in, line);) left.push_back(line);
    return left;
  }

  // After the tool has returned: the browser has exited, none of its processes is left, and its
  // profile is removed. (The Linux Chromium's singleton links, which the Windows API under wine
  // can neither see nor safely delete, are removed by the launcher once the browser is gone.)
  void expect_browser_gone() {
    ASSERT_TRUE(wait_for_file(channel_.path() / "exited", 10s))
        << "the browser outlived the tool\n"
        << read_text(channel_.path() / "launcher.log");
    const std::string profile = profile_dir();
    ASSERT_THAT(profile, StartsWith(tool_tmp_.str()));
    // Chromium's processes name the profile by its Unix path, which ends as the Windows one does.
    const std::string leaf = fs::path(to_wide(profile)).filename().string();
    EXPECT_THAT(wait_until_no_unix_process_with(leaf, 10s), ::testing::IsEmpty());
    EXPECT_THAT(left_in_profile(profile), ::testing::IsEmpty());
    for (const auto& entry : fs::directory_iterator(tool_tmp_.path())) {
      ADD_FAILURE() << "left in the tool's TEMP: " << entry.path();
    }
  }

  HttpServer server_;
  TempDir bin_;
  TempDir channel_;
  TempDir out_;
  TempDir tool_tmp_;
  // The stand-in is the only browser the tool finds; the profile lands in a TEMP of the test's.
  ScopedEnv path_{"PATH", bin_.str()};
  ScopedEnv tmp_{"TMP", tool_tmp_.str()};
  ScopedEnv temp_{"TEMP", tool_tmp_.str()};
  ScopedEnv channel_env_{"VORRIN_STANDIN_CHANNEL", channel_.str()};
  ScopedEnv protocol_log_{"VORRINCODE_PROTOCOL_LOG", (channel_.path() / "protocol.jsonl").string()};
};

TEST_F(WineChromium, CapturesTheAddressThePageMovesTo) {
  server_.route("/start", page_moving_to("'/done?code=abc123'"));
  server_.route("/done", html_page());

  const auto result = run_on(server_.url("/start"));

  EXPECT_EQ(result.exit_code, 0u) << describe(result);
  EXPECT_EQ(read_text(result_path()), server_.url("/done?code=abc123")) << describe(result);
  EXPECT_EQ(result.out, success_line());
  const auto args = standin_args();
  ASSERT_EQ(args.size(), 30u) << ::testing::PrintToString(args);
  EXPECT_THAT(std::vector<std::string>(args.begin(), args.begin() + 27),
              UnorderedElementsAreArray(kDriverSwitches));
  EXPECT_EQ(args[28], "--remote-debugging-port=0");
  EXPECT_EQ(args[29], "about:blank");
  // Chromium printed its endpoint line, which the stand-in does not pass on: the tool found the
  // endpoint in the profile's DevToolsActivePort.
  EXPECT_THAT(read_text(channel_.path() / "output"), ::testing::HasSubstr("DevTools listening on"));
  expect_browser_gone();
}

TEST_F(WineChromium, BrowserClosedWhilePolledGivesContextCanceled) {
  server_.route("/start", html_page("addEventListener('load', () => fetch('/loaded'));"));
  server_.route("/loaded", plain(200, "ok"));
  ToolResult result;
  std::thread tool([&] { result = run_on(server_.url("/start")); });
  const bool loaded = server_.wait_for_request("/loaded", 60s);
  if (loaded) {
    // The load wait is over by now; let the watcher get into its polling.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(wait_for_file(channel_.path() / "pid", 5s));
    std::string pid = read_text(channel_.path() / "pid");
    pid.erase(pid.find_last_not_of("\n") + 1);
    // As the window's close does, the browser's own process ends; SIGTERM lets it shut down.
    if (!pid.empty()) start_unix("/bin/kill", {"-TERM", pid});
  }
  tool.join();
  ASSERT_TRUE(loaded) << describe(result);

  EXPECT_EQ(result.exit_code, 0u) << describe(result);
  EXPECT_EQ(read_text(result_path()), "Error: context canceled");
  EXPECT_EQ(result.out, "");
  expect_browser_gone();
}

TEST_F(WineChromium, RefusedFirstLoadReportsItsNetError) {
  const auto result = run_on("http://127.0.0.1:" + std::to_string(closed_port()) + "/");

  EXPECT_EQ(result.exit_code, 0u) << describe(result);
  EXPECT_EQ(read_text(result_path()), "Error: page load error net::ERR_CONNECTION_REFUSED");
  EXPECT_EQ(result.out, "");
  expect_browser_gone();
}

}  // namespace
}  // namespace vorrin::testkit
