#include "driver/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/lock_probe.h"
#include "platform/system.h"
#include "support/quote.h"
#include "testing/host_entries.h"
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
  const auto settings = read_settings(env_of({{kCallbackVariable, "HTTP://localhost:8765/cb?"},
                                              {kProtocolLogVariable, " log dir/x.jsonl"}}));
  ASSERT_TRUE(settings) << settings.error().text();
  ASSERT_TRUE(settings->callback);
  EXPECT_EQ(settings->callback->text(), "HTTP://localhost:8765/cb?");
  EXPECT_EQ(settings->protocol_log, " log dir/x.jsonl");
}

TEST(Settings, ACallbackThatIsNoAddressIsRefusedWithItsReason) {
  const std::pair<const char*, const char*> cases[] = {
      {" http://localhost:8765/cb", "it holds a blank or a control character"},
      {"localhost:8765/cb", "it does not start with a scheme (such as https: or com.example.app:)"},
      {"/cb", "it does not start with a scheme (such as https: or com.example.app:)"},
      {"1app:/cb", "it does not start with a scheme (such as https: or com.example.app:)"},
      {"http:/cb", "it names no host after the scheme's //"},
      {"https://:443/cb", "it names no host after the scheme's //"},
      {"http://localhost:65536/cb", "its port is not a number from 0 to 65535"},
      {"http://localhost:80a/cb", "its port is not a number from 0 to 65535"},
      {"http://[::1]x/cb", "its port is not a number from 0 to 65535"},
      {"http://me@localhost/cb", "it holds user info (a name and @ before the host)"},
      {"http://localhost/cb#x", "it has a fragment (#...), which the browser never sends anywhere"},
  };
  for (const auto& [value, reason] : cases) {
    const auto settings = read_settings(env_of({{kCallbackVariable, value}}));
    ASSERT_FALSE(settings) << value;
    EXPECT_EQ(settings.error().text(), std::string("VORRINCODE_CALLBACK: ") +
                                           support::quote(value) +
                                           " is not a callback address: " + reason);
  }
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
// for writing, on Linux a "SingletonLock" link naming this host, with someone answering at its
// "SingletonSocket". And another run of this tool, by the lock of its own.
TEST(Settings, ProfileThatARunningBrowserOrAnotherRunHoldsIsRefused) {
  testkit::TempDir tmp;
  const std::string profile = tmp.str() + "/held";
  fs::create_directory(profile);
  const std::string in_use = "profile " + support::quote(profile) + " is in use by another browser";
  std::ofstream held;
  std::optional<testkit::ListeningSocket> listener;
  if (platform::kWindows) {
    held.open(profile + "/lockfile");
  } else {
    fs::create_symlink(*platform::host_name() + "-1", profile + "/SingletonLock");
    listener.emplace(tmp.str() + "/socket");
    ASSERT_TRUE(listener->ok());
    fs::create_symlink(tmp.str() + "/socket", profile + "/SingletonSocket");
  }
  const auto refused = read_settings(env_of({{kProfileVariable, profile}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), in_use);

  // The same lock once its holder is gone, as after a killed browser: nobody at the socket.
  if (platform::kWindows) {
    held.close();
  } else {
    listener->close();
  }
  auto taken = read_settings(env_of({{kProfileVariable, profile}}));
  ASSERT_TRUE(taken) << taken.error().text();
  EXPECT_EQ(taken->profile, profile);

  // While that run holds its lock, a second one is refused; once it is gone, it is free again.
  const auto second = read_settings(env_of({{kProfileVariable, profile}}));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), in_use);
  taken = support::fail(std::string("released"));
  EXPECT_TRUE(read_settings(env_of({{kProfileVariable, profile}})));
}

// A profile folder that another user owns, or that others may write to, is refused with what is
// wrong; one reached through a link is judged by its target. Windows' access lists are not read.
TEST(Settings, ProfileFolderOthersControlIsRefused) {
  if (platform::kWindows) GTEST_SKIP() << "POSIX ownership and modes";
  testkit::TempDir tmp;
  const std::string open_dir = tmp.str() + "/open";
  fs::create_directory(open_dir);
  fs::permissions(open_dir, fs::perms::all);
  const std::string group_dir = tmp.str() + "/group";
  fs::create_directory(group_dir);
  fs::permissions(group_dir, fs::perms::owner_all | fs::perms::group_all);
  const std::string own_dir = tmp.str() + "/own";
  fs::create_directory(own_dir);
  fs::permissions(own_dir, fs::perms::owner_all);
  const std::string link_to_own = tmp.str() + "/link-own";
  fs::create_symlink(own_dir, link_to_own);
  const std::string link_to_open = tmp.str() + "/link-open";
  fs::create_symlink(open_dir, link_to_open);

  auto writable = [](const std::string& dir, const char* mode) {
    return "profile " + support::quote(dir) + " is refused: other users can write to the folder " +
           "(mode " + mode + "); allow writing to its owner alone (chmod go-w)";
  };
  const std::pair<std::string, std::string> cases[] = {
      {open_dir, writable(open_dir, "0777")},
      {group_dir, writable(group_dir, "0770")},
      {link_to_open, writable(link_to_open, "0777")},
      {own_dir, ""},
      {link_to_own, ""},
  };
  for (const auto& [dir, error] : cases) {
    const auto settings = read_settings(env_of({{kProfileVariable, dir}}));
    if (error.empty()) {
      EXPECT_TRUE(settings) << dir << ": " << settings.error().text();
    } else {
      ASSERT_FALSE(settings) << dir;
      EXPECT_EQ(settings.error().text(), error);
      EXPECT_FALSE(fs::exists(dir + "/vorrincode.lock")) << "touched: " << dir;
    }
  }
}

// Only names that start like a setting and are none. Windows looks names up whatever their
// case, so there a setting spelled in lower case is a setting.
TEST(Settings, UnknownSettingsAreTheMisspelledOnes) {
  const std::vector<std::string> names = {"PATH",
                                          "VORRINCODE_CALLBAK",
                                          "VORRINCODE_CALLBACK",
                                          "VORRINCODE_TIME_LIMIT",
                                          "VORRINCODE_TIMELIMIT",
                                          "VORRINCODE_",
                                          "VORRINCODE",
                                          "vorrincode_callback",
                                          "Vorrincode_Callbak",
                                          "MY_VORRINCODE_X",
                                          "VORRIN_E2E_TRANSPORT",
                                          "VORRINCODE_PROFILE",
                                          "VORRINCODE_TRANSPORT",
                                          "VORRINCODE_BROWSER",
                                          "VORRINCODE_PROTOCOL_LOG"};
  const std::vector<std::string> expected =
      platform::kWindows
          ? std::vector<std::string>{"VORRINCODE_", "VORRINCODE_CALLBAK", "VORRINCODE_TIMELIMIT",
                                     "Vorrincode_Callbak"}
          : std::vector<std::string>{"VORRINCODE_", "VORRINCODE_CALLBAK", "VORRINCODE_TIMELIMIT"};
  EXPECT_EQ(unknown_settings(names), expected);
}

}  // namespace
}  // namespace vorrin::driver
