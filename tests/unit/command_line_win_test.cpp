// The quoting against the system's own split of a command line.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/unicode_win.h"

namespace vorrin::platform::internal {
namespace {

// Goes through UTF-16 and back, so the result can be compared with the UTF-8 strings the test
// began with.
std::vector<std::string> split(const std::string& command_line) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(to_wide(command_line).c_str(), &count);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(to_utf8(wide[i]));
  // CommandLineToArgvW hands over one block that the caller frees with LocalFree; args holds its
  // own strings by now.
  LocalFree(wide);
  return args;
}

TEST(WindowsCommandLine, CommandLineToArgvWGivesBackEveryArgument) {
  const std::vector<std::string> args = {
      "",        " ",           "a b",         "\t",         R"(")",
      R"(a"b)",  R"("a b")",    R"(a\"b)",     R"(a\\"b)",   R"(a\)",
      R"(a b\)", R"(a b\\)",    R"(\\h\s)",    R"(\\h\s x)", R"(--d=C:\A B\)",
      "é",       "日本 🙂", "about:blank",
  };
  const std::string program = R"(C:\Program Files\Vorrin Test\chrome.exe)";
  // The split returns the program as its first element, so it leads the expected list. Its path
  // has blanks, so its quoting is tested too.
  std::vector<std::string> expected = {program};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(split(windows_command_line(program, args)), expected);
}

}  // namespace
}  // namespace vorrin::platform::internal
