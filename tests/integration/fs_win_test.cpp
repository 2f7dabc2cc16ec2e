// The file system contract's Windows side (texts, attributes), and what only Windows checks,
// with non-ASCII names throughout.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fs_contract.h"
#include "platform/fs.h"
#include "platform/long_path_win.h"
#include "platform/system_error.h"
#include "platform/unicode_win.h"
#include "testing/temp_dir.h"

namespace vorrin::platform::contract {

namespace fs = std::filesystem;
using internal::system_message;
using internal::to_wide;

// GetTempPathW takes TMP first.
const char* const kTempVariable = "TMP";
// Passed on without a trailing separator, since GetTempPathW ends its answer with a backslash
// itself.
std::string temp_variable_value(const std::string& dir) { return dir; }

// Widened first, because fs::path on Windows reads a narrow string in the active code page, not as
// UTF-8.
fs::path native(const std::string& utf8) { return fs::path(to_wide(utf8)); }
std::string join(const std::string& dir, const std::string& name) { return dir + "\\" + name; }

// There are no POSIX mode bits to compare here, so the shared test's call checks nothing.
void expect_private_dir(const std::string&) {}

void expect_result_file(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(to_wide(path).c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the read-only one included, so a missing file has
  // to be told apart before that bit is tested.
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << path;
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u) << path;
}

void without_creation_mask(const std::function<void()>& create) { create(); }

// Only the two ends are compared, because the part that make_temp_dir adds after "p-" differs from
// call to call.
void expect_temp_dir_failure(const std::string& text, const std::string& missing) {
  EXPECT_TRUE(text.starts_with("mkdir " + missing + R"(\p-)")) << text;
  EXPECT_TRUE(text.ends_with(": " + system_message(ERROR_PATH_NOT_FOUND))) << text;
}

// The system's part comes from system_message, so that the expected wording follows the system the
// test runs on. Opening a folder as a file gives ERROR_ACCESS_DENIED here, where POSIX says that
// it is a directory.
std::vector<std::pair<std::string, std::string>> write_failures(const std::string& dir) {
  const std::string missing = dir + R"(\no dir é\vorrincode.txt)";
  // No read-only file here: wine run as root writes one all the same.
  return {
      {missing, "open " + missing + ": " + system_message(ERROR_PATH_NOT_FOUND)},
      {dir, "open " + dir + ": " + system_message(ERROR_ACCESS_DENIED)},
  };
}

namespace {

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
  // CreateDirectoryW makes one level at a time. Each pass adds 41 bytes, so a start of 60 takes
  // six passes and ends at 306.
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
  // The content is 32 bytes long, so one read takes it whole and would also show extra bytes after
  // it.
  char buffer[64];
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
  // Closed before the removal: the handle does not share deletion, so the file could not be
  // deleted while it is open.
  CloseHandle(file);
  EXPECT_EQ(std::string(buffer, read), "http://localhost/callback?code=1");

  const auto removed = remove_tree(base.str() + R"(\profile)",
                                   std::chrono::steady_clock::now() + std::chrono::seconds(30));
  EXPECT_TRUE(removed.has_value()) << removed.error().text();
  EXPECT_EQ(GetFileAttributesW(internal::long_path(base.str() + R"(\profile)").c_str()),
            INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace vorrin::platform::contract
