// The programs in examples/ as a caller runs them: each starts the built tool (found along PATH
// as `vorrincode`) on a sign-in page served on 127.0.0.1, against the real Chromium, and prints
// the code from the callback or says why there is none. Every case runs for each language.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "e2e_fixture.h"

namespace vorrin::testkit {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Language {
  std::string name;
  std::string interpreter;
  std::string script;
  friend void PrintTo(const Language& language, std::ostream* os) { *os << language.name; }
};

// A sign-in page that sends the browser on to its redirect_uri after a moment, as a provider
// does once the person has signed in, with `answer` (a script expression that may use the page's
// own `state`) as the query.
HttpAnswer provider_sending(std::string_view answer) {
  return html_page(
      "const query = new URLSearchParams(location.search);"
      "const state = encodeURIComponent(query.get('state'));"
      "setTimeout(() => { location.href = query.get('redirect_uri') + '?' + " +
      std::string(answer) + "; }, 500);");
}

const Language kLanguages[] = {
    {"Python", "python3", VORRIN_EXAMPLES "/sign_in.py"},
    {"Node", "node", VORRIN_EXAMPLES "/sign_in.mjs"},
};

class ExampleRun : public EndToEnd {
 protected:
  ExampleRun() {
    fs::create_symlink(fs::absolute(std::string(kTool)), tool_bin_.path() / "vorrincode");
  }

  // Runs the example in `language` with `args` after the script, the tool first along its PATH.
  ToolResult run_example(const Language& language, const std::vector<std::string>& args) const {
    auto options = tool_options();
    options.env["PATH"] = tool_bin_.str() + ":" + *options.env["PATH"];
    std::vector<std::string> argv = {language.interpreter, language.script};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool("/usr/bin/env", argv, options);
  }

  // After the example has returned: the browser gone, and nothing left in the temporary
  // directory, neither the example's result folder nor the browser's profile.
  void expect_all_gone() const {
    expect_browser_gone();
    EXPECT_EQ(tree_listing(tool_tmp_.path()), tool_tmp_.str() + "\n");
  }

  TempDir tool_bin_;
};

struct Answer {
  std::string name;
  std::string query;  // a script expression, see provider_sending
  int exit_status;
  std::string out;
  std::string err;
  friend void PrintTo(const Answer& answer, std::ostream* os) { *os << answer.name; }
};

class ExampleAnswers : public ExampleRun,
                       public ::testing::WithParamInterface<std::tuple<Language, Answer>> {};

TEST_P(ExampleAnswers, ReadTheCallback) {
  const auto& [language, answer] = GetParam();
  server_.route("/authorize", provider_sending(answer.query));
  server_.route("/callback", html_page());

  const auto result =
      run_example(language, {server_.url("/authorize?client_id=app"), server_.url("/callback")});

  EXPECT_EQ(result.exit_status, answer.exit_status) << describe(result);
  EXPECT_EQ(result.out, answer.out);
  EXPECT_THAT(result.err, ::testing::HasSubstr(answer.err));
  expect_all_gone();
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, ExampleAnswers,
    ::testing::Combine(
        ::testing::ValuesIn(kLanguages),
        ::testing::Values(
            // The code as the provider escaped it: the example gives it back unescaped.
            Answer{"Code", "'code=4%2F0Ab%2Bc&state=' + state", 0, "4/0Ab+c\n", ""},
            Answer{"ForgedState", "'code=stolen&state=forged'", 1, "",
                   "sign-in failed: the callback's state is not the one sent\n"},
            Answer{"Refusal", "'error=access_denied&state=' + state", 1, "",
                   "sign-in failed: the provider refused: access_denied\n"})),
    [](const auto& info) { return std::get<0>(info.param).name + std::get<1>(info.param).name; });

class Examples : public ExampleRun, public ::testing::WithParamInterface<Language> {};

TEST_P(Examples, SayTheToolsError) {
  const auto closed = "http://127.0.0.1:" + std::to_string(closed_port());

  const auto result = run_example(GetParam(), {closed + "/authorize", closed + "/callback"});

  EXPECT_EQ(result.exit_status, 1) << describe(result);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err,
              ::testing::HasSubstr("sign-in failed: page load error net::ERR_CONNECTION_REFUSED"));
  expect_all_gone();
}

// The person never signs in: the example's own limit ends the tool with SIGTERM, and the tool
// still closes the browser and removes its profile before it exits.
TEST_P(Examples, EndTheToolAtTheirOwnLimit) {
  server_.route("/authorize", html_page());

  const auto result =
      run_example(GetParam(), {server_.url("/authorize"), server_.url("/callback"), "3"});

  EXPECT_EQ(result.exit_status, 1) << describe(result);
  EXPECT_THAT(result.err, ::testing::HasSubstr("sign-in failed: no sign-in within 3 s"));
  expect_all_gone();
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, Examples, ::testing::ValuesIn(kLanguages),
                         [](const auto& info) { return info.param.name; });

// The README shows the Python example's function for readers who have the README alone (the
// Windows archive, the installed package): it must be the one that the cases above run.
TEST(ExamplesInTheReadme, PythonIsTheTestedCode) {
  const auto readme = read_file(VORRIN_EXAMPLES "/../README.md");
  const std::string_view kStart = "```python\n";
  const auto start = readme.find(kStart);
  ASSERT_NE(start, std::string::npos) << "no Python block in the README";
  const auto body = start + kStart.size();
  const auto shown = readme.substr(body, readme.find("```", body) - body);

  EXPECT_THAT(read_file(VORRIN_EXAMPLES "/sign_in.py"), ::testing::HasSubstr(shown));
  EXPECT_THAT(shown, ::testing::HasSubstr("def sign_in("));
}

}  // namespace
}  // namespace vorrin::testkit
