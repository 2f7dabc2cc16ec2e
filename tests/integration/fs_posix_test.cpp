#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace vorrin::platform {
namespace {

namespace fs = std::filesystem;

mode_t permissions(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(MakeTempDir, NewPrivateEmptyDirectoryUnderTmpdirEachCall) {
  testkit::TempDir base;
  testkit::ScopedEnv tmpdir("TMPDIR", base.str() + "/");
  auto first = make_temp_dir("vorrin-profile-");
  auto second = make_temp_dir("vorrin-profile-");
  ASSERT_TRUE(first.has_value()) << first.error().text();
  ASSERT_TRUE(second.has_value()) << second.error().text();
  EXPECT_NE(*first, *second);
  for (const auto& dir : {*first, *second}) {
    EXPECT_EQ(fs::path(dir).parent_path(), base.path()) << dir;
    EXPECT_TRUE(fs::path(dir).filename().string().starts_with("vorrin-profile-")) << dir;
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_EQ(permissions(dir), 0700u) << dir;
  }
  ASSERT_TRUE(remove_tree(*first, std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  EXPECT_FALSE(fs::exists(*first));
  EXPECT_TRUE(fs::exists(*second));
}

TEST(MakeTempDir, FailsWithTheSystemsText) {
  testkit::TempDir base;
  const auto missing = base.str() + "/missing";
  testkit::ScopedEnv tmpdir("TMPDIR", missing);
  auto dir = make_temp_dir("p-");
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().text(), "mkdtemp " + missing + "/p-XXXXXX: No such file or directory");
}

TEST(WriteFile, CreatesWithMode0644AndTruncates) {
  testkit::TempDir dir;
  const auto path = (dir.path() / "vorrincode.txt").string();
  // With no umask the mode given to open() shows unmasked.
  const mode_t old_mask = ::umask(0);
  const auto created = write_file(path, "a much longer first content");
  ::umask(old_mask);
  ASSERT_TRUE(created.has_value()) << created.error().text();
  EXPECT_EQ(permissions(path), 0644u);

  ASSERT_TRUE(write_file(path, "short").has_value());
  EXPECT_EQ(testkit::read_file(path), "short");
  ASSERT_TRUE(write_file(path, "").has_value());
  EXPECT_EQ(testkit::read_file(path), "");
  EXPECT_EQ(permissions(path), 0644u);
}

TEST(WriteFile, FailuresCarryTheStepPathAndSystemText) {
  testkit::TempDir dir;
  const auto missing = (dir.path() / "no-such-dir" / "vorrincode.txt").string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {missing, "open " + missing + ": No such file or directory"},
      {dir.str(), "open " + dir.str() + ": Is a directory"},
      // /dev/full accepts the open and refuses every write.
      {"/dev/full", "write /dev/full: No space left on device"},
  };
  for (const auto& [path, text] : cases) {
    const auto written = write_file(path, "content");
    ASSERT_FALSE(written.has_value()) << path;
    EXPECT_EQ(written.error().text(), text);
    EXPECT_EQ(written.error().kind(), support::ErrorKind::kIo);
  }
}

TEST(GetEnv, TellsUnsetFromEmpty) {
  ::setenv("VORRIN_TEST_EMPTY", "", 1);
  ::unsetenv("VORRIN_TEST_UNSET");
  EXPECT_EQ(get_env("VORRIN_TEST_EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(get_env("VORRIN_TEST_UNSET"), std::nullopt);
  ::unsetenv("VORRIN_TEST_EMPTY");
}

// The protocol log's file: private whatever was at the path before, and never through a link.
TEST(PrivateFile, NewOrExistingFileBecomesOwnerOnlyAndEmpty) {
  testkit::TempDir dir;
  const std::string fresh = dir.str() + "/fresh.jsonl";
  const std::string existing = dir.str() + "/existing.jsonl";
  std::ofstream(existing) << "old content that must go\n";
  fs::permissions(existing, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
  for (const auto& path : {fresh, existing}) {
    {
      auto file = PrivateFile::create(path);
      ASSERT_TRUE(file) << file.error().text();
      ASSERT_TRUE(file->write("line\n"));
      ASSERT_TRUE(file->write("more\n"));
    }
    EXPECT_EQ(permissions(path), 0600u) << path;
    EXPECT_EQ(testkit::read_file(path), "line\nmore\n") << path;
  }
}

TEST(PrivateFile, SymbolicLinkOrSomethingElseThanAFileIsRefused) {
  testkit::TempDir dir;
  const std::string target = dir.str() + "/target";
  std::ofstream(target) << "keep";
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  const std::string link = dir.str() + "/link.jsonl";
  fs::create_symlink(target, link);
  const std::string dangling = dir.str() + "/dangling.jsonl";
  fs::create_symlink(dir.str() + "/nothing", dangling);
  const std::string fifo = dir.str() + "/fifo.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);

  struct Case {
    std::string path;
    std::string text;
  };
  for (const auto& c :
       {Case{link, "open " + link + ": Too many levels of symbolic links"},
        Case{dangling, "open " + dangling + ": Too many levels of symbolic links"},
        // With no reader a FIFO does not even open; with one it would be no regular file.
        Case{fifo, "open " + fifo + ": No such device or address"},
        Case{dir.str(), "open " + dir.str() + ": Is a directory"}}) {
    auto file = PrivateFile::create(c.path);
    ASSERT_FALSE(file) << c.path;
    EXPECT_EQ(file.error().text(), c.text);
  }
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto with_reader = PrivateFile::create(fifo);
  ::close(reader);
  ASSERT_FALSE(with_reader);
  EXPECT_EQ(with_reader.error().text(), "open " + fifo + ": not a regular file");

  EXPECT_EQ(testkit::read_file(target), "keep");
  EXPECT_EQ(permissions(target), 0604u);
  EXPECT_FALSE(fs::exists(dir.str() + "/nothing"));
  EXPECT_EQ(permissions(fifo), 0644u);
}

}  // namespace
}  // namespace vorrin::platform
