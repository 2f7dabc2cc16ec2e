/*
 * Feeds windows_command_line a table of programs and argument lists and compares the joined
 * command line with the exact text it must give. The table covers plain and empty parts, blanks,
 * quotes and backslashes, and a failing row does not stop the rows after it.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorrin::platform::internal {
namespace {

struct Case {
  const char* name;
  std::string program;
  std::vector<std::string> args;
  // The whole command line, program included, not just the quoted arguments.
  std::string expected;
};

TEST(WindowsCommandLine, QuotesOnlyWhatTheSplitWouldChange) {
  // A part is quoted when it is empty or holds a blank, a tab or a quote. Backslashes double only
  // in front of a quote: a\"b becomes "a\\\"b", two for the one given and one more to escape the
  // quote.
  const Case cases[] = {
      {"bare program", R"(C:\tools\chrome.exe)", {}, R"(C:\tools\chrome.exe)"},
      {"program with a space",
       R"(C:\Program Files\Google\Chrome\Application\chrome.exe)",
       {"--no-first-run"},
       R"("C:\Program Files\Google\Chrome\Application\chrome.exe" --no-first-run)"},
      {"plain args join with one blank",
       "p",
       {"a", "--x=1", "about:blank"},
       "p a --x=1 about:blank"},
      {"empty arg", "p", {""}, R"(p "")"},
      {"blank", "p", {"a b"}, R"(p "a b")"},
      {"tab", "p", {"a\tb"}, "p \"a\tb\""},
      {"quote alone", "p", {R"(")"}, R"(p "\"")"},
      {"quote inside", "p", {R"(a"b)"}, R"(p "a\"b")"},
      {"backslashes without quote stay", "p", {R"(a\b\\c\)"}, R"(p a\b\\c\)"},
      {"backslash before quote doubles", "p", {R"(a\"b)"}, R"(p "a\\\"b")"},
      {"two backslashes before quote", "p", {R"(a\\"b)"}, R"(p "a\\\\\"b")"},
      {"trailing backslash inside quotes doubles",
       "p",
       {R"(C:\dir with space\)"},
       R"(p "C:\dir with space\\")"},
      {"UNC prefix stays", "p", {R"(\\host\share\a b)"}, R"(p "\\host\share\a b")"},
      {"profile path with a space",
       "p",
       {R"(--user-data-dir=C:\Users\A B\AppData\Local\Temp\vorrincode-1)"},
       R"(p "--user-data-dir=C:\Users\A B\AppData\Local\Temp\vorrincode-1")"},
      {"non-ASCII bytes untouched", "p", {"é", "日本 🙂"}, "p é \"日本 🙂\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows_command_line(c.program, c.args), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vorrin::platform::internal
