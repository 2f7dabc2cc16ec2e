#include "browser/launch/launch_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/driver_switches.h"

namespace vorrin::browser {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The whole command line after the program, for each field of the record that changes it: the
// fixed switches first, always the same, then the record's own, then the first tab's page.
TEST(LaunchRecord, ArgumentsAreTheFixedSwitchesThenTheRecordsOwn) {
  struct Case {
    const char* name;
    LaunchRecord record;
    std::string pipe_handles;
    std::vector<std::string> own;  // after the fixed switches, before "about:blank"
  };
  const std::vector<Case> cases = {
      {"Plain", {}, "", {"--start-maximized", "--user-data-dir=P", "--remote-debugging-port=0"}},
      {"KeptProfile",
       {.kept_profile = "P"},
       "",
       {"--start-maximized", "--user-data-dir=P", "--hide-crash-restore-bubble",
        "--remote-debugging-port=0"}},
      {"Pipe",
       {.transport = Transport::kPipe},
       "",
       {"--start-maximized", "--user-data-dir=P", "--remote-debugging-pipe"}},
      {"PipeOnWindows",
       {.transport = Transport::kPipe},
       "12,34",
       {"--start-maximized", "--user-data-dir=P", "--remote-debugging-pipe",
        "--remote-debugging-io-pipes=12,34"}},
      // No window of its own, and nothing that would maximize the one the takeover makes.
      {"OutOfSight",
       {.window = Window::kAuto},
       "",
       {"--no-startup-window", "--user-data-dir=P", "--remote-debugging-port=0"}},
  };
  const std::vector<std::string> fixed(kFixedSwitches.begin(), kFixedSwitches.end());
  for (const auto& c : cases) {
    const auto args = browser_arguments(c.record, "P", c.pipe_handles);
    ASSERT_EQ(args.size(), fixed.size() + c.own.size() + 1) << c.name;
    EXPECT_EQ(std::vector(args.begin(), args.begin() + fixed.size()), fixed) << c.name;
    EXPECT_THAT(std::vector(args.begin() + fixed.size(), args.end() - 1), ElementsAreArray(c.own))
        << c.name;
    EXPECT_EQ(args.back(), "about:blank") << c.name;
  }
}

// The plain run's browser gets 30 arguments: the 27 switches of a visible, maximized window (no
// headless switch; the scrollbars hidden, the audio muted), byte for byte and in the order they
// have always had on the command line, then the profile, the port and the page.
TEST(LaunchRecord, ThePlainRunsTwentySevenSwitchesHaveNoHeadlessOne) {
  const auto args = browser_arguments({}, "P", "");
  ASSERT_EQ(args.size(), 30u);
  EXPECT_THAT(std::vector(args.begin(), args.begin() + 27),
              ElementsAreArray(testkit::kDriverSwitches));
  EXPECT_THAT(std::vector(args.begin() + 27, args.end()),
              ElementsAre("--user-data-dir=P", "--remote-debugging-port=0", "about:blank"));
}

// With the person's extensions the two switches that keep them out are gone, and only they: every
// other switch stays where it was. Without the setting they are there (the test above).
TEST(LaunchRecord, ExtensionsLeaveOutOnlyTheTwoSwitchesThatKeepThemOut) {
  std::vector<std::string> expected;
  for (const auto& fixed : testkit::kDriverSwitches) {
    if (fixed != "--disable-extensions" && fixed != "--disable-default-apps") {
      expected.push_back(fixed);
    }
  }
  ASSERT_EQ(expected.size(), testkit::kDriverSwitches.size() - 2);
  for (const auto& arg : {"--user-data-dir=P", "--hide-crash-restore-bubble",
                          "--remote-debugging-port=0", "about:blank"}) {
    expected.emplace_back(arg);
  }
  EXPECT_THAT(browser_arguments({.kept_profile = "P", .extensions = true}, "P", ""),
              ElementsAreArray(expected));
}

}  // namespace
}  // namespace vorrin::browser
