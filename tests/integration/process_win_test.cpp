// The process contract's children as tests/test_child, a real Windows program, and what only
// Windows checks.
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/exec_search.h"
#include "platform/system_error.h"
#include "platform/unicode_win.h"
#include "process_contract.h"
#include "testing/piped_child_win.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace vorrin::platform::contract {

namespace fs = std::filesystem;
using internal::to_utf8;
using internal::to_wide;

namespace {

// As a Windows path: the build gives it in the build host's form.
const std::string kChild = fs::path(VORRIN_TEST_CHILD).make_preferred().string();

// The arguments leave out the program name, yet the child reports it first, as expected_report()
// allows for.
Child test_child(std::vector<std::string> args) { return {kChild, std::move(args)}; }

// Call it only once the child has ended: for a running process GetExitCodeProcess gives
// STILL_ACTIVE (259).
DWORD exit_code(const ChildProcess& child) {
  // The ChildProcess still holds its handle, so the pid still names this process.
  HANDLE process =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(child.pid()));
  // Stays when the process cannot be opened or queried, so that a failure does not pass for exit
  // status 0.
  DWORD code = 12345;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code;
}

}  // namespace

Writes joined_output() {
  // The streams alternate so that the text matches only if both share one pipe in the order
  // written; read one after the other they would give out1, out2, err1, err2.
  return {test_child({"write", "out:out1", "err:err1", "out:out2", "err:err2"}),
          "out1\nerr1\nout2\nerr2\n"};
}

// The null device: at its end at once.
Writes standard_input() { return {test_child({"stdin"}), "read 0\n"}; }

Child reporting(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"args"};
  all.insert(all.end(), args.begin(), args.end());
  return test_child(std::move(all));
}

// Each argument, its own program name first, ends with a NUL byte.
std::vector<std::string> reported(const std::string& output) {
  std::vector<std::string> args;
  std::size_t start = 0;
  // An empty argument is kept: "a\0\0b\0" gives "a", "" and "b", with start going 0, 2, 3, 5.
  for (std::size_t end; (end = output.find('\0', start)) != std::string::npos; start = end + 1) {
    args.push_back(output.substr(start, end - start));
  }
  // After the last NUL, start equals the size; any bytes beyond it leave start short.
  EXPECT_EQ(start, output.size()) << "the last argument has no NUL byte";
  return args;
}

std::vector<std::string> expected_report(const std::vector<std::string>& args) {
  std::vector<std::string> expected = {kChild, "args"};
  expected.insert(expected.end(), args.begin(), args.end());
  return expected;
}

// A Windows child gets one command line and splits it again, so these try the quoting rules. An
// empty argument vanishes unless quoted. Backslashes count only before a quote: the two in
// back\\"quote must be sent as five, and the one ending a quoted folder must be doubled or it
// escapes the closing quote.
std::vector<std::string> awkward_arguments() {
  return {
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
}

Child silent() { return test_child({"silent"}); }
std::string greeting() { return ""; }
Child awaiting(const std::string& path) { return test_child({"await", path}); }
Child flooding() { return test_child({"flood"}); }
Child exiting() { return test_child({"exit", "7"}); }
Child touching(const std::string& path) { return test_child({"touch", path}); }

void expect_ended(const ChildProcess& child, unsigned status) {
  EXPECT_EQ(exit_code(child), status);
}

// The closed pipe reads as its end.
void expect_read_after_close(ChildProcess& child) {
  char buffer[8];
  const auto count = child.read_output(buffer, {});
  // Ends only this helper on a failed read, before *count is used.
  ASSERT_TRUE(count.has_value()) << count.error().text();
  EXPECT_EQ(*count, 0u);
}

std::vector<std::pair<std::string, std::string>> refused_starts(const std::string& dir) {
  const std::string missing = dir + R"(\missing.exe)";
  // The file must exist and be closed before the start, so that its content is what gets refused;
  // the temporary stream closes it at the end of its statement.
  const std::string not_a_program = dir + R"(\text.exe)";
  { std::ofstream(not_a_program) << "not a program"; }
  return {
      {missing, "fork/exec " + missing + ": " + internal::system_message(ERROR_FILE_NOT_FOUND)},
      {not_a_program,
       "fork/exec " + not_a_program + ": " + internal::system_message(ERROR_BAD_EXE_FORMAT)},
  };
}

// Here the folder is missing too, unlike missing.exe in refused_starts().
std::string missing_program() { return R"(C:\vorrin-no-such-dir\chrome.exe)"; }

namespace {

TEST_F(ProcessTest, ProgramInADirectoryWithBlanksAndNonAsciiNames) {
  testkit::TempDir base;
  const fs::path dir = base.path() / fs::path(to_wide("Program Files é 日本 🙂"));
  fs::create_directories(dir);
  // Only the program is copied, so it has to run without any file of its own beside it.
  fs::copy_file(fs::path(to_wide(kChild)), dir / "chrome.exe");
  const std::string program = to_utf8((dir / "chrome.exe").wstring());

  // This folder alone, so that a chrome installed elsewhere is not found instead.
  testkit::ScopedEnv path("PATH", to_utf8(dir.wstring()));
  testkit::ScopedEnv pathext("PATHEXT", ".COM;.EXE");
  // By its path, and as the executable search finds its bare name through PATH and PATHEXT.
  const auto found = look_path("chrome");
  ASSERT_TRUE(found) << found.error().text();
  for (const std::string& name : {program, *found}) {
    auto child = start({name, {"args", "x y"}}, bind_);
    ASSERT_TRUE(child) << name;
    // Both rounds expect the exact text of `program`: a name ending in .EXE, spelt as in PATHEXT,
    // would not match.
    EXPECT_EQ(reported(read_all(*child)), (std::vector<std::string>{program, "args", "x y"}))
        << name;
    // Windows does not delete a running program's file, so the child must end before `base` goes.
    child->wait_exit();
  }
}

TEST_F(ProcessTest, ChildGetsNoneOfTheToolsOtherInheritableHandles) {
  testkit::TempDir dir;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE held = CreateFileW(to_wide(dir.str() + R"(\held.txt)").c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // An inherited handle has the same value in the child, so its number is enough to look it up
  // there.
  const std::string handle = fmt::format("{:x}", reinterpret_cast<std::uintptr_t>(held));
  // The child can tell: handed every inheritable handle, it finds this one open.
  const auto without_a_list = testkit::run_piped(
      {.program = kChild, .command_line = "child handle " + handle, .join_streams = true});
  EXPECT_TRUE(without_a_list.started) << without_a_list.start_error;
  EXPECT_EQ(without_a_list.out, "open held.txt\n");

  auto child = start(test_child({"handle", handle}), bind_);
  ASSERT_TRUE(child);
  EXPECT_EQ(read_all(*child), "closed\n");
  child->wait_exit();
  // Closed only now: had it been closed before the child looked, "closed" would prove nothing.
  CloseHandle(held);
}

}  // namespace
}  // namespace vorrin::platform::contract
