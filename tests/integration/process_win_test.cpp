// The Windows process layer against a real Windows child (tests/test_child).
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/system_error_win.h"
#include "platform/unicode_win.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace vorrin::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using internal::to_utf8;
using internal::to_wide;

// As a Windows path: the build gives it in the build host's form.
const std::string kChild = fs::path(VORRIN_TEST_CHILD).make_preferred().string();

std::unique_ptr<ChildProcess> start_child(const std::vector<std::string>& args,
                                          const support::ScopePtr& bind,
                                          const std::string& program = kChild) {
  auto child = start_process(program, args, bind);
  EXPECT_TRUE(child.has_value()) << child.error().text();
  return child ? std::move(*child) : nullptr;
}

std::string read_all(ChildProcess& child) {
  std::string all;
  char buffer[7];  // small, so that one write takes several reads
  for (;;) {
    auto count = child.read_output(buffer, {});
    EXPECT_TRUE(count.has_value()) << count.error().text();
    if (!count || *count == 0) return all;
    all.append(buffer, *count);
  }
}

// The argument list the child reported in "args" mode, its own program name first.
std::vector<std::string> reported_args(ChildProcess& child) {
  const std::string all = read_all(child);
  std::vector<std::string> args;
  for (std::size_t start = 0, end; (end = all.find('\0', start)) != std::string::npos;
       start = end + 1) {
    args.push_back(all.substr(start, end - start));
  }
  return args;
}

DWORD exit_code(const ChildProcess& child) {
  // The ChildProcess still holds its handle, so the pid still names this process.
  HANDLE process =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(child.pid()));
  DWORD code = 12345;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code;
}

class ProcessWinTest : public ::testing::Test {
 protected:
  support::ScopePtr root_ = support::Scope::make_root();
  support::ScopePtr bind_ = root_->make_child();
};

TEST_F(ProcessWinTest, OutputAndErrorArriveJoinedInWriteOrder) {
  auto child = start_child({"write", "out:out1", "err:err1", "out:out2", "err:err2"}, bind_);
  ASSERT_TRUE(child);
  EXPECT_EQ(read_all(*child), "out1\nerr1\nout2\nerr2\n");
  child->wait_exit();
  EXPECT_EQ(exit_code(*child), 0u);
}

TEST_F(ProcessWinTest, StandardInputIsTheNullDevice) {
  auto child = start_child({"stdin"}, bind_);
  ASSERT_TRUE(child);
  EXPECT_EQ(read_all(*child), "read 0\n");
  child->wait_exit();
}

TEST_F(ProcessWinTest, ChildSeesExactlyTheArgumentsGiven) {
  const std::vector<std::string> args = {
      "args",
      "plain",
      "",
      "a b",
      "tab\there",
      R"(say "hi")",
      R"(")",
      R"(trailing\)",
      R"(C:\dir with space\)",
      R"(\\host\share\x y)",
      R"(back\\"quote)",
      "é 日本 🙂",
      R"(--user-data-dir=C:\Users\A B\AppData\Local\Temp\vorrincode-1)",
      "about:blank",
  };
  auto child = start_child(args, bind_);
  ASSERT_TRUE(child);
  std::vector<std::string> expected = {kChild};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(reported_args(*child), expected);
  child->wait_exit();
}

TEST_F(ProcessWinTest, ProgramInADirectoryWithBlanksAndNonAsciiNames) {
  testkit::TempDir base;
  const fs::path dir = base.path() / fs::path(to_wide("Program Files é 日本 🙂"));
  fs::create_directories(dir);
  fs::copy_file(fs::path(to_wide(kChild)), dir / "chrome.exe");
  const std::string program = to_utf8((dir / "chrome.exe").wstring());

  testkit::ScopedEnv path("PATH", to_utf8(dir.wstring()));
  testkit::ScopedEnv pathext("PATHEXT", ".COM;.EXE");
  // By its path, and by its bare name through PATH and PATHEXT, which gives the full path.
  for (const std::string& name : {program, std::string("chrome")}) {
    auto child = start_child({"args", "x y"}, bind_, name);
    ASSERT_TRUE(child) << name;
    EXPECT_EQ(reported_args(*child), (std::vector<std::string>{program, "args", "x y"})) << name;
    child->wait_exit();
  }
}

TEST_F(ProcessWinTest, EndOfBindTerminatesASilentChild) {
  auto child = start_child({"silent"}, bind_);
  ASSERT_TRUE(child);
  bind_->cancel();
  child->wait_exit();
  EXPECT_EQ(read_all(*child), "");  // the terminated child's output has ended
  EXPECT_EQ(exit_code(*child), 1u);
  child->terminate();  // after the exit: nothing happens
  child->wait_exit();
  EXPECT_FALSE(root_->done());
}

TEST_F(ProcessWinTest, ChildExitingOnItsOwnKeepsItsStatusWhenTheBindEndsLater) {
  auto child = start_child({"write"}, bind_);
  ASSERT_TRUE(child);
  child->wait_exit();
  bind_->cancel();
  child->wait_exit();
  EXPECT_EQ(exit_code(*child), 0u);
}

TEST_F(ProcessWinTest, ClosedOutputMakesTheChildsWritesFail) {
  // Only a child without a handle of its own on the read end sees its writes fail.
  auto child = start_child({"flood"}, bind_);
  ASSERT_TRUE(child);
  char buffer[16];
  auto count = child->read_output(buffer, {});
  ASSERT_TRUE(count && *count > 0);
  child->close_output();
  child->wait_exit();
  EXPECT_EQ(exit_code(*child), 3u);
}

TEST_F(ProcessWinTest, StopRequestEndsAReadWhileTheChildIsSilent) {
  auto child = start_child({"silent"}, bind_);
  ASSERT_TRUE(child);
  char buffer[8];

  std::stop_source before;
  before.request_stop();
  auto count = child->read_output(buffer, before.get_token());
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 0u);

  std::stop_source during;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(50ms);
    during.request_stop();
  });
  count = child->read_output(buffer, during.get_token());
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 0u);
  stopper.join();

  // The cancelled reads leave the pipe usable: the end of the output still arrives.
  bind_->cancel();
  EXPECT_EQ(read_all(*child), "");
  child->wait_exit();
}

// What the child reports of the handle `held` in "handle" mode when started by CreateProcessW
// with every inheritable handle, as the system does without a list.
std::string report_without_a_list(HANDLE held) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  EXPECT_TRUE(CreatePipe(&read, &write, &inheritable, 0));
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write;
  startup.hStdError = write;
  std::wstring command =
      to_wide(fmt::format("child handle {:x}", reinterpret_cast<std::uintptr_t>(held)));
  PROCESS_INFORMATION info{};
  const bool started = CreateProcessW(to_wide(kChild).c_str(), command.data(), nullptr, nullptr,
                                      TRUE, 0, nullptr, nullptr, &startup, &info);
  EXPECT_TRUE(started) << GetLastError();
  CloseHandle(write);
  std::string report;
  char buffer[256];
  DWORD count = 0;
  while (started && ReadFile(read, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    report.append(buffer, count);
  }
  CloseHandle(read);
  if (started) {
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  }
  return report;
}

TEST_F(ProcessWinTest, ChildGetsNoneOfTheToolsOtherInheritableHandles) {
  testkit::TempDir dir;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE held = CreateFileW(to_wide(dir.str() + R"(\held.txt)").c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The child can tell: handed every inheritable handle, it finds this one open.
  EXPECT_EQ(report_without_a_list(held), "open held.txt\n");

  auto child =
      start_child({"handle", fmt::format("{:x}", reinterpret_cast<std::uintptr_t>(held))}, bind_);
  ASSERT_TRUE(child);
  EXPECT_EQ(read_all(*child), "closed\n");
  child->wait_exit();
  CloseHandle(held);
}

TEST(StartProcessWin, EndedBindStartsNothingAndReturnsItsError) {
  auto root = support::Scope::make_root();
  auto canceled = root->make_child();
  canceled->cancel();
  auto expired = root->make_child_for(0ms);
  expired->wait();
  // A missing program would fail with "fork/exec": the scope's error shows that no start was
  // attempted at all.
  const std::string missing = R"(C:\vorrin-no-such-dir\chrome.exe)";
  const std::vector<std::pair<support::ScopePtr, std::string>> cases = {
      {canceled, "context canceled"}, {expired, "context deadline exceeded"}};
  for (const auto& [bind, text] : cases) {
    for (const auto& program : {kChild, missing}) {
      auto child = start_process(program, {"silent"}, bind);
      ASSERT_FALSE(child.has_value()) << text << " " << program;
      EXPECT_EQ(child.error().text(), text);
      EXPECT_TRUE(child.error().is_scope_end());
    }
  }
}

TEST(StartProcessWin, RefusedStartsCarryTheirTexts) {
  testkit::TempDir dir;
  const std::string missing = dir.str() + R"(\missing.exe)";
  const std::string not_a_program = dir.str() + R"(\text.exe)";
  { std::ofstream(not_a_program) << "not a program"; }
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"vorrin-no-such-program",
       R"(exec: "vorrin-no-such-program": executable file not found in %PATH%)"},
      {missing, "fork/exec " + missing + ": " + internal::system_message(ERROR_FILE_NOT_FOUND)},
      {not_a_program,
       "fork/exec " + not_a_program + ": " + internal::system_message(ERROR_BAD_EXE_FORMAT)},
  };
  auto root = support::Scope::make_root();
  for (const auto& [program, text] : cases) {
    auto child = start_process(program, {}, root);
    ASSERT_FALSE(child.has_value()) << program;
    EXPECT_EQ(child.error().text(), text);
  }
}

}  // namespace
}  // namespace vorrin::platform
