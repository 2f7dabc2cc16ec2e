#include "driver/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/lock_probe.h"
#include "platform/system.h"
#include "support/quote.h"
#include "testing/temp_dir.h"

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
                                              {kProtocolLogVariable, ""},
                                              {kProfileVariable, ""}})}) {
    const auto settings = read_settings(env);
    ASSERT_TRUE(settings) << settings.error().text();
    EXPECT_EQ(settings->callback, std::nullopt);
    EXPECT_EQ(settings->time_limit, 180s);
    EXPECT_EQ(settings->browser, std::nullopt);
    EXPECT_EQ(settings->protocol_log, std::nullopt);
    EXPECT_EQ(settings->profile, std::nullopt);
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

TEST(Settings, TransportIsThePortOrThePipe) {
  EXPECT_EQ(read_settings(env_of({}))->transport, Transport::kPort);
  EXPECT_EQ(read_settings(env_of({{kTransportVariable, ""}}))->transport, Transport::kPort);
  EXPECT_EQ(read_settings(env_of({{kTransportVariable, "port"}}))->transport, Transport::kPort);
  EXPECT_EQ(read_settings(env_of({{kTransportVariable, "pipe"}}))->transport, Transport::kPipe);
  for (const char* value : {"PIPE", " pipe", "pipe ", "pipes", "websocket", "0"}) {
    const auto settings = read_settings(env_of({{kTransportVariable, value}}));
    ASSERT_FALSE(settings) << value;
    EXPECT_EQ(settings.error().text(), std::string("VORRINCODE_TRANSPORT: \"") + value +
                                           "\" is neither \"port\" nor \"pipe\"");
  }
}

TEST(Settings, WindowIsShownOrAutoAndAutoNeedsTheCallback) {
  const std::map<std::string, std::string> with_callback = {{kCallbackVariable, "app:/cb"}};
  auto with = [&](std::map<std::string, std::string> env) {
    env.insert(with_callback.begin(), with_callback.end());
    return read_settings(env_of(std::move(env)));
  };
  EXPECT_EQ(read_settings(env_of({}))->window, Window::kShown);
  EXPECT_EQ(with({{kWindowVariable, ""}})->window, Window::kShown);
  EXPECT_EQ(with({{kWindowVariable, "shown"}})->window, Window::kShown);
  EXPECT_EQ(with({{kWindowVariable, "auto"}})->window, Window::kAuto);
  EXPECT_EQ(read_settings(env_of({{kWindowVariable, "shown"}}))->window, Window::kShown);
  for (const char* value : {"AUTO", " auto", "auto ", "hidden", "minimized", "0"}) {
    const auto settings = with({{kWindowVariable, value}});
    ASSERT_FALSE(settings) << value;
    EXPECT_EQ(settings.error().text(), std::string("VORRINCODE_WINDOW: \"") + value +
                                           "\" is neither \"shown\" nor \"auto\"");
  }
  // An empty callback is no callback.
  for (const auto& env : {env_of({{kWindowVariable, "auto"}}),
                          env_of({{kWindowVariable, "auto"}, {kCallbackVariable, ""}})}) {
    const auto settings = read_settings(env);
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().text(),
              "VORRINCODE_WINDOW=auto needs VORRINCODE_CALLBACK: without the callback the "
              "provider's first redirect would end the run");
  }
}

TEST(Settings, BrowserThatIsNotThereIsTheSearchsError) {
  const auto settings = read_settings(env_of({{kBrowserVariable, "/nonexistent/dir/chrome"}}));
  ASSERT_FALSE(settings);
  EXPECT_THAT(settings.error().text(),
              ::testing::StartsWith("exec: \"/nonexistent/dir/chrome\": "));
}

namespace fs = std::filesystem;

// The profile directory: made when missing (its last component only), kept as it is when there,
// refused when it cannot be a directory. The texts are the system's own.
TEST(Settings, ProfileIsADirectoryThereOrMadeNow) {
  testkit::TempDir tmp;
  const std::string existing = tmp.str() + "/existing";
  fs::create_directory(existing);
  std::ofstream(existing + "/Local State") << "{}";
  const std::string file = tmp.str() + "/file";
  std::ofstream(file) << "x";

  struct Case {
    std::string value;
    std::string error;  // empty: accepted
  };
  // Windows' own texts (and wine's, which differ from them) are the system's; only the form is
  // checked there.
  const bool windows = platform::kWindows;
  const Case cases[] = {
      {tmp.str() + "/new", ""},
      {existing, ""},
      {file, "mkdir " + file + ": Not a directory"},
      {tmp.str() + "/missing/new",
       "mkdir " + tmp.str() + "/missing/new: No such file or directory"},
      {file + "/below", "mkdir " + file + "/below: Not a directory"},
  };
  for (const auto& c : cases) {
    const auto settings = read_settings(env_of({{kProfileVariable, c.value}}));
    if (c.error.empty()) {
      ASSERT_TRUE(settings) << c.value << ": " << settings.error().text();
      EXPECT_EQ(settings->profile, c.value);
      EXPECT_TRUE(fs::is_directory(c.value)) << c.value;
    } else {
      ASSERT_FALSE(settings) << c.value;
      if (windows) {
        EXPECT_THAT(settings.error().text(), ::testing::StartsWith("mkdir " + c.value + ": "));
        EXPECT_GT(settings.error().text().size(), c.value.size() + 8);
      } else {
        EXPECT_EQ(settings.error().text(), c.error);
      }
    }
  }
  EXPECT_TRUE(fs::exists(existing + "/Local State"));  // never emptied
  EXPECT_FALSE(fs::exists(tmp.str() + "/missing"));
  if (!windows) {
    EXPECT_EQ(fs::status(tmp.str() + "/new").permissions(), fs::perms::owner_all);
  }
}

// What a running browser holds in its profile: on Windows its "lockfile" open without sharing it
// for writing, on Linux a "SingletonLock" link naming this host and a live process.
TEST(Settings, ProfileThatARunningBrowserHoldsIsRefused) {
  testkit::TempDir tmp;
  const std::string profile = tmp.str() + "/held";
  fs::create_directory(profile);
  std::ofstream held;
  if (platform::kWindows) {
    held.open(profile + "/lockfile");
  } else {
    fs::create_symlink(*platform::host_name() + "-1",  // init: always there

                       profile + "/SingletonLock");
  }
  const auto refused = read_settings(env_of({{kProfileVariable, profile}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "profile " + support::quote(profile) + " is in use by another browser");

  // The same lock once its holder is gone, as after a killed browser.
  if (platform::kWindows) {
    held.close();
  } else {
    fs::remove(profile + "/SingletonLock");
    fs::create_symlink(*platform::host_name() + "-" + std::to_string(1L << 30),
                       profile + "/SingletonLock");
  }
  const auto taken = read_settings(env_of({{kProfileVariable, profile}}));
  ASSERT_TRUE(taken) << taken.error().text();
  EXPECT_EQ(taken->profile, profile);
}

}  // namespace
}  // namespace vorrin::driver
