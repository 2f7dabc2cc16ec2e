#include "browser/launch/browser_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vorrin::browser {
namespace {

using ::testing::ElementsAre;

// Every look-up in the order it happened: "look NAME" for the executable search, "HKCU FILE" and
// "HKLM FILE" for the registry.
class RecordedLookups {
 public:
  // `programs`: the names and paths the search resolves (to themselves); `registry`: entries as
  // "HKCU FILE" or "HKLM FILE" and the path each one holds.
  RecordedLookups(std::set<std::string> programs, std::map<std::string, std::string> registry)
      : programs_(std::move(programs)), registry_(std::move(registry)) {}

  internal::Lookups lookups() {
    return {
        .look = [this](std::string_view name) -> support::Result<std::string> {
          asked_.push_back("look " + std::string(name));
          if (programs_.contains(std::string(name))) return std::string(name);
          return support::fail("not found");
        },
        .app_path = [this](platform::RegistryRoot root,
                           std::string_view file) -> std::optional<std::string> {
          const std::string key =
              (root == platform::RegistryRoot::kCurrentUser ? "HKCU " : "HKLM ") +
              std::string(file);
          asked_.push_back(key);
          const auto found = registry_.find(key);
          if (found == registry_.end()) return std::nullopt;
          return found->second;
        },
    };
  }
  const std::vector<std::string>& asked() const { return asked_; }

 private:
  std::set<std::string> programs_;
  std::map<std::string, std::string> registry_;
  std::vector<std::string> asked_;
};

constexpr const char* kProfile = R"(C:\Users\Ann)";
constexpr const char* kLocal = R"(C:\Users\Ann\AppData\Local)";
const std::string kEdgeX86 = R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)";
const std::string kEdgeInLocal =
    R"(C:\Users\Ann\AppData\Local\Microsoft\Edge\Application\msedge.exe)";

// The whole Windows order, as the look-ups happen when nothing is installed.
const std::vector<std::string> kWindowsOrder = {
    "look chrome",
    "look chrome.exe",
    R"(look C:\Program Files (x86)\Google\Chrome\Application\chrome.exe)",
    R"(look C:\Program Files\Google\Chrome\Application\chrome.exe)",
    R"(look C:\Users\Ann\AppData\Local\Google\Chrome\Application\chrome.exe)",
    R"(look C:\Users\Ann\AppData\Local\Chromium\Application\chrome.exe)",
    "HKCU chrome.exe",
    "HKLM chrome.exe",
    "look " + kEdgeX86,
    R"(look C:\Program Files\Microsoft\Edge\Application\msedge.exe)",
    "look " + kEdgeInLocal,
    "HKCU msedge.exe",
    "HKLM msedge.exe",
    // Nothing found: the name a browser is best known by, for the not-found error.
    "look google-chrome",
};

// The path chosen, or "Error: " and the search's error.
std::string outcome(const support::Result<std::string>& chosen) {
  return chosen ? *chosen : "Error: " + chosen.error().text();
}

TEST(ExecutableSearch, WindowsOrderChromeThenEdgeEachByPlacesThenRegistry) {
  struct Case {
    const char* name;
    std::set<std::string> programs;
    std::map<std::string, std::string> registry;
    std::string chosen;
    std::size_t lookups;  // all of them, the searches of registered paths included
  };
  const std::string chrome_elsewhere = R"(D:\Apps\Chrome\chrome.exe)";
  const std::string edge_elsewhere = R"(D:\Apps\Edge\msedge.exe)";
  const std::vector<Case> cases = {
      {"NothingInstalled", {}, {}, "Error: not found", kWindowsOrder.size()},
      {"ChromeOnPathBeforeEverything", {"chrome.exe", kEdgeX86}, {}, "chrome.exe", 2},
      // Chrome registered elsewhere still beats Edge at its standard place.
      {"RegisteredChromeBeforeEdge",
       {chrome_elsewhere, kEdgeX86},
       {{"HKLM chrome.exe", chrome_elsewhere}},
       chrome_elsewhere,
       8 + 1},
      // A registered path that names nothing is passed over.
      {"StaleChromeEntryThenEdge",
       {kEdgeX86},
       {{"HKCU chrome.exe", R"(C:\Old\chrome.exe)"}},
       kEdgeX86,
       9 + 1},
      {"EdgePerUser", {kEdgeInLocal}, {}, kEdgeInLocal, 11},
      {"EdgeOnlyInRegistryUserFirst",
       {edge_elsewhere, "C:\\Machine\\msedge.exe"},
       {{"HKCU msedge.exe", edge_elsewhere}, {"HKLM msedge.exe", "C:\\Machine\\msedge.exe"}},
       edge_elsewhere,
       12 + 1},
  };
  for (const auto& c : cases) {
    RecordedLookups recorded(c.programs, c.registry);
    const auto chosen = internal::choose_executable(internal::windows_candidates(kProfile, kLocal),
                                                    recorded.lookups());
    EXPECT_EQ(outcome(chosen), c.chosen) << c.name;
    // Apart from the search of each registered path right after its entry, the look-ups are
    // the beginning of kWindowsOrder.
    std::vector<std::string> order;
    for (const auto& asked : recorded.asked()) {
      const bool registered = std::ranges::any_of(
          c.registry, [&](const auto& entry) { return asked == "look " + entry.second; });
      if (!registered) order.push_back(asked);
    }
    EXPECT_EQ(recorded.asked().size(), c.lookups) << c.name;
    const std::vector<std::string> expected(kWindowsOrder.begin(),
                                            kWindowsOrder.begin() + order.size());
    EXPECT_EQ(order, expected) << c.name;
  }
}

TEST(ExecutableSearch, WindowsCandidatesWithoutProfileOrLocalAppData) {
  // USERPROFILE unset: its two relative paths stay as they are; LOCALAPPDATA unset: no
  // per-user Edge at all.
  RecordedLookups recorded({}, {});
  internal::choose_executable(internal::windows_candidates(std::nullopt, std::nullopt),
                              recorded.lookups());
  EXPECT_THAT(recorded.asked(),
              ::testing::Contains(R"(look AppData\Local\Chromium\Application\chrome.exe)"));
  EXPECT_EQ(recorded.asked().size(), kWindowsOrder.size() - 1);
  EXPECT_EQ(internal::windows_candidates(std::string("C:/Users/Ann/"), std::nullopt)[4],
            internal::Candidate(
                std::string(R"(C:\Users\Ann\AppData\Local\Google\Chrome\Application\chrome.exe)")));
}

TEST(ExecutableSearch, PosixOrderEdgeLastElseTheErrorForTheBestKnownName) {
  RecordedLookups nothing({}, {});
  EXPECT_EQ(outcome(internal::choose_executable(internal::posix_candidates(), nothing.lookups())),
            "Error: not found");
  EXPECT_THAT(nothing.asked(),
              ElementsAre("look chromium", "look chromium-browser", "look google-chrome",
                          "look google-chrome-stable", "look chrome", "look microsoft-edge",
                          "look microsoft-edge-stable", "look google-chrome"));
  RecordedLookups both({"google-chrome", "microsoft-edge"}, {});
  EXPECT_EQ(outcome(internal::choose_executable(internal::posix_candidates(), both.lookups())),
            "google-chrome");
  RecordedLookups edge({"microsoft-edge-stable"}, {});
  EXPECT_EQ(outcome(internal::choose_executable(internal::posix_candidates(), edge.lookups())),
            "microsoft-edge-stable");
}

// A browser that the person named is the only one tried.
TEST(ExecutableSearch, ANamedBrowserThatIsNotThereIsTheSearchsError) {
  const auto found = find_browser("/nonexistent/dir/chrome");
  ASSERT_FALSE(found);
  EXPECT_THAT(found.error().text(), ::testing::StartsWith("exec: \"/nonexistent/dir/chrome\": "));
}

}  // namespace
}  // namespace vorrin::browser
