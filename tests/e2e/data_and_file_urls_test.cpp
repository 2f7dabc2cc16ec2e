// URLs whose scheme the real browser treats apart: documents it makes from the URL itself or
// reads from the disk still load, and a move away from them is captured.

#include <gtest/gtest.h>

#include <fstream>

#include "e2e_fixture.h"

namespace vorrin::testkit {
namespace {

// Without blanks, quotes or "#", so the markup goes into a data: URL as it is.
std::string markup_moving_to(const std::string& target) {
  return "<script>setTimeout(()=>location.replace('" + target + "'),1000)</script>";
}

TEST_F(EndToEnd, DataUrlLoadsAndItsMoveIsCaptured) {
  server_.route("/done", html_page());
  const std::string target = server_.url("/done");

  const auto result = run_on("data:text/html," + markup_moving_to(target));

  EXPECT_EQ(result.exit_status, 0) << describe(result);
  EXPECT_EQ(read_file(result_path()), target);
  EXPECT_EQ(result.out, success_line());
  expect_browser_gone();
}

TEST_F(EndToEnd, FileUrlLoadsAndItsMoveIsCaptured) {
  TempDir pages;
  std::ofstream(pages.path() / "start.html") << markup_moving_to("done.html");
  std::ofstream(pages.path() / "done.html") << "<p>done</p>";

  const auto result = run_on("file://" + (pages.path() / "start.html").string());

  EXPECT_EQ(result.exit_status, 0) << describe(result);
  EXPECT_EQ(read_file(result_path()), "file://" + (pages.path() / "done.html").string());
  EXPECT_EQ(result.out, success_line());
  expect_browser_gone();
}

TEST_F(EndToEnd, MissingFileIsTheBrowsersLoadError) {
  TempDir pages;
  const auto result = run_on("file://" + (pages.path() / "missing.html").string());

  EXPECT_EQ(result.exit_status, 0) << describe(result);
  EXPECT_EQ(read_file(result_path()), "Error: page load error net::ERR_FILE_NOT_FOUND");
  EXPECT_EQ(result.out, "");
  expect_browser_gone(ProfileCheck::kMayRaceHelpers);
}

}  // namespace
}  // namespace vorrin::testkit
