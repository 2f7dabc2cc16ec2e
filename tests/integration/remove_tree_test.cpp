// The profile removal's contract, on trees of every kind a browser leaves behind, against the
// implementation of the system the suite runs on (natively on Linux, the Windows build under
// wine). Some host entries are beyond the Windows API under wine: wine resolves a host link
// whenever a Windows program opens it (deleting "the link" deletes its target), cannot open
// sockets or FIFOs, and does not show a dangling link at all. There the walk must leave them, say
// so, and touch nothing outside the tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/system.h"
#include "testing/host_entries.h"
#include "testing/temp_dir.h"

namespace vorrin::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generous: the walks here take milliseconds, and none may end by its deadline unless the case
// says so.
constexpr auto kBound = std::chrono::seconds(30);

fs::path native(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// A tree to remove and, beside it, a folder the tree's links point into, which must survive.
class Trees {
 public:
  std::string root() const { return native_join(base_.str(), "profile"); }
  std::string outside() const { return native_join(base_.str(), "outside"); }
  std::string in(const std::string& relative) const { return native_join(root(), relative); }
  std::string out(const std::string& relative) const { return native_join(outside(), relative); }

  void dir(const std::string& path) const { fs::create_directories(native(path)); }
  void dir(const std::u8string& path) const { fs::create_directories(fs::path(path)); }
  void file(const std::string& path, const std::string& content = "x") const {
    dir(native(path).parent_path().u8string());
    ASSERT_TRUE(write_file(path, content)) << path;
  }

  // What the walk had to leave under wine goes by the host's own hand.
  ~Trees() {
    if (testkit::running_under_wine()) testkit::remove_host_tree(base_.str());
  }

 private:
  testkit::TempDir base_;
};

struct TreeCase {
  const char* name;
  // Makes the tree; false when this system cannot make its special entries (the case skips).
  std::function<bool(const Trees&)> make;
  // Entries (relative to the tree) that stay under wine; elsewhere everything goes. Sockets, FIFOs
  // and links are host entries, beyond the Windows API under wine.
  std::vector<std::string> left_under_wine = {};
  // Entries (relative to the outside folder) that must survive: link targets.
  std::vector<std::string> outside_survivors = {};
};

const std::vector<TreeCase>& cases() {
  static const std::vector<TreeCase> table = {
      {"nested folders, files and non-ASCII names",
       [](const Trees& t) {
         t.file(t.in(native_join("Default", native_join("Cache", "data_0"))));
         t.file(t.in(native_join("é 日本", "🙂.txt")));
         t.dir(t.in(native_join("empty", "deeper")));
         t.file(t.in("Local State"));
         return true;
       }},
      {"a socket",
       [](const Trees& t) {
         t.dir(t.root());
         return testkit::make_socket(t.in("SingletonSocket"));
       },
       {"SingletonSocket"}},
      {"a FIFO",
       [](const Trees& t) {
         t.file(t.in("before"));
         return testkit::make_fifo(t.in("fifo"));
       },
       {"fifo"}},
      {"a link to a socket in the tree",
       [](const Trees& t) {
         t.dir(t.in("sockets"));
         return testkit::make_socket(t.in(native_join("sockets", "s"))) &&
                testkit::make_symlink(native_join("sockets", "s"), t.in("SingletonSocket"));
       },
       {"SingletonSocket", native_join("sockets", "s")}},
      {"a link to a file outside the tree",
       [](const Trees& t) {
         t.file(t.out("target.txt"), "keep");
         t.file(t.in("plain"));
         return testkit::make_symlink(t.out("target.txt"), t.in("link"));
       },
       {"link"},
       {"target.txt"}},
      {"a link to a folder outside the tree",
       [](const Trees& t) {
         t.file(t.out(native_join("folder", "keep.txt")), "keep");
         t.dir(t.out(native_join("folder", "empty")));
         t.file(t.in(native_join("Default", "Cookies")));
         return testkit::make_symlink(t.out("folder"), t.in(native_join("Default", "link")));
       },
       {native_join("Default", "link")},
       {native_join("folder", "keep.txt"), native_join("folder", "empty")}},
      {"a link to an empty folder outside the tree",
       [](const Trees& t) {
         t.dir(t.out("empty"));
         t.dir(t.root());
         return testkit::make_symlink(t.out("empty"), t.in("link"));
       },
       {"link"},
       {"empty"}},
      {"the tree itself a link to a folder",
       [](const Trees& t) {
         t.file(t.out(native_join("folder", "keep.txt")), "keep");
         return testkit::make_symlink(t.out("folder"), t.root());
       },
       {""},
       {native_join("folder", "keep.txt")}},
      {"read-only files and a read-only folder",
       [](const Trees& t) {
         t.file(t.in("ro.txt"));
         t.file(t.in(native_join("ro folder", "ro.txt")));
         return testkit::make_read_only(t.in("ro.txt")) &&
                testkit::make_read_only(t.in(native_join("ro folder", "ro.txt"))) &&
                (kWindows ? testkit::make_read_only(t.in("ro folder")) : true);
       }},
      {"nothing there", [](const Trees&) { return true; }},
  };
  return table;
}

TEST(RemoveTree, ContractTable) {
  const bool wine = testkit::running_under_wine();
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    Trees trees;
    if (!c.make(trees)) {
      // Special host entries exist where the suites run (Linux, wine); elsewhere the case is moot.
      ASSERT_FALSE(!kWindows || wine) << "could not make the tree";
      continue;
    }
    const auto removed = remove_tree(trees.root(), Clock::now() + kBound);
    for (const auto& survivor : c.outside_survivors) {
      EXPECT_TRUE(testkit::entry_exists(trees.out(survivor))) << survivor;
    }
    const auto& left = wine ? c.left_under_wine : std::vector<std::string>{};
    for (const auto& entry : left) {
      EXPECT_TRUE(testkit::entry_exists(trees.in(entry))) << entry;
    }
    if (left.empty()) {
      EXPECT_TRUE(removed.has_value()) << removed.error().text();
      EXPECT_FALSE(testkit::entry_exists(trees.root()));
    } else {
      ASSERT_FALSE(removed.has_value());
      EXPECT_TRUE(removed.error().text().starts_with("remove " + trees.root()))
          << removed.error().text();
      EXPECT_NE(removed.error().text().find(": "), std::string::npos) << removed.error().text();
      // Whatever was not named stays no longer.
      // A tree that is itself a link left in place shows its target's content: not its own.
      const bool root_left = std::find(left.begin(), left.end(), "") != left.end();
      for (const auto& path :
           root_left ? std::vector<std::string>{} : testkit::list_tree(trees.root())) {
        bool expected = false;
        for (const auto& entry : left) {
          const auto named = trees.in(entry);
          expected = expected || named == path || named.starts_with(path + (kWindows ? "\\" : "/"));
        }
        EXPECT_TRUE(expected) << "left behind: " << path;
      }
    }
  }
}

// A profile whose browser still holds one file: on Windows the file stays (a running browser
// opens its files without FILE_SHARE_DELETE), is reported, and everything around it goes.
TEST(RemoveTree, AHeldFileStaysOnWindowsAndEverythingElseGoes) {
  Trees t;
  t.file(t.in(native_join("Default", native_join("Network", "Cookies"))), "session");
  t.file(t.in(native_join("Default", "History")));
  t.file(t.in(native_join("Default", native_join("Cache", native_join("Cache_Data", "f_000001")))));
  t.file(t.in("Local State"));
  const std::string held = t.in(native_join("Default", "Preferences"));
  t.file(held);
  testkit::HeldFile holder(held);
  ASSERT_TRUE(holder.ok());

  const auto removed = remove_tree(t.root(), Clock::now() + kBound);
  if (!kWindows) {
    EXPECT_TRUE(removed.has_value()) << removed.error().text();
    EXPECT_FALSE(testkit::entry_exists(t.root()));
    return;
  }
  ASSERT_FALSE(removed.has_value());
  EXPECT_TRUE(removed.error().text().starts_with("remove " + held + ": "))
      << removed.error().text();
  EXPECT_TRUE(testkit::entry_exists(held));
  for (const auto& gone : {native_join("Default", "Network"), native_join("Default", "History"),
                           native_join("Default", "Cache"), std::string("Local State")}) {
    EXPECT_FALSE(testkit::entry_exists(t.in(gone))) << gone;
  }
}

// Another process's (here: thread's) deletions during the walk are no failures.
TEST(RemoveTree, EntriesDeletedByAnotherThreadDuringTheWalk) {
  Trees t;
  std::vector<std::string> files;
  for (int d = 0; d < 20; ++d) {
    for (int f = 0; f < 100; ++f) {
      // Appended, not "d" + ...: GCC 12 warns falsely (-Wrestrict) on that form.
      std::string folder = "d", name = "f";
      folder += std::to_string(d);
      name += std::to_string(f);
      files.push_back(t.in(native_join(folder, name)));
      t.file(files.back());
    }
  }
  std::atomic<bool> started{false};
  std::thread other([&] {
    started = true;
    std::error_code error;
    for (const auto& file : files) fs::remove(native(file), error);
  });
  while (!started) std::this_thread::yield();
  const auto removed = remove_tree(t.root(), Clock::now() + kBound);
  other.join();
  EXPECT_TRUE(removed.has_value()) << removed.error().text();
  EXPECT_FALSE(testkit::entry_exists(t.root()));
}

// A folder another thread keeps filling never empties: the walk gives up at its deadline.
TEST(RemoveTree, ATreeThatKeepsGrowingEndsByTheDeadline) {
  Trees t;
  const std::string busy = t.in("busy");
  t.file(native_join(busy, "first"));
  std::atomic<bool> stop{false};
  std::atomic<int> made{0};
  std::thread grower([&] {
    for (int n = 0; !stop; ++n) {
      // Brings the folder back as often as it goes, while the tree is there: the walk can only
      // win by taking the tree away between two steps.
      std::error_code error;
      fs::create_directory(native(busy), error);
      (void)write_file(native_join(busy, std::to_string(n)), "x");
      made = n;
    }
  });
  while (made < 100) std::this_thread::yield();
  const auto removed = remove_tree(t.root(), Clock::now() + std::chrono::milliseconds(300));
  stop = true;
  grower.join();
  if (!removed) {
    EXPECT_TRUE(removed.error().text().starts_with("remove " + t.root())) << removed.error().text();
  }
  EXPECT_TRUE(remove_tree(t.root(), Clock::now() + kBound));
  EXPECT_FALSE(testkit::entry_exists(t.root()));
}

TEST(RemoveTree, APassedDeadlineStopsBeforeTheFirstEntry) {
  Trees t;
  t.file(t.in(native_join("a", "f")));
  const auto removed = remove_tree(t.root(), Clock::now() - std::chrono::seconds(1));
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().text(), "remove " + t.root() + ": time limit reached");
  EXPECT_TRUE(testkit::entry_exists(t.in(native_join("a", "f"))));
}

}  // namespace
}  // namespace vorrin::platform
