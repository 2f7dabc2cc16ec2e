// The file system contract's POSIX side (modes, texts), and what only POSIX checks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fs_contract.h"
#include "platform/fs.h"
#include "testing/temp_dir.h"

namespace vorrin::platform::contract {

namespace fs = std::filesystem;

namespace {

mode_t permissions(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

}  // namespace

const char* const kTempVariable = "TMPDIR";
// A trailing slash, which the folder's name must not double.
std::string temp_variable_value(const std::string& dir) { return dir + "/"; }

fs::path native(const std::string& utf8) { return fs::path(utf8); }
std::string join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

void expect_private_dir(const std::string& dir) { EXPECT_EQ(permissions(dir), 0700u) << dir; }
// The owner's alone: the result holds a sign-in's code.
void expect_result_file(const std::string& path) { EXPECT_EQ(permissions(path), 0600u) << path; }

// With no umask the mode given to open() shows unmasked.
void without_creation_mask(const std::function<void()>& create) {
  const mode_t old_mask = ::umask(0);
  create();
  ::umask(old_mask);
}

void expect_temp_dir_failure(const std::string& text, const std::string& missing) {
  EXPECT_EQ(text, "mkdtemp " + missing + "/p-XXXXXX: No such file or directory");
}

std::vector<std::pair<std::string, std::string>> write_failures(const std::string& dir) {
  const auto missing = dir + "/no-such-dir/vorrincode.txt";
  return {
      {missing, "open " + missing + ": No such file or directory"},
      {dir, "open " + dir + ": Is a directory"},
  };
}

namespace {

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

// The result file: created the owner's alone, but an existing one keeps the mode its owner gave.
TEST(WriteFile, AnExistingFileKeepsItsMode) {
  testkit::TempDir dir;
  const std::string path = dir.str() + "/vorrincode.txt";
  std::ofstream(path) << "old";
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(write_file(path, "new"));
  EXPECT_EQ(permissions(path), 0640u);
  EXPECT_EQ(testkit::read_file(path), "new");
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
}  // namespace vorrin::platform::contract
