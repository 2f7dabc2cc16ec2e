/*
 * Checks the search for an executable by name under the POSIX and the Windows rules, without
 * touching the disk. Each row supplies PATH, PATHEXT and a set of existing files; run() wraps the
 * set in a predicate, calls one of the two look functions and compares the path or error text with
 * the expected one. As the environment is passed in, both rule sets are tested on whatever
 * platform builds this.
 */
#include "platform/exec_search.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vorrin::platform {
namespace {

// Paths are compared character by character, so a row also fixes the spelling that the search must
// ask for. PATH "/opt//a/" finds "/opt/a/chrome" only if the entry is cleaned first, and PATHEXT
// ".EXE" finds "chrome.exe" only if it is lowercased.
struct SearchCase {
  std::string label;
  std::string name;
  std::string path;
  // Empty in the POSIX rows; in the Windows rows empty selects the default extensions.
  std::string pathext;
  std::set<std::string> files;  // the executables that exist
  std::string want;             // the path found, or the error text
};

// Each case's file set holds decoys (relative matches, later entries, other extensions) that a
// wrong rule would return instead of the expected path.
void run(const std::vector<SearchCase>& cases,
         support::Result<std::string> (*look)(std::string_view, const SearchEnv&)) {
  for (const auto& c : cases) {
    // The predicate refers to c and must not outlive this pass of the loop; env, which holds it,
    // doesn't either.
    SearchEnv env{c.path, c.pathext, [&](const std::string& p) { return c.files.count(p) > 0; }};
    const auto got = look(c.name, env);
    // One comparison serves both outcomes, so a path found where an error is wanted fails and
    // shows that path. It is an EXPECT, so the remaining rows still run, and the label tells which
    // one failed.
    EXPECT_EQ(got ? *got : got.error().text(), c.want) << c.label;
  }
}

// Only absolute entries are searched: with "bin:./bin:../bin:/opt/b" the first three are passed
// over although bin/chrome exists. A name with a slash skips PATH altogether, so "/usr/bin/chrome"
// fails even though /opt/a/chrome is there, with the same error text as a failed search.
TEST(LookPathPosix, Table) {
  // A set is sorted, so /opt/a/chrome comes first however it is written here. The row with
  // "/opt/b:/opt/a" therefore fails if the order of the files decides instead of that of PATH.
  const std::set<std::string> both = {"/opt/b/chrome", "/opt/a/chrome"};
  run(
      {
          {"first entry that has it wins", "chrome", "/opt/a:/opt/b", "", both, "/opt/a/chrome"},
          {"order is PATH's, not the files'", "chrome", "/opt/b:/opt/a", "", both, "/opt/b/chrome"},
          {"entries are cleaned when joined", "chrome", "/opt//a/", "", both, "/opt/a/chrome"},
          {"empty entry (current directory) ignored",
           "chrome",
           ":/opt/b",
           "",
           {"chrome", "./chrome", "/opt/b/chrome"},
           "/opt/b/chrome"},
          {"relative entries ignored",
           "chrome",
           "bin:./bin:../bin:/opt/b",
           "",
           {"bin/chrome", "../bin/chrome", "/opt/b/chrome"},
           "/opt/b/chrome"},
          {"match only in the current directory",
           "chrome",
           "/opt/a",
           "",
           {"chrome", "./chrome"},
           R"(exec: "chrome": executable file not found in $PATH)"},
          {"empty PATH",
           "chrome",
           "",
           "",
           {"chrome"},
           R"(exec: "chrome": executable file not found in $PATH)"},
          {"a name with a slash is tested directly",
           "./chrome",
           "/opt/a",
           "",
           {"./chrome"},
           "./chrome"},
          {"direct path, not through PATH", "/usr/bin/chrome", "/opt/a", "", both,
           R"(exec: "/usr/bin/chrome": executable file not found in $PATH)"},
          {"name quoted Go-style",
           "a\"b\n",
           "/opt/a",
           "",
           {},
           R"(exec: "a\"b\n": executable file not found in $PATH)"},
      },
      look_path_posix);
}

// Entries are the outer loop and extensions the inner one. With C:\a;C:\b and .exe;.bat the search
// tries C:\a\chrome.exe, then finds C:\a\chrome.bat and never gets to C:\b\chrome.exe. A name that
// has an extension is tried unchanged first and then with each extension added: tool.v2 is found
// as tool.v2.exe.
TEST(LookPathWindows, Table) {
  // Shared by the rows that search for plain chrome. The direct paths spell out their own text,
  // because quoting doubles their backslashes.
  const std::string not_found = R"(exec: "chrome": executable file not found in %PATH%)";
  // An entry counts only with a drive and a root, or as a UNC path; \bin and C:bin depend on the
  // current drive or directory and are skipped. Quotes keep a ; from splitting an entry and are
  // then removed. A missing direct path has two errors: "file does not exist" if it has an
  // extension, otherwise the %PATH% text. The dot in C:\b.d\chrome belongs to the directory, so
  // that path counts as having none.
  run(
      {
          {"first entry that has it wins",
           "chrome",
           R"(C:\a;C:\b)",
           "",
           {R"(C:\b\chrome.exe)", R"(C:\a\chrome.exe)"},
           R"(C:\a\chrome.exe)"},
          {"PATHEXT order decides within an entry",
           "chrome",
           R"(C:\a)",
           ".EXE;.COM",
           {R"(C:\a\chrome.com)", R"(C:\a\chrome.exe)"},
           R"(C:\a\chrome.exe)"},
          {"an entry's match beats a later extension elsewhere",
           "chrome",
           R"(C:\a;C:\b)",
           ".exe;.bat",
           {R"(C:\a\chrome.bat)", R"(C:\b\chrome.exe)"},
           R"(C:\a\chrome.bat)"},
          {"PATHEXT lowercased, dot added, empty entries skipped",
           "chrome",
           R"(C:\a)",
           ";EXE;;",
           {R"(C:\a\chrome.exe)"},
           R"(C:\a\chrome.exe)"},
          {"default PATHEXT: .com before .exe",
           "chrome",
           R"(C:\a)",
           "",
           {R"(C:\a\chrome.exe)", R"(C:\a\chrome.com)"},
           R"(C:\a\chrome.com)"},
          {"default PATHEXT has .cmd",
           "chrome",
           R"(C:\a)",
           "",
           {R"(C:\a\chrome.cmd)"},
           R"(C:\a\chrome.cmd)"},
          {"the bare name without an extension never matches",
           "chrome",
           R"(C:\a)",
           "",
           {R"(C:\a\chrome)"},
           not_found},
          {"extension present: tried as it is first",
           "chrome.exe",
           R"(C:\a)",
           "",
           {R"(C:\a\chrome.exe.com)", R"(C:\a\chrome.exe)"},
           R"(C:\a\chrome.exe)"},
          {"extension present: then with each extension",
           "tool.v2",
           R"(C:\a)",
           "",
           {R"(C:\a\tool.v2.exe)"},
           R"(C:\a\tool.v2.exe)"},
          {"quoted entry keeps its ;",
           "chrome",
           R"("C:\x;y";C:\b)",
           "",
           {R"(C:\x;y\chrome.exe)", R"(C:\b\chrome.exe)"},
           R"(C:\x;y\chrome.exe)"},
          {"quotes dropped inside an entry",
           "chrome",
           R"(C:\"Program Files"\c)",
           "",
           {R"(C:\Program Files\c\chrome.exe)"},
           R"(C:\Program Files\c\chrome.exe)"},
          {"entries joined by the Windows rules",
           "chrome",
           "C:/a/",
           "",
           {R"(C:\a\chrome.exe)"},
           R"(C:\a\chrome.exe)"},
          {"UNC entry counts",
           "chrome",
           R"(\\host\share\bin)",
           "",
           {R"(\\host\share\bin\chrome.exe)"},
           R"(\\host\share\bin\chrome.exe)"},
          {"relative, rooted-only and drive-relative entries ignored",
           "chrome",
           R"(bin;.;\bin;C:bin;C:\b)",
           "",
           {R"(bin\chrome.exe)", R"(chrome.exe)", R"(\bin\chrome.exe)", R"(C:bin\chrome.exe)",
            R"(C:\b\chrome.exe)"},
           R"(C:\b\chrome.exe)"},
          {"the current directory is not searched",
           "chrome",
           R"(C:\a)",
           "",
           {"chrome.exe", R"(.\chrome.exe)"},
           not_found},
          {"empty PATH", "chrome", "", "", {"chrome.exe"}, not_found},
          {"direct path without extension",
           R"(C:\b\chrome)",
           R"(C:\a)",
           "",
           {R"(C:\b\chrome.exe)"},
           R"(C:\b\chrome.exe)"},
          {"direct path with / or : only",
           "C:chrome.exe",
           "",
           "",
           {"C:chrome.exe"},
           "C:chrome.exe"},
          {"direct path with extension, missing",
           R"(C:\b\chrome.exe)",
           R"(C:\a)",
           "",
           {R"(C:\a\chrome.exe)"},
           R"(exec: "C:\\b\\chrome.exe": file does not exist)"},
          {"direct path without extension, missing",
           R"(C:\b.d\chrome)",
           R"(C:\a)",
           "",
           {},
           R"(exec: "C:\\b.d\\chrome": executable file not found in %PATH%)"},
      },
      look_path_windows);
}

}  // namespace
}  // namespace vorrin::platform
