// The removal walk's decisions, on a scripted file system: what it does with each outcome the
// system can give, and that it ends by its deadline on a tree that never stops changing.
#include "platform/remove_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vorrin::platform::internal {
namespace {

using Clock = std::chrono::steady_clock;

// Paths like "/r/a/b"; a node is a directory when it is in `dirs`, else a file.
struct ScriptedOps {
  using Path = std::string;
  struct Entry {
    std::string name;
    bool directory = false;
  };
  static constexpr char kSeparator = '/';

  std::set<std::string> dirs;
  std::set<std::string> files;
  // Takes precedence over the state of the tree: a path listed here gets this outcome even if it
  // could be removed.
  std::map<std::string, OpResult> refuse;  // path -> outcome of its removal
  std::set<std::string> grows;             // directories that gain an entry whenever emptied
  std::set<std::string> hidden;            // directories holding entries no listing shows
  std::set<std::string> became_links;      // directories that turn out to be links when listed
  // A file added once, during the first remove_dir call that is not refused, whichever folder that
  // call is for.
  std::string newcomer_at_first_rmdir;
  // Listings and removal attempts in order, as "list ", "remove " or "rmdir " plus the path; probe
  // leaves no trace here.
  std::vector<std::string> calls;
  int grown = 0;

  // A folder in became_links still probes as a directory; only list reveals the change.
  OpResult probe(const Path& path, Entry& entry) {
    if (dirs.count(path)) {
      entry.directory = true;
      return {};
    }
    return files.count(path) ? OpResult{} : OpResult{Outcome::kMissing, {}};
  }
  OpResult list(const Path& path, std::vector<Entry>& out, TimePoint) {
    calls.push_back("list " + path);
    // Must come before the lookup in dirs, since the path is still there and would be listed as a
    // folder.
    if (became_links.count(path)) return {Outcome::kNotDirectory, {}};
    if (!dirs.count(path)) return {Outcome::kMissing, {}};
    for (const auto& d : dirs) {
      // Direct children only: for "/r", "/r/a" passes, "/r/a/1" has a further slash and is
      // skipped, and "/rx" lacks the prefix "/r/".
      if (d.starts_with(path + "/") && d.find('/', path.size() + 1) == std::string::npos) {
        out.push_back({d.substr(path.size() + 1), true});
      }
    }
    for (const auto& f : files) {
      if (f.starts_with(path + "/") && f.find('/', path.size() + 1) == std::string::npos) {
        out.push_back({f.substr(path.size() + 1), false});
      }
    }
    return {};
  }
  OpResult remove(const Path& path, const Entry&) {
    calls.push_back("remove " + path);
    if (refuse.count(path)) {
      if (refuse[path].outcome == Outcome::kMissing) files.erase(path);  // someone else was first
      return refuse[path];
    }
    // Only the link itself goes; files recorded below its path stay, standing for the target's
    // content.
    if (became_links.count(path)) {
      dirs.erase(path);
      return {};
    }
    return files.erase(path) ? OpResult{} : OpResult{Outcome::kMissing, {}};
  }
  // The order matters: a refusal is answered first, then new files arrive, and only then is the
  // folder checked for children. A newcomer therefore makes this very attempt fail with kNotEmpty,
  // as if written between the listing and the removal.
  OpResult remove_dir(const Path& path, const Entry&) {
    calls.push_back("rmdir " + path);
    if (refuse.count(path)) {
      if (refuse[path].outcome == Outcome::kMissing) dirs.erase(path);
      return refuse[path];
    }
    if (!newcomer_at_first_rmdir.empty()) {
      files.insert(newcomer_at_first_rmdir);
      newcomer_at_first_rmdir.clear();
    }
    // The counter gives every new file a name of its own, so a growing folder is never empty at
    // the check below.
    if (grows.count(path)) files.insert(path + "/new" + std::to_string(grown++));
    auto is_child = [&](const std::string& p) {
      return p.starts_with(path + "/") && p.find('/', path.size() + 1) == std::string::npos;
    };
    if (std::any_of(files.begin(), files.end(), is_child) ||
        std::any_of(dirs.begin(), dirs.end(), is_child) || hidden.count(path)) {
      return {Outcome::kNotEmpty, "Directory not empty"};
    }
    return dirs.erase(path) ? OpResult{} : OpResult{Outcome::kMissing, {}};
  }
  static bool is_directory(const Entry& entry) { return entry.directory; }
  static Path child(const Path& dir, const Entry& entry) { return dir + "/" + entry.name; }
  static std::string display_name(const Entry& entry) { return entry.name; }
};

// The deadline is fixed when the walk starts. The default leaves ample time, so only a test that
// passes a short bound is meant to reach it.
support::Status walk(ScriptedOps& ops, Clock::duration bound = std::chrono::seconds(30)) {
  return remove_walk(ops, std::string("/r"), std::string("/r"), {Clock::now() + bound});
}

TEST(RemoveWalk, GoesOnPastARefusedEntryAndReportsTheFirstFailure) {
  ScriptedOps ops;
  ops.dirs = {"/r", "/r/a", "/r/b"};
  ops.files = {"/r/a/1", "/r/a/held", "/r/b/1", "/r/b/2", "/r/top"};
  ops.refuse["/r/a/held"] = {Outcome::kFailed, "Permission denied"};
  const auto removed = walk(ops);
  ASSERT_FALSE(removed.has_value());
  // Removing /r/a and then /r fails as well, because the held file keeps both non-empty, yet the
  // error names the file that failed first.
  EXPECT_EQ(removed.error().text(), "remove /r/a/held: Permission denied");
  EXPECT_EQ(ops.files, std::set<std::string>{"/r/a/held"});
  EXPECT_EQ(ops.dirs, (std::set<std::string>{"/r", "/r/a"}));
  // The folders above the refused entry are tried once each, never listed again.
  EXPECT_EQ(std::count(ops.calls.begin(), ops.calls.end(), "list /r/a"), 1);
  EXPECT_EQ(std::count(ops.calls.begin(), ops.calls.end(), "list /r"), 1);
}

TEST(RemoveWalk, WhatVanishesMeanwhileCountsAsRemoved) {
  ScriptedOps ops;
  ops.dirs = {"/r", "/r/a"};
  ops.files = {"/r/a/1", "/r/2"};
  ops.refuse["/r/a/1"] = {Outcome::kMissing, {}};
  // The scripted refusal also drops /r/a from the tree, so /r has no children left when its turn
  // comes.
  ops.refuse["/r/a"] = {Outcome::kMissing, {}};
  EXPECT_TRUE(walk(ops).has_value());
  // Here even the root is absent, which counts as success too.
  ScriptedOps nothing;
  EXPECT_TRUE(walk(nothing).has_value());
}

TEST(RemoveWalk, AFolderThatTurnsOutALinkIsRemovedNotEntered) {
  ScriptedOps ops;
  ops.dirs = {"/r", "/r/link"};
  ops.files = {"/r/link/outside"};
  // The listing of /r shows the link as a folder, and listing the link then gives kNotDirectory,
  // upon which the walk calls remove instead of remove_dir. The file below it does not block /r,
  // as it is not a direct child.
  ops.became_links = {"/r/link"};
  EXPECT_TRUE(walk(ops).has_value());
  EXPECT_EQ(ops.files, std::set<std::string>{"/r/link/outside"});  // the target's content stays
  EXPECT_EQ(std::count(ops.calls.begin(), ops.calls.end(), "remove /r/link"), 1);
}

TEST(RemoveWalk, AFolderFilledAfterItsListingIsListedAgain) {
  ScriptedOps ops;
  ops.dirs = {"/r"};
  ops.files = {"/r/1"};
  ops.newcomer_at_first_rmdir = "/r/late";  // as from a process still writing
  EXPECT_TRUE(walk(ops).has_value());
  EXPECT_TRUE(ops.files.empty());
  // The first listing finds /r/1, and the late file then makes the removal of /r fail. The second
  // listing finds that file, and the next removal succeeds.
  EXPECT_EQ(std::count(ops.calls.begin(), ops.calls.end(), "list /r"), 2);
}

TEST(RemoveWalk, AFolderThatStaysRefusedIsReportedOnceListingsComeBackEmpty) {
  ScriptedOps ops;
  ops.dirs = {"/r"};
  ops.files = {"/r/1"};
  ops.refuse["/r"] = {Outcome::kNotEmpty, "Directory not empty"};
  const auto removed = walk(ops);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().text(), "remove /r: Directory not empty");
  // The first listing shows /r/1; the second and third are empty, and after two empty ones the
  // walk gives up.
  EXPECT_EQ(std::count(ops.calls.begin(), ops.calls.end(), "list /r"), 3);
}

TEST(RemoveWalk, EntriesNoListingShowsEndTheWalkAfterASecondLook) {
  ScriptedOps ops;
  ops.dirs = {"/r"};
  ops.hidden = {"/r"};
  const auto removed = walk(ops);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().text(), "remove /r: Directory not empty");
  // One listing fewer than in the test above, because here the first is already empty.
  EXPECT_EQ(std::count(ops.calls.begin(), ops.calls.end(), "list /r"), 2);
}

TEST(RemoveWalk, AFolderThatNeverStopsGrowingEndsByTheDeadline) {
  ScriptedOps ops;
  ops.dirs = {"/r", "/r/busy"};
  ops.files = {"/r/busy/first"};
  ops.grows = {"/r/busy"};
  // Every attempt on /r/busy leaves a new file to list, so empty listings cannot end this walk and
  // only the time limit does.
  const auto removed = walk(ops, std::chrono::milliseconds(50));
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().text(), "remove /r/busy: time limit reached");
  // More than one file was added, so the walk did retry before it ran out of time.
  EXPECT_GT(ops.grown, 1);
}

}  // namespace
}  // namespace vorrin::platform::internal
