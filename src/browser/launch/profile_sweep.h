#pragma once
// Temporary profiles that outlived their run. A tool that was killed (SIGKILL, TerminateProcess)
// cannot remove the profile it made, and that profile holds the signed-in session's cookies. Each
// temporary profile therefore names the process that made it, in a marker file, and every start
// removes the temporary profiles of this user whose process is gone.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "support/error.h"

namespace vorrin::browser {

inline constexpr std::string_view kTempProfilePrefix = "vorrincode-profile-";
inline constexpr std::string_view kProfileMarkerName = "vorrincode-run";
// A stale profile is first renamed to this prefix and the rest of its name, then removed: a
// removal cut short (by the time limit, or a kill of the tool) leaves a folder that the next
// sweep removes whole, marker or not.
inline constexpr std::string_view kClaimedProfilePrefix = "vorrincode-removing-";
// All the removals of one sweep together.
inline constexpr std::chrono::seconds kSweepLimit{3};

// A marker is a line of two numbers; anything longer is not one.
inline constexpr std::size_t kLongestMarker = 64;
// A marker's text: the process's id and start time on one line. The run lock of a kept profile
// holds the same text, naming the run that holds it.
std::string marker_text(const platform::ProcessStamp& owner);
// The process a marker's text names, or nothing when the text does not read as one.
std::optional<platform::ProcessStamp> marker_owner(std::string_view text);

// Writes the marker naming `owner` into the profile directory that was just made.
support::Status mark_profile(const std::string& profile_dir, const platform::ProcessStamp& owner);

// The process a marker names, or nothing when the profile has no marker that reads as one.
std::optional<platform::ProcessStamp> profile_owner(const std::string& profile_dir);

// Removes, under `temp_dir`, every directory of this user named like a temporary profile whose
// marker names a process that no longer runs, together with the browser's singleton folder that
// its links name, and what earlier sweeps claimed and did not finish. A directory without a
// marker is never touched, nor a link, nor one that holds a kept profile's run lock. Returns how
// many were removed. `steps_left`, where given, cuts the sweep short after that many of its steps
// (the singleton files, the claim, and each step of a removal's walk), for the tests.
int sweep_stale_profiles(const std::string& temp_dir, int* steps_left = nullptr);

}  // namespace vorrin::browser
