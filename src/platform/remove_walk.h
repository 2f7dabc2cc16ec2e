#pragma once
// The removal walk behind remove_tree, written once for both systems: each system supplies the
// few operations on single entries (fs_posix.cpp, fs_win.cpp), the walk decides what to do with
// their outcomes. Internal to platform/ and its tests.
//
// An Ops type provides:
//   using Path;  using Entry;  static constexpr char kSeparator;
//   OpResult probe(const Path&, Entry&)         what is at the path, without following a link
//   OpResult list(const Path&, std::vector<Entry>&, TimePoint deadline)
//                                               the entries of a directory (not "." and "..");
//                                               kNotDirectory when the path is not a directory
//                                               (anymore), a link to one included
//   OpResult remove(const Path&, const Entry&)  a non-directory entry; a link is removed itself
//   OpResult remove_dir(const Path&, const Entry&)  an empty directory
//   bool is_directory(const Entry&)             a real directory, never a link or reparse point
//   Path child(const Path&, const Entry&)       the entry's path inside a listed directory
//   std::string display_name(const Entry&)      the entry's name in UTF-8, for error texts

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/system_error.h"
#include "support/error.h"

namespace vorrin::platform::internal {

using TimePoint = std::chrono::steady_clock::time_point;

enum class Outcome {
  kOk,
  kMissing,       // not there (anymore): as good as removed
  kNotEmpty,      // a directory that still holds entries
  kNotDirectory,  // expected a directory, found something else (a link to one, say)
  kFailed,
};

struct OpResult {
  Outcome outcome = Outcome::kOk;
  std::string reason;  // the system's text, for kFailed and kNotEmpty
};

template <class Ops>
support::Status remove_walk(Ops& ops, typename Ops::Path root, std::string root_display,
                            RemovalLimit limit) {
  const TimePoint deadline = limit.deadline;
  using Path = typename Ops::Path;
  using Entry = typename Ops::Entry;

  std::optional<support::Error> first_failure;
  auto note = [&](const std::string& display, std::string_view reason) {
    if (!first_failure) first_failure = os_error("remove", display, reason);
  };
  // A non-directory entry, or one that turned out not to be a directory.
  auto remove_entry = [&](const Path& path, const std::string& display, const Entry& entry) {
    const auto result = ops.remove(path, entry);
    if (result.outcome == Outcome::kOk || result.outcome == Outcome::kMissing) return true;
    note(display, result.reason);
    return false;
  };

  Entry root_entry{};
  const auto probed = ops.probe(root, root_entry);
  if (probed.outcome == Outcome::kMissing) return {};
  if (probed.outcome != Outcome::kOk) {
    note(root_display, probed.reason);
    return support::fail(std::move(*first_failure));
  }
  if (!ops.is_directory(root_entry)) {
    if (remove_entry(root, root_display, root_entry)) return {};
    return support::fail(std::move(*first_failure));
  }

  struct Frame {
    Path path;
    std::string display;
    Entry entry;
    std::vector<Entry> pending;
    bool listed = false;
    int empty_listings = 0;
    bool something_left = false;  // an entry inside failed: emptying it again is futile
  };
  // An explicit stack: a tree as deep as the system allows must not exhaust the thread's stack.
  std::vector<Frame> stack;
  stack.push_back(Frame{std::move(root), std::move(root_display), std::move(root_entry), {}});
  auto leave = [&](bool removed) {
    stack.pop_back();
    if (!removed && !stack.empty()) stack.back().something_left = true;
  };

  while (!stack.empty()) {
    if (!limit.take_step()) {
      note(stack.back().display, texts::kTimeLimitReached);
      break;
    }
    Frame& frame = stack.back();
    if (!frame.listed) {
      frame.listed = true;
      const auto listed = ops.list(frame.path, frame.pending, deadline);
      if (listed.outcome == Outcome::kMissing) {
        leave(true);
      } else if (listed.outcome == Outcome::kNotDirectory) {
        // Replaced by a file or a link since it was seen: that is removed, never entered.
        leave(remove_entry(frame.path, frame.display, frame.entry));
      } else if (listed.outcome != Outcome::kOk) {
        note(frame.display, listed.reason);
        leave(false);
      } else {
        if (frame.pending.empty()) ++frame.empty_listings;
      }
      continue;
    }
    if (!frame.pending.empty()) {
      Entry entry = std::move(frame.pending.back());
      frame.pending.pop_back();
      Path path = ops.child(frame.path, entry);
      std::string display = frame.display;
      if (!display.ends_with(Ops::kSeparator)) display += Ops::kSeparator;
      display += ops.display_name(entry);
      if (ops.is_directory(entry)) {
        stack.push_back(Frame{std::move(path), std::move(display), std::move(entry), {}});
      } else if (!remove_entry(path, display, entry)) {
        frame.something_left = true;
      }
      continue;
    }
    const auto removed = ops.remove_dir(frame.path, frame.entry);
    switch (removed.outcome) {
      case Outcome::kOk:
      case Outcome::kMissing:
        leave(true);
        break;
      case Outcome::kNotEmpty:
        // Entries that came after the listing (a process still writing): list again, for as
        // long as listings find something and the deadline allows. A second empty listing of a
        // directory that is not empty means entries this system cannot show: give up on it.
        if (!frame.something_left && frame.empty_listings < 2) {
          frame.listed = false;
        } else {
          note(frame.display, removed.reason);
          leave(false);
        }
        break;
      case Outcome::kNotDirectory:
        leave(remove_entry(frame.path, frame.display, frame.entry));
        break;
      case Outcome::kFailed:
        note(frame.display, removed.reason);
        leave(false);
        break;
    }
  }
  if (first_failure) return support::fail(std::move(*first_failure));
  return {};
}

}  // namespace vorrin::platform::internal
