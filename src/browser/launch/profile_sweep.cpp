/*
 * Ties each temporary profile to its owning process through a marker file, and removes profiles
 * whose owner no longer runs. A marker is written as one line and parsed strictly, so a damaged
 * one names no owner. The sweep first finishes directories already claimed, then claims each stale
 * profile by renaming it before deleting it. One deadline and one step counter cover both passes.
 */
#include "browser/launch/profile_sweep.h"

#include <charconv>
#include <filesystem>

#include "browser/launch/profile_lock.h"
#include "browser/launch/singleton_files.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace vorrin::browser {
namespace {

// The folder Chromium keeps its singleton socket in, under the temporary directory of its run.
constexpr std::string_view kSingletonFolderPrefix = "org.chromium.Chromium.";

// Going through char8_t makes the path read as UTF-8 on Windows too, where a narrow string would
// be taken in the native code page.
std::filesystem::path fs_path(const std::string& utf8_path) {
  return std::filesystem::path(std::u8string(utf8_path.begin(), utf8_path.end()));
}

std::optional<std::string> read_marker(const std::string& path) {
  auto text = platform::read_small_file(path, kLongestMarker + 1);
  if (!text || text->size() > kLongestMarker) return std::nullopt;
  return text;
}

std::string_view base_name(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string marker_text(const platform::ProcessStamp& owner) {
  return std::to_string(owner.pid) + " " + owner.started + "\n";
}

std::optional<platform::ProcessStamp> marker_owner(std::string_view text) {
  // The closing newline shows that the marker was written to its end; without it a cut-off number
  // could pass as a whole one.
  if (text.size() > kLongestMarker || !text.ends_with('\n')) return std::nullopt;
  const std::string_view line = text.substr(0, text.size() - 1);
  const auto blank = line.find(' ');
  if (blank == std::string_view::npos || blank == 0) return std::nullopt;
  const std::string_view pid_text = line.substr(0, blank);
  const std::string_view started = line.substr(blank + 1);
  long pid = 0;
  const auto [end, error] =
      std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  // Parsing stops at the first non-digit without an error, so the end is compared too: "12x 5"
  // reads 12 but is refused. An overflowing pid sets the error.
  if (error != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0) {
    return std::nullopt;
  }
  if (started.empty() || started.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return platform::ProcessStamp{.pid = pid, .started = std::string(started)};
}

support::Status mark_profile(const std::string& profile_dir, const platform::ProcessStamp& owner) {
  return platform::write_file(platform::native_join(profile_dir, kProfileMarkerName),
                              marker_text(owner));
}

std::optional<platform::ProcessStamp> profile_owner(const std::string& profile_dir) {
  const auto text = read_marker(platform::native_join(profile_dir, kProfileMarkerName));
  if (!text) return std::nullopt;
  return marker_owner(*text);
}

int sweep_stale_profiles(const std::string& temp_dir, int* steps_left) {
  const platform::RemovalLimit limit{.deadline = std::chrono::steady_clock::now() + kSweepLimit,
                                     .steps_left = steps_left};
  const auto remove = [&](const std::string& dir) {
    // A kept profile's run lock: a folder the person named so, never a profile of a run's.
    std::error_code error;
    // The link itself is examined, not its target, so even a dangling link by this name keeps the
    // folder.
    if (std::filesystem::exists(std::filesystem::symlink_status(
            fs_path(platform::native_join(dir, std::string(kRunLockFileName))), error))) {
      return false;
    }
    return platform::remove_tree(dir, limit).has_value();
  };

  int removed = 0;
  // No owner check here: a directory gets this prefix only after its owner was found gone.
  for (const auto& dir : platform::own_dirs_named(temp_dir, std::string(kClaimedProfilePrefix))) {
    if (remove(dir)) ++removed;
  }
  for (const auto& dir : platform::own_dirs_named(temp_dir, std::string(kTempProfilePrefix))) {
    const auto owner = profile_owner(dir);
    // A profile without a valid marker stays, since its run may have created it and not marked it
    // yet.
    if (!owner || platform::process_runs(*owner)) continue;
    // The links name the singleton folder of that run; its own files go, and the folder if that
    // leaves it empty, and only while its cookie is the profile's.
    if (!limit.take_step()) break;
    // Done before the tree is deleted, because the links that lead to these files lie inside the
    // profile.
    if (const auto files = internal::find_singleton_files(dir);
        files && base_name(files->folder).starts_with(kSingletonFolderPrefix)) {
      internal::remove_singleton_files(*files);
    }
    // Stopping here leaves the profile under its old name and still marked, so a later sweep can
    // judge it again.
    if (!limit.take_step()) break;
    const std::string name(base_name(dir));
    const std::string claimed = platform::native_join(
        temp_dir, std::string(kClaimedProfilePrefix) + name.substr(kTempProfilePrefix.size()));
    // Another start's sweep may have claimed it first.
    if (!platform::rename_dir(dir, claimed)) continue;
    // If this removal stops halfway, the claimed name remains, and the first loop of a later sweep
    // resumes it even when the marker is already deleted.
    if (remove(claimed)) ++removed;
  }
  return removed;
}

}  // namespace vorrin::browser
