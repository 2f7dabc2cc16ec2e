// look_path over the real PATH, PATHEXT and disk; the rules themselves are unit-tested.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/exec_search.h"
#include "platform/unicode_win.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace vorrin::platform {
namespace {

namespace fs = std::filesystem;
using internal::to_wide;

// Only one directory is on the PATH, and it has a blank and a non-ASCII letter in its name, so
// both must survive the lookup.
TEST(LookPathWin, FindsFilesThroughPathAndPathext) {
  testkit::TempDir base;
  const std::string bin = base.str() + R"(\bin é)";
  const std::string cwd = base.str() + R"(\cwd)";
  // Creating the inner directory also creates bin itself, which the files below need.
  fs::create_directories(fs::path(to_wide(bin)) / "folder.exe");
  fs::create_directories(fs::path(to_wide(cwd)));
  for (const auto& file : {bin + R"(\tool.exe)", bin + R"(\tool.cmd)", cwd + R"(\here.exe)"}) {
    // The content doesn't matter, since nothing is run.
    std::ofstream(fs::path(to_wide(file))) << "x";
  }
  testkit::ScopedEnv path("PATH", bin);
  const fs::path old_cwd = fs::current_path();
  fs::current_path(fs::path(to_wide(cwd)));

  struct Case {
    std::string name;
    std::string pathext;
    std::string found;  // empty: not found
  };
  // The order in PATHEXT decides between tool.exe and tool.cmd. A name that already has its
  // extension is found even though .CMD is not listed, and a full path without one is completed
  // through PATHEXT too.
  const std::vector<Case> cases = {
      {"tool", ".EXE;.CMD", bin + R"(\tool.exe)"},
      {"tool", ".CMD;.EXE", bin + R"(\tool.cmd)"},
      {"tool.cmd", ".EXE", bin + R"(\tool.cmd)"},
      {bin + R"(\tool)", ".CMD;.EXE", bin + R"(\tool.cmd)"},
      {"folder", ".EXE", ""},  // a directory is no program
      {"here", ".EXE", ""},    // the current directory does not count
  };
  for (const auto& c : cases) {
    testkit::ScopedEnv pathext("PATHEXT", c.pathext);
    const auto found = look_path(c.name);
    if (c.found.empty()) {
      ASSERT_FALSE(found.has_value()) << c.name;
      // The message quotes the name as it was asked for, without any extension that was tried.
      EXPECT_EQ(found.error().text(),
                "exec: \"" + c.name + "\": executable file not found in %PATH%");
    } else {
      ASSERT_TRUE(found.has_value()) << c.name << ": " << found.error().text();
      EXPECT_EQ(*found, c.found) << c.name;
    }
  }
  fs::current_path(old_cwd);
}

}  // namespace
}  // namespace vorrin::platform
