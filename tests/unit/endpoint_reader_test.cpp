#include "browser/launch/endpoint_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorrin::browser {
namespace {

struct EndpointCase {
  const char* name;
  std::vector<std::string> chunks;
  std::optional<std::string> endpoint;
  std::string failure;  // after "chrome failed to start:\n", when there is no endpoint
};

class EndpointLineReaderTest : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(EndpointLineReaderTest, ReadsTheEndpointLine) {
  const auto& c = GetParam();
  EndpointLineReader reader;
  std::optional<std::string> endpoint;
  for (const auto& chunk : c.chunks) {
    endpoint = reader.feed(chunk);
    if (endpoint) break;
  }
  EXPECT_EQ(endpoint, c.endpoint);
  if (!c.endpoint) {
    EXPECT_EQ(reader.failure_text(), "chrome failed to start:\n" + c.failure);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, EndpointLineReaderTest,
    ::testing::Values(EndpointCase{"CrLf",
                                   {"[1:2:ERROR] dbus\n",
                                    "DevTools listening on ws://127.0.0.1:9/devtools/b\r\n"},
                                   "ws://127.0.0.1:9/devtools/b",
                                   ""},
                      EndpointCase{"SplitAcrossReads",
                                   {"Dev", "Tools listening on  ws://h:1/x", "  \n", "more\n"},
                                   "ws://h:1/x",
                                   ""},
                      EndpointCase{"EmptyEndpoint", {"DevTools listening on\n"}, "", ""},
                      EndpointCase{"LeadingBlankIsNotTheLine",
                                   {"one\r\n", " DevTools listening on ws://x\n", "two"},
                                   std::nullopt,
                                   "one\r\n DevTools listening on ws://x\n"},
                      EndpointCase{
                          "NoFinalLineFeed", {"DevTools listening on ws://x"}, std::nullopt, ""},
                      EndpointCase{"CaseMatters",
                                   {"devtools listening on ws://x\n"},
                                   std::nullopt,
                                   "devtools listening on ws://x\n"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vorrin::browser
