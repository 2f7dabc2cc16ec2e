#include "driver/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace vorrin::driver {
namespace {

using namespace std::chrono_literals;

EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Settings, NoneSetOrAllEmptyGiveThePlainRun) {
  for (const auto& env : {env_of({}), env_of({{kCallbackVariable, ""},
                                              {kTimeLimitVariable, ""},
                                              {kBrowserVariable, ""},
                                              {kProtocolLogVariable, ""}})}) {
    const auto settings = read_settings(env);
    ASSERT_TRUE(settings) << settings.error().text();
    EXPECT_EQ(settings->callback, std::nullopt);
    EXPECT_EQ(settings->time_limit, 180s);
    EXPECT_EQ(settings->browser, std::nullopt);
    EXPECT_EQ(settings->protocol_log, std::nullopt);
  }
}

TEST(Settings, TextsAreTakenAsTheyStand) {
  const auto settings = read_settings(env_of({{kCallbackVariable, " http://localhost:8765/cb?"},
                                              {kProtocolLogVariable, "log dir/x.jsonl"}}));
  ASSERT_TRUE(settings) << settings.error().text();
  EXPECT_EQ(settings->callback, " http://localhost:8765/cb?");
  EXPECT_EQ(settings->protocol_log, "log dir/x.jsonl");
}

struct LimitCase {
  const char* value;
  std::optional<std::chrono::seconds> limit;  // nothing: rejected
};

TEST(Settings, TimeLimitIsAWholeNumberOfSecondsFromOneToADay) {
  const LimitCase cases[] = {
      {"1", 1s},   {"86400", 86400s}, {"0600", 600s}, {"0", {}},    {"86401", {}},
      {"-5", {}},  {"+5", {}},        {" 5", {}},     {"5 ", {}},   {"5s", {}},
      {"1.5", {}}, {"1e3", {}},       {"abc", {}},    {"0x10", {}}, {"99999999999999999999999", {}},
  };
  for (const auto& c : cases) {
    const auto settings = read_settings(env_of({{kTimeLimitVariable, c.value}}));
    if (c.limit) {
      ASSERT_TRUE(settings) << c.value << ": " << settings.error().text();
      EXPECT_EQ(settings->time_limit, *c.limit) << c.value;
    } else {
      ASSERT_FALSE(settings) << c.value;
      EXPECT_EQ(settings.error().text(), std::string("VORRINCODE_TIME_LIMIT: \"") + c.value +
                                             "\" is not a whole number of seconds from 1 to 86400");
    }
  }
}

TEST(Settings, BrowserThatIsNotThereIsTheSearchsError) {
  const auto settings = read_settings(env_of({{kBrowserVariable, "/nonexistent/dir/chrome"}}));
  ASSERT_FALSE(settings);
  EXPECT_THAT(settings.error().text(),
              ::testing::StartsWith("exec: \"/nonexistent/dir/chrome\": "));
}

}  // namespace
}  // namespace vorrin::driver
