// The cases every system's file system layer must pass alike (see fs_contract.h), with
// non-ASCII names throughout.
#include "fs_contract.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "platform/fs.h"
#include "platform/lock_probe.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace vorrin::platform::contract {
namespace {

namespace fs = std::filesystem;

// The names need one to four UTF-8 bytes per character: "é" takes two, "日" and "本" three each, and
// the emoji four, which is a surrogate pair in UTF-16.
const std::vector<std::string> kNames = {"plain", "with blank", "é", "日本", "🙂"};

// Reads in binary mode, so that no line-end translation on Windows can hide a difference. A file
// that does not open also reads as "", so the tests expecting "" first assert that the write
// succeeded.
std::string content(const std::string& utf8_path) {
  std::ifstream in(native(utf8_path), std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Counted anew at each call, on a clock that changes to the system time do not move.
auto deadline() { return std::chrono::steady_clock::now() + std::chrono::seconds(30); }

TEST(MakeTempDir, NewPrivateEmptyDirectoryUnderTheTempFolderEachCall) {
  testkit::TempDir base;
  // Declared after `base`, so it is destroyed first, while the folder it points to is still there.
  testkit::ScopedEnv tmp(kTempVariable, temp_variable_value(base.str()));
  for (const auto& name : kNames) {
    const std::string prefix = "vorrin " + name + "-";
    auto first = make_temp_dir(prefix);
    auto second = make_temp_dir(prefix);
    ASSERT_TRUE(first.has_value()) << first.error().text();
    ASSERT_TRUE(second.has_value()) << second.error().text();
    // Both calls got the same prefix, so the difference has to come from what make_temp_dir
    // appends.
    EXPECT_NE(*first, *second);
    for (const auto& dir : {*first, *second}) {
      EXPECT_EQ(native(dir).parent_path(), base.path()) << dir;
      // Compared as UTF-8 on every system: on Windows, string() would convert the name to the
      // active code page and could lose characters.
      EXPECT_TRUE(native(dir).filename().u8string().starts_with(
          std::u8string(prefix.begin(), prefix.end())))
          << dir;
      EXPECT_TRUE(fs::is_directory(native(dir))) << dir;
      EXPECT_TRUE(fs::is_empty(native(dir))) << dir;
      expect_private_dir(dir);
    }
    // The two folders are siblings with the same prefix, so removing one also shows that the other
    // is left alone.
    ASSERT_TRUE(remove_tree(*first, deadline()));
    EXPECT_FALSE(fs::exists(native(*first)));
    EXPECT_TRUE(fs::exists(native(*second)));
  }
}

TEST(MakeTempDir, FailsWithTheSystemsText) {
  testkit::TempDir base;
  const std::string missing = join(base.str(), "missing");
  testkit::ScopedEnv tmp(kTempVariable, missing);
  auto dir = make_temp_dir("p-");
  ASSERT_FALSE(dir.has_value());
  expect_temp_dir_failure(dir.error().text(), missing);
}

TEST(WriteFile, CreatesUnderNonAsciiNamesAndTruncates) {
  testkit::TempDir base;
  const std::string dir = join(base.str(), "out é 日本 🙂");
  fs::create_directories(native(dir));
  for (const auto& name : kNames) {
    const std::string path = join(dir, name + ".txt");
    // A failed ASSERT inside the lambda returns from the lambda only, so the creation mask is
    // still put back and the loop goes on with the checks below.
    without_creation_mask([&] {
      const auto created = write_file(path, "a much longer first content: " + name);
      ASSERT_TRUE(created.has_value()) << created.error().text();
    });
    expect_result_file(path);
    // For "plain", 5 bytes replace 34, so a write that did not truncate would leave a tail for the
    // comparison to find.
    ASSERT_TRUE(write_file(path, name)) << path;
    EXPECT_EQ(content(path), name);
    // Checked again because replacing a file could change its permissions even where creating it
    // set them properly.
    expect_result_file(path);
  }
  const std::string path = join(dir, "vorrincode.txt");
  ASSERT_TRUE(write_file(path, "x"));
  ASSERT_TRUE(write_file(path, ""));
  EXPECT_EQ(content(path), "");
}

// The write goes to a file beside the result, which then replaces it: afterwards the folder
// holds the result alone, whole, whether it was there before or not, and a failed write leaves
// nothing behind either.
TEST(WriteFile, ReplacesTheOldFileWholeAndLeavesNothingBeside) {
  testkit::TempDir base;
  const std::string dir = join(base.str(), "out 日本");
  fs::create_directories(native(dir));
  const std::string path = join(dir, "vorrincode.txt");
  // The three rounds create the file, replace it with something shorter, then replace it with
  // nothing.
  for (const std::string text : {"first, and longer than the second", "second", ""}) {
    ASSERT_TRUE(write_file(path, text)) << text;
    EXPECT_EQ(content(path), text);
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(native(dir))) entries.push_back(entry.path());
    ASSERT_EQ(entries.size(), 1u) << "left beside it: " << entries.back();
  }
  // Only the leftovers matter here; the next test compares the texts.
  for (const auto& [failing, text] : write_failures(base.str())) {
    (void)text;
    (void)write_file(failing, "content");
  }
  // The one entry is the output folder made above. A stray file, or the missing folder created on
  // the way, would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(base.path()), fs::directory_iterator()), 1)
      << "a failed write left a file";
}

TEST(WriteFile, FailuresCarryTheStepPathAndSystemText) {
  testkit::TempDir base;
  for (const auto& [path, text] : write_failures(base.str())) {
    const auto written = write_file(path, "content");
    ASSERT_FALSE(written.has_value()) << path;
    EXPECT_EQ(written.error().text(), text);
    EXPECT_EQ(written.error().kind(), support::ErrorKind::kIo);
  }
}

// The run's lock on a kept profile: one holder at a time, in this process too, and free again
// once the holder goes. What the holder writes through it is the whole content, readable by
// others while the lock is held (Windows enforces its locks on their range).
TEST(FileLock, OneHolderAtATimeAndFreeOnceItGoes) {
  testkit::TempDir base;
  const std::string path = join(base.str(), "vorrincode.lock");
  // The result has two layers: the outer one fails on an error, while an empty optional inside a
  // success means that someone else holds the lock.
  auto first = FileLock::try_take(path);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(first->has_value());
  // Each text is shorter than the one before: "7 1\n" over the first, 15 bytes long, would leave
  // 11 old bytes if write() did not truncate.
  for (const std::string text : {"4242 987654321\n", "7 1\n", ""}) {
    ASSERT_TRUE((*first)->write(text));
    EXPECT_EQ(read_small_file(path, 100), text);
  }
  // The loop ended with an empty file, which could not show whether the refused take below had
  // emptied it.
  ASSERT_TRUE((*first)->write("4242 987654321\n"));
  auto second = FileLock::try_take(path);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_FALSE(second->has_value());
  EXPECT_EQ(read_small_file(path, 100), "4242 987654321\n");  // a refused take changes nothing
  // Destroys the FileLock inside the optional, which has to release the lock; `second` holds none
  // that could keep it taken.
  first->reset();
  auto third = FileLock::try_take(path);
  ASSERT_TRUE(third) << third.error().text();
  EXPECT_TRUE(third->has_value());
  // A folder that does not exist is an error in the outer layer, not the empty optional of a lock
  // held elsewhere.
  const auto missing = FileLock::try_take(join(join(base.str(), "missing"), "vorrincode.lock"));
  EXPECT_FALSE(missing);
}

TEST(GetEnv, TellsUnsetFromEmptyAndReadsNonAsciiValues) {
  const std::vector<std::pair<std::optional<std::string>, const char*>> cases = {
      {std::nullopt, "unset"},
      {"", "empty"},
      {R"(C:\Users\José 日本 🙂)", "non-ASCII"},
      {std::string(5000, 'x'), "longer than a first guess of the size"},
  };
  for (const auto& [value, what] : cases) {
    testkit::ScopedEnv env("VORRIN_TEST_VALUE", value);
    // Compares optionals, so an unset variable (nullopt) and an empty one ("") count as different.
    EXPECT_EQ(get_env("VORRIN_TEST_VALUE"), value) << what;
  }
}

}  // namespace
}  // namespace vorrin::platform::contract
