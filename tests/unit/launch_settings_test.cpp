/*
 * Checks how a SettingsTable turns settings into command-line switches, and that a setting of
 * false can still be found though it yields no switch.
 */
#include "browser/launch_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/run.h"
#include "testing/driver_switches.h"

namespace vorrin::browser {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

TEST(LaunchSettings, DriverSettingsGiveTwentySevenSwitchesWithoutHeadless) {
  const SettingsTable table(driver::driver_launch_settings());
  const auto switches = table.switches();
  EXPECT_THAT(switches, UnorderedElementsAreArray(testkit::kDriverSwitches));
  ASSERT_NE(table.find("headless"), nullptr);
  EXPECT_EQ(std::get<bool>(*table.find("headless")), false);
}

TEST(LaunchSettings, LaterEntriesReplaceEarlierValues) {
  // Here b starts as true and ends as text, while a ends as false, so the table is left with a
  // single switch.
  const SettingsTable table({{{"a", "b"}, true}, {{"b"}, std::string("x y")}, {{"a"}, false}});
  EXPECT_THAT(table.switches(), ElementsAre("--b=x y"));
  EXPECT_EQ(table.find("c"), nullptr);
}

}  // namespace
}  // namespace vorrin::browser
