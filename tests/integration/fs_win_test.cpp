// The Windows file system and environment operations, with non-ASCII names throughout.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/long_path_win.h"
#include "platform/system_error_win.h"
#include "platform/unicode_win.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace vorrin::platform {
namespace {

namespace fs = std::filesystem;
using internal::system_message;
using internal::to_utf8;
using internal::to_wide;

fs::path native(const std::string& utf8) { return fs::path(to_wide(utf8)); }

std::string content(const std::string& utf8_path) {
  std::ifstream in(native(utf8_path), std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

const std::vector<std::string> kNames = {"plain", "with blank", "é", "日本", "🙂"};

TEST(MakeTempDirWin, NewEmptyDirectoryUnderTheTempPathEachCall) {
  testkit::TempDir base;
  // GetTempPathW takes TMP first.
  testkit::ScopedEnv tmp("TMP", base.str());
  for (const auto& name : kNames) {
    const std::string prefix = "vorrin " + name + "-";
    auto first = make_temp_dir(prefix);
    auto second = make_temp_dir(prefix);
    ASSERT_TRUE(first.has_value()) << first.error().text();
    ASSERT_TRUE(second.has_value()) << second.error().text();
    EXPECT_NE(*first, *second);
    for (const auto& dir : {*first, *second}) {
      EXPECT_EQ(native(dir).parent_path(), base.path()) << dir;
      EXPECT_TRUE(to_utf8(native(dir).filename().wstring()).starts_with(prefix)) << dir;
      EXPECT_TRUE(fs::is_directory(native(dir))) << dir;
      EXPECT_TRUE(fs::is_empty(native(dir))) << dir;
    }
  }
}

TEST(MakeTempDirWin, FailsWithTheSystemsText) {
  testkit::TempDir base;
  const std::string missing = base.str() + R"(\missing)";
  testkit::ScopedEnv tmp("TMP", missing);
  auto dir = make_temp_dir("p-");
  ASSERT_FALSE(dir.has_value());
  EXPECT_TRUE(dir.error().text().starts_with("mkdir " + missing + R"(\p-)")) << dir.error().text();
  EXPECT_TRUE(dir.error().text().ends_with(": " + system_message(ERROR_PATH_NOT_FOUND)))
      << dir.error().text();
}

TEST(WriteFileWin, CreatesWritableFilesUnderNonAsciiNamesAndTruncates) {
  testkit::TempDir base;
  const std::string dir = base.str() + R"(\out é 日本 🙂)";
  fs::create_directories(native(dir));
  for (const auto& name : kNames) {
    const std::string path = dir + "\\" + name + ".txt";
    ASSERT_TRUE(write_file(path, "a much longer first content: " + name)) << path;
    ASSERT_TRUE(write_file(path, name)) << path;
    EXPECT_EQ(content(path), name);
    const DWORD attributes = GetFileAttributesW(to_wide(path).c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << path;
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u) << path;
  }
  const std::string path = dir + R"(\vorrincode.txt)";
  ASSERT_TRUE(write_file(path, "x"));
  ASSERT_TRUE(write_file(path, ""));
  EXPECT_EQ(content(path), "");
}

TEST(WriteFileWin, FailuresCarryTheStepPathAndSystemText) {
  testkit::TempDir base;
  const std::string missing = base.str() + R"(\no dir é\vorrincode.txt)";
  // No read-only file here: wine run as root writes one all the same.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {missing, "open " + missing + ": " + system_message(ERROR_PATH_NOT_FOUND)},
      {base.str(), "open " + base.str() + ": " + system_message(ERROR_ACCESS_DENIED)},
  };
  for (const auto& [path, text] : cases) {
    const auto written = write_file(path, "content");
    ASSERT_FALSE(written.has_value()) << path;
    EXPECT_EQ(written.error().text(), text);
    EXPECT_EQ(written.error().kind(), support::ErrorKind::kIo);
  }
}

TEST(LongPathWin, AbsoluteByTheApiRulesThenPrefixed) {
  const std::vector<std::pair<std::string, std::wstring>> cases = {
      {R"(C:\out\.\x\..\vorrincode.txt)", LR"(\\?\C:\out\vorrincode.txt)"},
      {"C:/out/a", LR"(\\?\C:\out\a)"},
      {R"(\\host\share\out)", LR"(\\?\UNC\host\share\out)"},
      {R"(\\?\C:\as is\.)", LR"(\\?\C:\as is\.)"},
      {"NUL", LR"(\\.\NUL)"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(internal::long_path(path), expected) << path;
  }
}

// Beyond MAX_PATH (260 characters) without the manifest's long-path setting: the result file is
// written and read back, the tree removed.
TEST(LongPathWin, ResultFileAndRemovalBeyondMaxPath) {
  testkit::TempDir base;
  std::string dir = base.str() + R"(\profile)";
  ASSERT_TRUE(CreateDirectoryW(internal::long_path(dir).c_str(), nullptr));
  while (dir.size() < 300) {
    dir += R"(\)" + std::string(40, 'd');
    ASSERT_TRUE(CreateDirectoryW(internal::long_path(dir).c_str(), nullptr)) << dir;
  }
  const std::string result = dir + R"(\vorrincode.txt)";
  ASSERT_GT(result.size(), 300u);
  const auto written = write_file(result, "http://localhost/callback?code=1");
  ASSERT_TRUE(written.has_value()) << written.error().text();
  HANDLE file = CreateFileW(internal::long_path(result).c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char buffer[64];
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
  CloseHandle(file);
  EXPECT_EQ(std::string(buffer, read), "http://localhost/callback?code=1");

  const auto removed = remove_tree(base.str() + R"(\profile)",
                                   std::chrono::steady_clock::now() + std::chrono::seconds(30));
  EXPECT_TRUE(removed.has_value()) << removed.error().text();
  EXPECT_EQ(GetFileAttributesW(internal::long_path(base.str() + R"(\profile)").c_str()),
            INVALID_FILE_ATTRIBUTES);
}

TEST(GetEnvWin, TellsUnsetFromEmptyAndReadsNonAsciiValues) {
  const std::vector<std::pair<std::optional<std::string>, const char*>> cases = {
      {std::nullopt, "unset"},
      {"", "empty"},
      {R"(C:\Users\José 日本 🙂)", "non-ASCII"},
      {std::string(5000, 'x'), "longer than a first guess of the size"},
  };
  for (const auto& [value, what] : cases) {
    testkit::ScopedEnv env("VORRIN_TEST_VALUE", value);
    EXPECT_EQ(get_env("VORRIN_TEST_VALUE"), value) << what;
  }
}

}  // namespace
}  // namespace vorrin::platform
