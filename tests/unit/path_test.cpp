#include "platform/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/system.h"

namespace vorrin::platform {
namespace {

struct CleanCase {
  std::string in;
  std::string want;
};

struct JoinCase {
  std::string dir;
  std::string name;
  std::string want;
};

TEST(WindowsPath, Clean) {
  const std::vector<CleanCase> cases = {
      {"", "."},
      {".", "."},
      {"a/b/", R"(a\b)"},
      {R"(a\\b\\\c)", R"(a\b\c)"},
      {R"(out\.\sub\..)", "out"},
      {R"(a\b\..\..\..\c)", R"(..\c)"},
      {R"(..\..\a\..)", R"(..\..)"},
      {R"(\..\a)", R"(\a)"},
      {"//", R"(\\)"},
      // Drives: the volume stays, a bare one means that drive's current directory.
      {"C:", "C:."},
      {R"(C:\)", R"(C:\)"},
      {R"(C:\..)", R"(C:\)"},
      {"C:/out/", R"(C:\out)"},
      {R"(C:..\x)", R"(C:..\x)"},
      {"c:a/./b", R"(c:a\b)"},
      // UNC: host and share form the volume; ".." never climbs above the share.
      {R"(\\host\share)", R"(\\host\share)"},
      {"//host/share/", R"(\\host\share\)"},
      {R"(\\host\share\a\..\..\b)", R"(\\host\share\b)"},
      {R"(\\host\share\..)", R"(\\host\share\)"},
      // Device paths keep their first element, so \\?\C:\ keeps its root.
      {R"(\\?\C:\)", R"(\\?\C:\)"},
      {R"(\\.\C:\a\..\b)", R"(\\.\C:\b)"},
      {R"(\\.\UNC\host\share\a\..)", R"(\\.\UNC\host\share\)"},
      // Cleaning never turns a relative path into a drive or an NT object path.
      {R"(a\..\c:)", R"(.\c:)"},
      {"a/../b:c/d", R"(.\b:c\d)"},
      {"ab:c", "ab:c"},
      {R"(\a\..\??\c:\x)", R"(\.\??\c:\x)"},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_clean(c.in), c.want) << "clean " << c.in;
}

TEST(WindowsPath, Join) {
  const std::vector<JoinCase> cases = {
      {R"(C:\out)", "vorrincode.txt", R"(C:\out\vorrincode.txt)"},
      {R"(C:\out\)", "vorrincode.txt", R"(C:\out\vorrincode.txt)"},
      {"C:/out/", "vorrincode.txt", R"(C:\out\vorrincode.txt)"},
      {R"(out\.\sub\..)", "vorrincode.txt", R"(out\vorrincode.txt)"},
      {"D:", "vorrincode.txt", "D:vorrincode.txt"},
      {"D:", R"(\x)", R"(D:\x)"},
      {R"(\\host\share\a\..)", "vorrincode.txt", R"(\\host\share\vorrincode.txt)"},
      {R"(\\host\share)", "f", R"(\\host\share\f)"},
      {"", "vorrincode.txt", "vorrincode.txt"},
      {"", "a/./b", R"(a\b)"},
      {"", "", ""},
      {"a", "", "a"},
      // Two non-UNC parts never make a UNC path.
      {"/", "/host/share", R"(\host\share)"},
      {R"(\)", "??", R"(\.\??)"},
      {"a", "..", "."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows_join(c.dir, c.name), c.want) << "join " << c.dir << " + " << c.name;
  }
}

TEST(WindowsPath, IsAbs) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"(C:\x)", true},     {"C:/", true}, {"C:x", false}, {"C:", false},
      {R"(\x)", false},      {"x", false},  {"", false},    {R"(\\host\share)", true},
      {R"(\\?\C:\x)", true},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(windows_is_abs(path), want) << path;
}

TEST(PosixPath, Clean) {
  const std::vector<CleanCase> cases = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"/out/", "/out"},
      {"out/./sub/..", "out"},
      {"a//b///c", "a/b/c"},
      {"a/b/../../../c", "../c"},
      {"../../a/..", "../.."},
      {"/../a", "/a"},
      {"/a/b/../..", "/"},
      // Backslashes and colons are ordinary name characters here.
      {R"(a\b)", R"(a\b)"},
      {"a/../c:", "c:"},
  };
  for (const auto& c : cases) EXPECT_EQ(posix_clean(c.in), c.want) << "clean " << c.in;
}

TEST(PosixPath, Join) {
  const std::vector<JoinCase> cases = {
      {"/out", "vorrincode.txt", "/out/vorrincode.txt"},
      {"/out/", "vorrincode.txt", "/out/vorrincode.txt"},
      {"/out//", "vorrincode.txt", "/out/vorrincode.txt"},
      {"out/./sub/..", "vorrincode.txt", "out/vorrincode.txt"},
      {"", "vorrincode.txt", "vorrincode.txt"},
      {"", "", ""},
      {"a", "", "a"},
      {"/", "", "/"},
      {"a", "/b", "a/b"},
      {"/a", "../../b", "/b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(posix_join(c.dir, c.name), c.want) << "join " << c.dir << " + " << c.name;
  }
}

TEST(NativePath, JoinFollowsTheBuildsSystem) {
  EXPECT_EQ(native_join("/out/", "f"), kWindows ? R"(\out\f)" : "/out/f");
}

}  // namespace
}  // namespace vorrin::platform
