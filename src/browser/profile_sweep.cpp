#include "browser/profile_sweep.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "browser/launcher.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace vorrin::browser {
namespace {

// The folder Chromium keeps its singleton socket in, under the temporary directory of its run.
constexpr std::string_view kSingletonFolderPrefix = "org.chromium.Chromium.";
// A marker is a line of two numbers; anything longer is not one.
constexpr std::size_t kLongestMarker = 64;

std::optional<std::string> read_marker(const std::string& path) {
  const std::string utf8_path = path;
  std::ifstream in(std::filesystem::path(std::u8string(utf8_path.begin(), utf8_path.end())),
                   std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kLongestMarker + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kLongestMarker) return std::nullopt;
  return text;
}

std::string_view base_name(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

support::Status mark_profile(const std::string& profile_dir, const platform::ProcessStamp& owner) {
  return platform::write_file(platform::native_join(profile_dir, kProfileMarkerName),
                              std::to_string(owner.pid) + " " + owner.started + "\n");
}

std::optional<platform::ProcessStamp> profile_owner(const std::string& profile_dir) {
  const auto text = read_marker(platform::native_join(profile_dir, kProfileMarkerName));
  if (!text || !text->ends_with('\n')) return std::nullopt;
  const std::string_view line(text->data(), text->size() - 1);
  const auto blank = line.find(' ');
  if (blank == std::string_view::npos || blank == 0) return std::nullopt;
  const std::string_view pid_text = line.substr(0, blank);
  const std::string_view started = line.substr(blank + 1);
  long pid = 0;
  const auto [end, error] =
      std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (error != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0) {
    return std::nullopt;
  }
  if (started.empty() || started.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return platform::ProcessStamp{.pid = pid, .started = std::string(started)};
}

int sweep_stale_profiles(const std::string& temp_dir) {
  const auto deadline = std::chrono::steady_clock::now() + kSweepLimit;
  int removed = 0;
  for (const auto& dir : platform::own_dirs_named(temp_dir, std::string(kTempProfilePrefix))) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    const auto owner = profile_owner(dir);
    if (!owner || platform::process_runs(*owner)) continue;
    // The links name the singleton folder of that run; its own files go, and the folder if that
    // leaves it empty, and only while its cookie is the profile's.
    if (const auto files = internal::find_singleton_files(dir);
        files && base_name(files->folder).starts_with(kSingletonFolderPrefix)) {
      internal::remove_singleton_files(*files);
    }
    if (platform::remove_tree(dir, deadline)) ++removed;
  }
  return removed;
}

}  // namespace vorrin::browser
