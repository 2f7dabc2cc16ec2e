/*
 * Checks how settings are read from environment variables, without touching the real environment.
 * Each test of the reader builds a map of names and values, wraps it as a lookup function and
 * hands it to read_settings, then looks at either the settings or the exact error text. Empty
 * values are expected to behave like unset ones, and values that are refused must name their
 * variable. The last test takes a plain list of names instead and checks which ones are reported
 * as unknown.
 */
#include "driver/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/system.h"
#include "support/quote.h"
#include "testing/temp_dir.h"

namespace vorrin::driver {
namespace {

using namespace std::chrono_literals;

// The map is moved into the returned function, so the lookup owns its values and can be used after
// this call ends. A missing name gives nullopt and a name mapped to "" gives an empty string,
// which lets a test tell unset from empty.
EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Settings, NoneSetOrAllEmptyGiveThePlainRun) {
  // Both environments go through the same checks, so an empty variable cannot drift from an unset
  // one. The empty forms of the transport, window and extensions variables are covered in their
  // own tests below.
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
  // The upper-case scheme, the bare question mark at the end and the blanks in the path are the
  // parts that trimming or normalizing would change. All of them must come back unchanged.
  const auto settings = read_settings(env_of({{kCallbackVariable, "HTTP://localhost:8765/cb?"},
                                              {kProtocolLogVariable, " log dir/x.jsonl"}}));
  ASSERT_TRUE(settings) << settings.error().text();
  ASSERT_TRUE(settings->callback);
  EXPECT_EQ(settings->callback->text(), "HTTP://localhost:8765/cb?");
  EXPECT_EQ(settings->protocol_log, " log dir/x.jsonl");
}

TEST(Settings, ACallbackThatIsNoAddressIsRefusedWithItsReason) {
  // Each value breaks one rule, and the reason shows which check caught it. "localhost:8765/cb"
  // has a colon but still counts as having no scheme, and "1app:" fails because a scheme cannot
  // begin with a digit. 65536 is one above the highest port, and the x after "[::1]" stands where
  // only a port could follow, so it is reported as a bad port.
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
    // The expected text quotes the value with the same helper, so this test fixes the words around
    // the value and leaves the form of the quoting to support::quote.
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
  // The accepted ends 1 and 86400 sit beside their refused neighbours 0 and 86401. "0600" must be
  // read as decimal 600, not as octal 384. Signs, blanks, units, fractions and exponents refuse
  // the whole value, with no leading number salvaged from it. The last value is too big for 64
  // bits and must give the same error instead of wrapping into the range.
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
  // The match is exact: another letter case, a blank on either side or a longer word is refused,
  // not mended.
  for (const char* value : {"PIPE", " pipe", "pipe ", "pipes", "websocket", "0"}) {
    const auto settings = read_settings(env_of({{kTransportVariable, value}}));
    ASSERT_FALSE(settings) << value;
    EXPECT_EQ(settings.error().text(), std::string("VORRINCODE_TRANSPORT: \"") + value +
                                           "\" is neither \"port\" nor \"pipe\"");
  }
}

TEST(Settings, WindowIsShownOrAutoAndAutoNeedsTheCallback) {
  const std::map<std::string, std::string> with_callback = {{kCallbackVariable, "app:/cb"}};
  // Adds a valid callback to the case's own variables, so that a failure can come only from the
  // window value. "app:/cb" has no host and is still accepted, unlike "http:/cb" above. insert
  // keeps keys that are already there, so a case that sets the callback itself would keep its own.
  auto with = [&](std::map<std::string, std::string> env) {
    env.insert(with_callback.begin(), with_callback.end());
    return read_settings(env_of(std::move(env)));
  };
  EXPECT_EQ(read_settings(env_of({}))->window, Window::kShown);
  EXPECT_EQ(with({{kWindowVariable, ""}})->window, Window::kShown);
  EXPECT_EQ(with({{kWindowVariable, "shown"}})->window, Window::kShown);
  EXPECT_EQ(with({{kWindowVariable, "auto"}})->window, Window::kAuto);
  // The callback is a condition of "auto" alone: "shown" is accepted without one.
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
    // Each value is valid by itself here, so the error names both variables and says why they
    // belong together.
    EXPECT_EQ(settings.error().text(),
              "VORRINCODE_WINDOW=auto needs VORRINCODE_CALLBACK: without the callback the "
              "provider's first redirect would end the run");
  }
}

// Only "on", and only with a kept profile: a temporary profile has no extensions of the person's.
TEST(Settings, ExtensionsAreOnWithAKeptProfileOnly) {
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    bool on;
    const char* error;  // nullptr: read as `on`
  } cases[] = {
      {"unset", {{kProfileVariable, "/p"}}, false, nullptr},
      {"empty", {{kProfileVariable, "/p"}, {kExtensionsVariable, ""}}, false, nullptr},
      {"on with a profile", {{kProfileVariable, "/p"}, {kExtensionsVariable, "on"}}, true, nullptr},
      {"on without a profile",
       {{kExtensionsVariable, "on"}},
       false,
       "VORRINCODE_EXTENSIONS=on needs VORRINCODE_PROFILE: the person's extensions are those "
       "installed in a kept profile, and a temporary one has none"},
      {"on with an empty profile",
       {{kProfileVariable, ""}, {kExtensionsVariable, "on"}},
       false,
       "VORRINCODE_EXTENSIONS=on needs VORRINCODE_PROFILE: the person's extensions are those "
       "installed in a kept profile, and a temporary one has none"},
      {"letter case",
       {{kProfileVariable, "/p"}, {kExtensionsVariable, "ON"}},
       false,
       "VORRINCODE_EXTENSIONS: \"ON\" is not \"on\""},
      {"blank",
       {{kProfileVariable, "/p"}, {kExtensionsVariable, "on "}},
       false,
       "VORRINCODE_EXTENSIONS: \"on \" is not \"on\""},
      {"off is no value",
       {{kProfileVariable, "/p"}, {kExtensionsVariable, "off"}},
       false,
       "VORRINCODE_EXTENSIONS: \"off\" is not \"on\""},
      {"a bad value without a profile",
       {{kExtensionsVariable, "1"}},
       false,
       "VORRINCODE_EXTENSIONS: \"1\" is not \"on\""},
  };
  for (const auto& c : cases) {
    // The checks below print no case of their own, so the trace is what tells which row failed.
    SCOPED_TRACE(c.name);
    const auto settings = read_settings(env_of(c.env));
    // The last row shows the order of the checks: "1" without a profile is reported as a bad
    // value, not as a missing profile. In rows with an error, `on` is not looked at.
    if (c.error == nullptr) {
      ASSERT_TRUE(settings) << settings.error().text();
      EXPECT_EQ(settings->extensions, c.on);
    } else {
      ASSERT_FALSE(settings);
      EXPECT_EQ(settings.error().text(), c.error);
    }
  }
}

// The settings are values: the browser is looked up and the profile made and checked when the
// run needs them, so that reading them changes nothing on disk.
TEST(Settings, BrowserAndProfileAreTakenAsNamedAndNothingIsMade) {
  testkit::TempDir tmp;
  // The parent directory exists and "new" does not, so a reader that created the profile would
  // succeed and be caught by the last check.
  const std::string profile = tmp.str() + "/new";
  const auto settings = read_settings(
      env_of({{kBrowserVariable, "/nonexistent/dir/chrome"}, {kProfileVariable, profile}}));
  ASSERT_TRUE(settings) << settings.error().text();
  EXPECT_EQ(settings->browser, "/nonexistent/dir/chrome");
  EXPECT_EQ(settings->profile, profile);
  EXPECT_FALSE(std::filesystem::exists(profile));
}

// Only names that start like a setting and are none. Windows looks names up whatever their
// case, so there a setting spelled in lower case is a setting.
TEST(Settings, UnknownSettingsAreTheMisspelledOnes) {
  // Beside known names and misspelled ones, the list holds the edges of the prefix: the prefix
  // alone, the prefix without its underscore, and the prefix in the middle of a name.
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
                                          "VORRINCODE_PROTOCOL_LOG",
                                          "VORRINCODE_EXTENSIONS"};
  // The order counts: the result is sorted by character code, not in the order of the input, so
  // "VORRINCODE_" comes first and the mixed-case name last. "vorrincode_callback" is in neither
  // list: on Windows it is a known setting, and elsewhere its lower-case start does not match the
  // prefix.
  const std::vector<std::string> expected =
      platform::kWindows
          ? std::vector<std::string>{"VORRINCODE_", "VORRINCODE_CALLBAK", "VORRINCODE_TIMELIMIT",
                                     "Vorrincode_Callbak"}
          : std::vector<std::string>{"VORRINCODE_", "VORRINCODE_CALLBAK", "VORRINCODE_TIMELIMIT"};
  EXPECT_EQ(unknown_settings(names), expected);
}

}  // namespace
}  // namespace vorrin::driver
