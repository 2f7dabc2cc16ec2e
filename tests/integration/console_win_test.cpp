/*
 * Starts a helper program through start_process, gathers what it writes until the output ends, and
 * checks that non-ASCII text, a bare line feed and an unterminated last line arrive byte for byte.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/process.h"

namespace vorrin::platform {
namespace {

TEST(StandardOutputWin, RedirectedOutputIsUtf8WithBareLineFeedsAndFlushedAtExit) {
  auto root = support::Scope::make_root();
  const std::string child = std::filesystem::path(VORRIN_TEST_CHILD).make_preferred().string();
  auto started = start_process(child, {"print", "é 日本 🙂", "no line end"}, root);
  ASSERT_TRUE(started.has_value()) << started.error().text();
  auto& process = **started;
  std::string all;
  char buffer[64];
  // Zero bytes mark the end of the output.
  while (auto count = process.read_output(buffer, {})) {
    if (*count == 0) break;
    all.append(buffer, *count);
  }
  process.wait_exit();
  EXPECT_EQ(all, "é 日本 🙂\nno line end");
}

}  // namespace
}  // namespace vorrin::platform
