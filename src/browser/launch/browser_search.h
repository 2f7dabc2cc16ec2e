#pragma once
// Which browser a run starts: the one the person named, or the first of the usual places where
// Chrome, Chromium or Edge is installed. Resolved here once, before the launch; the process
// layer starts the path it is given.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/exec_search.h"
#include "support/error.h"

namespace vorrin::browser {

// The browser's absolute path. `named` (a name looked up along PATH, or a path tested as it
// stands) is the only one tried when given; else the usual places in order. When nothing is
// found, the executable search's not-found error: for `named`, or for the name "google-chrome".
support::Result<std::string> find_browser(const std::optional<std::string>& named);

namespace internal {
// A program registered under App Paths (see platform::app_path).
struct AppPathEntry {
  platform::RegistryRoot root;
  std::string file;
  friend bool operator==(const AppPathEntry&, const AppPathEntry&) = default;
};
// A name or path for the executable search, or a registry entry whose path is then searched.
using Candidate = std::variant<std::string, AppPathEntry>;

// The places tried, in order, by the rules of this build's system: Chrome's and Chromium's,
// then Edge's.
std::vector<Candidate> windows_candidates(const std::optional<std::string>& user_profile,
                                          const std::optional<std::string>& local_app_data);
std::vector<Candidate> posix_candidates();

struct Lookups {
  std::function<support::Result<std::string>(std::string_view)> look;
  std::function<std::optional<std::string>(platform::RegistryRoot, std::string_view)> app_path;
};
// The first candidate that resolves; else the search's error for the name "google-chrome".
support::Result<std::string> choose_executable(const std::vector<Candidate>& candidates,
                                               const Lookups& lookups);
}  // namespace internal

}  // namespace vorrin::browser
