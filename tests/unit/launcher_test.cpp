/*
 * Covers the steps around starting the browser: settings become switches, an executable is picked
 * from candidate names, and the endpoint is read from startup output. That output arrives in
 * arbitrary pieces, so the reader is fed chunk by chunk until it yields an endpoint; if none
 * comes, the lines it collected become the failure text. Executable lookups go through a callback,
 * so the search runs without an installed browser.
 */
#include "browser/launcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "browser/endpoint_reader.h"
#include "browser/launch_settings.h"
#include "driver/run.h"
#include "testing/driver_switches.h"

namespace vorrin::browser {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

TEST(LaunchSettings, DriverSettingsGiveTwentySevenSwitchesWithoutHeadless) {
  const SettingsTable table(driver::driver_launch_settings());
  const auto switches = table.switches();
  EXPECT_THAT(switches, UnorderedElementsAreArray(testing::kDriverSwitches));
  ASSERT_NE(table.find("headless"), nullptr);
  EXPECT_EQ(std::get<bool>(*table.find("headless")), false);
}

TEST(LaunchSettings, LaterEntriesReplaceEarlierValues) {
  // Values are replaced key by key, not entry by entry: the second entry changes b alone and
  // leaves a at true until the third.
  const SettingsTable table({{{"a", "b"}, true}, {{"b"}, std::string("x y")}, {{"a"}, false}});
  EXPECT_THAT(table.switches(), ElementsAre("--b=x y"));
  EXPECT_EQ(table.find("c"), nullptr);
}

struct EndpointCase {
  const char* name;
  std::vector<std::string> chunks;
  // An empty string is an endpoint that was found; nullopt means the line never came.
  std::optional<std::string> endpoint;
  std::string failure;  // after "chrome failed to start:\n", when there is no endpoint
};

class EndpointLineReaderTest : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(EndpointLineReaderTest, ReadsTheEndpointLine) {
  const auto& c = GetParam();
  EndpointLineReader reader;
  std::optional<std::string> endpoint;
  for (const auto& chunk : c.chunks) {
    endpoint = reader.feed(chunk);
    // This tests whether the optional is set, so an empty endpoint stops the loop too. In
    // SplitAcrossReads the chunk after the line's end is never fed.
    if (endpoint) break;
  }
  EXPECT_EQ(endpoint, c.endpoint);
  if (!c.endpoint) {
    EXPECT_EQ(reader.failure_text(), "chrome failed to start:\n" + c.failure);
  }
}

// The line must begin with the exact words, in that letter case, and be closed by a line feed.
// Blanks and a carriage return around the address are dropped, while the failure text keeps its
// lines byte for byte. A last piece without a line feed, such as "two", is in neither result.
INSTANTIATE_TEST_SUITE_P(
    Streams, EndpointLineReaderTest,
    ::testing::Values(EndpointCase{"CrLf",
                                   {"[1:2:ERROR] dbus\n",
                                    "DevTools listening on ws://127.0.0.1:9/devtools/b\r\n"},
                                   "ws://127.0.0.1:9/devtools/b",
                                   ""},
                      EndpointCase{"SplitAcrossReads",
                                   {"Dev", "Tools listening on  ws://h:1/x", "  \n", "more\n"},
                                   "ws://h:1/x",
                                   ""},
                      EndpointCase{"EmptyEndpoint", {"DevTools listening on\n"}, "", ""},
                      EndpointCase{"LeadingBlankIsNotTheLine",
                                   {"one\r\n", " DevTools listening on ws://x\n", "two"},
                                   std::nullopt,
                                   "one\r\n DevTools listening on ws://x\n"},
                      EndpointCase{
                          "NoFinalLineFeed", {"DevTools listening on ws://x"}, std::nullopt, ""},
                      EndpointCase{"CaseMatters",
                                   {"devtools listening on ws://x\n"},
                                   std::nullopt,
                                   "devtools listening on ws://x\n"}),
    [](const auto& info) { return info.param.name; });

TEST(ExecutableSearch, WindowsCandidatesJoinUserProfileByWindowsRules) {
  // The forward slashes turn into backslashes, and the trailing one does not double the separator.
  EXPECT_THAT(internal::windows_candidates(std::string("C:/Users/Ann/")),
              ElementsAre("chrome", "chrome.exe",
                          R"(C:\Program Files (x86)\Google\Chrome\Application\chrome.exe)",
                          R"(C:\Program Files\Google\Chrome\Application\chrome.exe)",
                          R"(C:\Users\Ann\AppData\Local\Google\Chrome\Application\chrome.exe)",
                          R"(C:\Users\Ann\AppData\Local\Chromium\Application\chrome.exe)"));
  // Unset: the relative paths stay as they are.
  EXPECT_EQ(internal::windows_candidates(std::nullopt)[5],
            R"(AppData\Local\Chromium\Application\chrome.exe)");
}

TEST(ExecutableSearch, FirstResolvedCandidateWinsElseTheBareFallbackName) {
  // Recording each name asked for shows both the order of the search and that it stops at the
  // first hit.
  std::vector<std::string> asked;
  auto look = [&](std::string_view name) -> support::Result<std::string> {
    asked.emplace_back(name);
    if (name == "google-chrome") return "/opt/google-chrome";
    return support::fail("not found");
  };
  EXPECT_EQ(internal::choose_executable(internal::posix_candidates(), look), "/opt/google-chrome");
  EXPECT_THAT(asked, ElementsAre("chromium", "chromium-browser", "google-chrome"));
  // No candidate resolves here, and the caller still gets a name to try, not an error.
  EXPECT_EQ(internal::choose_executable({"x"},
                                        [](std::string_view) -> support::Result<std::string> {
                                          return support::fail("no");
                                        }),
            "google-chrome");
}

}  // namespace
}  // namespace vorrin::browser
