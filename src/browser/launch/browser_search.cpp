#include "browser/launch/browser_search.h"

#include <filesystem>
#include <system_error>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/system.h"

namespace vorrin::browser {
namespace internal {

std::vector<Candidate> windows_candidates(const std::optional<std::string>& user_profile,
                                          const std::optional<std::string>& local_app_data) {
  using enum platform::RegistryRoot;
  auto in_profile = [&](std::string_view relative) {
    return user_profile ? platform::windows_join(*user_profile, relative) : std::string(relative);
  };
  std::vector<Candidate> candidates = {
      "chrome",
      "chrome.exe",
      R"(C:\Program Files (x86)\Google\Chrome\Application\chrome.exe)",
      R"(C:\Program Files\Google\Chrome\Application\chrome.exe)",
      in_profile(R"(AppData\Local\Google\Chrome\Application\chrome.exe)"),
      in_profile(R"(AppData\Local\Chromium\Application\chrome.exe)"),
      // Chrome installed somewhere else still comes before Edge. The registry follows each
      // browser's usual places, so that a standard installation is found where it always was.
      AppPathEntry{kCurrentUser, "chrome.exe"},
      AppPathEntry{kLocalMachine, "chrome.exe"},
      R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)",
      R"(C:\Program Files\Microsoft\Edge\Application\msedge.exe)",
  };
  // Unlike USERPROFILE above, an unset LOCALAPPDATA gives no candidate: the relative path left
  // would name a file under whatever the current directory is.
  if (local_app_data) {
    candidates.emplace_back(
        platform::windows_join(*local_app_data, R"(Microsoft\Edge\Application\msedge.exe)"));
  }
  candidates.emplace_back(AppPathEntry{kCurrentUser, "msedge.exe"});
  candidates.emplace_back(AppPathEntry{kLocalMachine, "msedge.exe"});
  return candidates;
}

std::vector<Candidate> posix_candidates() {
  return {"chromium", "chromium-browser", "google-chrome",        "google-chrome-stable",
          "chrome",   "microsoft-edge",   "microsoft-edge-stable"};
}

support::Result<std::string> choose_executable(const std::vector<Candidate>& candidates,
                                               const Lookups& lookups) {
  for (const auto& candidate : candidates) {
    std::optional<std::string> name;
    if (const auto* entry = std::get_if<AppPathEntry>(&candidate)) {
      name = lookups.app_path(entry->root, entry->file);
    } else {
      name = std::get<std::string>(candidate);
    }
    // A registered path is tested like any other path: it must name an existing program.
    if (!name) continue;
    if (auto found = lookups.look(*name)) return *found;
  }
  // The name a browser is best known by, so that the error says what to install.
  return lookups.look("google-chrome");
}

}  // namespace internal

namespace {

// A path relative to the current directory, made absolute, so that what starts does not depend
// on where it is read. Paths are UTF-8 on both systems; the char8_t form keeps Windows from
// reading them in the ANSI code page.
std::string absolute_path(const std::string& path) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(
      std::filesystem::path(std::u8string(path.begin(), path.end())), error);
  if (error) return path;
  const std::u8string utf8 = absolute.u8string();
  return std::string(utf8.begin(), utf8.end());
}

}  // namespace

support::Result<std::string> find_browser(const std::optional<std::string>& named) {
  auto found = [&named]() -> support::Result<std::string> {
    if (named) return platform::look_path(*named);
    const auto candidates = platform::kWindows
                                ? internal::windows_candidates(platform::get_env("USERPROFILE"),
                                                               platform::get_env("LOCALAPPDATA"))
                                : internal::posix_candidates();
    return internal::choose_executable(
        candidates, {.look = platform::look_path, .app_path = platform::app_path});
  }();
  if (!found) return found;
  return absolute_path(*found);
}

}  // namespace vorrin::browser
