// The opt-in settings on the real Chromium: a callback to wait for through a sign-in of several
// pages, a time limit of the caller's, and a browser named by path; bad values (a protocol log
// that cannot be created among them) end the run before any browser starts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_fixture.h"

namespace vorrin::testkit {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A page that submits its one form, with `fields` filled in, to `action` after a short while, as
// a person would.
HttpAnswer form_page(std::string_view action, std::string_view fields) {
  return html("<!doctype html><form method=get action='" + std::string(action) + "'>" +
              std::string(fields) +
              "</form><script>setTimeout(() => document.forms[0].submit(), 700);</script>");
}

class SignIn : public EndToEnd {
 protected:
  // A username page, a password page at another address, a consent page, then `callback` with
  // a code; returns the URL to open.
  std::string serve_sign_in(const std::string& callback) {
    server_.route("/login", form_page("/password", "<input name=user value=alice>"));
    server_.route("/password", form_page("/consent", "<input type=password name=pw value=x>"));
    server_.route("/consent",
                  page_moving_to("'" + callback + "?code=c0de&state=s1'", Move::kAtOnce));
    server_.route("/callback", html_page());
    return server_.url("/login");
  }

  ToolResult run_with(const std::string& url, std::map<std::string, std::string> settings) {
    auto options = tool_options();
    for (auto& [name, value] : settings) options.env[name] = value;
    return run_tool(std::string(kTool), {url, out_dir()}, options);
  }
};

TEST_F(SignIn, WithTheCallbackSetTheCallbackIsCapturedElseTheSecondPage) {
  const auto callback = server_.url("/callback");
  const auto url = serve_sign_in(callback);

  const auto plain = run_with(url, {});
  EXPECT_EQ(read_file(result_path()), server_.url("/password?user=alice")) << describe(plain);
  expect_browser_gone();

  const auto waited = run_with(url, {{"VORRINCODE_CALLBACK", callback}});
  EXPECT_EQ(read_file(result_path()), callback + "?code=c0de&state=s1") << describe(waited);
  EXPECT_EQ(waited.out, success_line());
  expect_browser_gone();
}

TEST_F(SignIn, CallbackOnAClosedPortIsTheAttemptedAddress) {
  const auto callback = "http://127.0.0.1:" + std::to_string(closed_port()) + "/callback";
  const auto url = serve_sign_in(callback);

  const auto result = run_with(url, {{"VORRINCODE_CALLBACK", callback}});

  EXPECT_EQ(read_file(result_path()), callback + "?code=c0de&state=s1") << describe(result);
  expect_browser_gone();
}

TEST_F(SignIn, FirstPageAlreadyTheCallbackEndsAtOnce) {
  server_.route("/callback", html_page());
  const auto url = server_.url("/callback?code=early");

  const auto result = run_with(url, {{"VORRINCODE_CALLBACK", server_.url("/callback")}});

  EXPECT_EQ(read_file(result_path()), url) << describe(result);
  expect_browser_gone();
}

TEST_F(SignIn, TimeLimitOfTheCallersEndsAPageThatNeverMoves) {
  server_.route("/still", html_page());

  // Long enough for a loaded machine to start the browser and load the page, far below 180 s: a
  // tool built with ASan beside a full CI run on 4 cores was still enabling the tab's domains
  // at 12 s. The wait after the load costs no CPU, and the case runs beside others.
  const auto result = run_with(server_.url("/still"), {{"VORRINCODE_TIME_LIMIT", "30"}});

  ASSERT_TRUE(server_.wait_for_request("/still", 0ms))
      << "the limit ran out before the browser got to the page: " << read_file(result_path());
  EXPECT_EQ(read_file(result_path()), "Error: context deadline exceeded") << describe(result);
  EXPECT_EQ(result.exit_status, 0);
  expect_browser_gone();
}

TEST_F(SignIn, BrowserByAPathTheSearchWouldNeverFind) {
  server_.route("/start", page_moving_to("'/done'"));
  server_.route("/done", html_page());
  // A copy of the wrapper under a name no candidate has, in a directory not on PATH; PATH holds
  // only the system's Chromium, which would not start as root.
  const fs::path elsewhere = tool_home_.path() / "portable";
  fs::create_directories(elsewhere);
  fs::copy_file(fs::path(chromium_.bin_dir()) / "chromium", elsewhere / "my-browser");
  fs::permissions(elsewhere / "my-browser", fs::perms::owner_all);
  auto options = tool_options();
  options.env["PATH"] = "/usr/bin:/bin";
  options.env["VORRINCODE_BROWSER"] = (elsewhere / "my-browser").string();

  const auto result = run_tool(std::string(kTool), {server_.url("/start"), out_dir()}, options);

  EXPECT_EQ(read_file(result_path()), server_.url("/done")) << describe(result);
  expect_browser_gone();
}

struct BadSetting {
  const char* name;
  std::string value;
  std::string error;
};

TEST_F(SignIn, BadValuesAreErrorsBeforeAnyBrowserStarts) {
  const auto missing = (tool_home_.path() / "no-such-browser").string();
  const auto unwritable_log = (tool_home_.path() / "no-such-dir" / "x.jsonl").string();
  const BadSetting cases[] = {
      {"VORRINCODE_TIME_LIMIT", "0",
       "Error: VORRINCODE_TIME_LIMIT: \"0\" is not a whole number of seconds from 1 to 86400"},
      {"VORRINCODE_TIME_LIMIT", "90s",
       "Error: VORRINCODE_TIME_LIMIT: \"90s\" is not a whole number of seconds from 1 to 86400"},
      {"VORRINCODE_BROWSER", missing,
       "Error: exec: \"" + missing + "\": executable file not found in $PATH"},
      {"VORRINCODE_BROWSER", tool_home_.str(),
       "Error: exec: \"" + tool_home_.str() + "\": executable file not found in $PATH"},
      {"VORRINCODE_TRANSPORT", "Pipe",
       "Error: VORRINCODE_TRANSPORT: \"Pipe\" is neither \"port\" nor \"pipe\""},
      {"VORRINCODE_WINDOW", "hidden",
       "Error: VORRINCODE_WINDOW: \"hidden\" is neither \"shown\" nor \"auto\""},
      // Without the callback the provider's first hop would end the run.
      {"VORRINCODE_WINDOW", "auto",
       "Error: VORRINCODE_WINDOW=auto needs VORRINCODE_CALLBACK: without the callback the "
       "provider's first redirect would end the run"},
      // The person's extensions live in a kept profile; a temporary one has none.
      {"VORRINCODE_EXTENSIONS", "on",
       "Error: VORRINCODE_EXTENSIONS=on needs VORRINCODE_PROFILE: the person's extensions are "
       "those installed in a kept profile, and a temporary one has none"},
      // Asked for and impossible: no run at all, rather than one that seems logged and is not.
      {"VORRINCODE_PROTOCOL_LOG", unwritable_log,
       "Error: open " + unwritable_log + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    // A misspelled setting beside it is named on standard error, and changes nothing else.
    const auto result =
        run_with("http://127.0.0.1:9/", {{c.name, c.value}, {"VORRINCODE_CALLBAK", "x"}});
    EXPECT_EQ(read_file(result_path()), c.error) << c.name << "=" << c.value;
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "");
    // The failure is said on standard error too: the same text, on a diagnostic line.
    EXPECT_THAT(result.err, HasSubstr(" ERROR: " + c.error.substr(7) + "\n")) << result.err;
    EXPECT_THAT(
        result.err,
        HasSubstr(" ERROR: VORRINCODE_CALLBAK is not a setting of this tool and is ignored\n"));
    EXPECT_TRUE(chromium_.arguments().empty()) << "a browser was started";
    EXPECT_TRUE(fs::is_empty(tool_tmp_.path())) << tree_listing(tool_tmp_.path());
  }
}

}  // namespace
}  // namespace vorrin::testkit
