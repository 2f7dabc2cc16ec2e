/*
 * Pins down how browser output, arriving in arbitrary chunks, is turned into either a DevTools
 * endpoint or a failure text. Chunks go to one reader in order until feed returns an endpoint;
 * when none comes, failure_text is compared with the lines collected so far. A separate table
 * checks how single lines are classified as refusals, and the last test joins the two, showing
 * that a refusal met while reading ends it.
 */
#include "browser/launch/endpoint_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorrin::browser {
namespace {

struct EndpointCase {
  // Becomes the suffix of the generated test name, so it must be unique within its table and hold
  // only characters GoogleTest accepts there, which excludes spaces and hyphens.
  const char* name;
  std::vector<std::string> chunks;
  // An engaged empty string differs from nullopt: "DevTools listening on\n" gives "", which still
  // counts as an endpoint and skips the failure check.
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
    // Stops at the first endpoint, since a later feed would overwrite the result. In
    // SplitAcrossReads the third chunk completes the line, so "more\n" is never fed.
    if (endpoint) break;
  }
  EXPECT_EQ(endpoint, c.endpoint);
  if (!c.endpoint) {
    EXPECT_EQ(reader.failure_text(), "chrome failed to start:\n" + c.failure);
  }
}

// Only a line ended by a line feed counts, for the endpoint and the failure text alike:
// NoFinalLineFeed yields neither, and the trailing "two" is missing from the expected failure.
// Blanks and the carriage return around the endpoint are dropped, while failure lines keep their
// "\r\n". The prefix must start the line and match in case.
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

struct RefusalCase {
  const char* name;
  std::string line;
  DebuggingRefusal refusal;
};

class DebuggingRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(DebuggingRefusalTest, RecognisesTheBrowsersRefusal) {
  EXPECT_EQ(debugging_refusal(GetParam().line), GetParam().refusal);
}

// Unlike the endpoint prefix, a refusal is found after a log prefix and in any letter case. The
// wording after "disallowed" may vary, as "by policy" shows, but "remote debugging is available"
// must give kNone, so mentioning remote debugging is not enough.
INSTANTIATE_TEST_SUITE_P(
    Lines, DebuggingRefusalTest,
    ::testing::Values(
        RefusalCase{"Policy", "DevTools remote debugging is disallowed by the system admin.\n",
                    DebuggingRefusal::kByPolicy},
        RefusalCase{"DefaultDataDirectory",
                    "DevTools remote debugging requires a non-default data directory. Specify "
                    "this using --user-data-dir.\n",
                    DebuggingRefusal::kDefaultDataDirectory},
        RefusalCase{"LogPrefixAndCrLf",
                    "[4242:4242:1218/070835.699233:ERROR:chrome/browser/devtools/"
                    "remote_debugging_server.cc(73)] DevTools remote debugging is disallowed by "
                    "the system admin.\r\n",
                    DebuggingRefusal::kByPolicy},
        RefusalCase{"LetterCase", "devtools REMOTE DEBUGGING IS DISALLOWED by policy\n",
                    DebuggingRefusal::kByPolicy},
        RefusalCase{"MentionsDevToolsOnly",
                    "[1:2:ERROR:devtools_http_handler.cc(312)] DevTools remote debugging server "
                    "could not bind; remote debugging is available on the pipe\n",
                    DebuggingRefusal::kNone},
        RefusalCase{"EndpointLine", "DevTools listening on ws://127.0.0.1:9/devtools/b\n",
                    DebuggingRefusal::kNone}),
    [](const auto& info) { return info.param.name; });

// The refusal ends the reading at its line: the failure holds it and the lines before it, and
// nothing fed after it, not even an endpoint line, counts.
TEST(EndpointLineReader, RefusalLineStopsTheReadingWithTheOutputSoFar) {
  EndpointLineReader reader;
  // Cuts the refusal inside "disallowed", so it can be recognised only if the unfinished line is
  // kept and joined to the next chunk.
  EXPECT_EQ(reader.feed("[1:1:ERROR:bus.cc] dbus\n\nDevTools remote debugging is dis"),
            std::nullopt);
  EXPECT_EQ(reader.refusal(), DebuggingRefusal::kNone);
  // The endpoint line shares a chunk with the end of the refusal, so the reader has to stop inside
  // the chunk, not just between feeds.
  EXPECT_EQ(reader.feed("allowed by the system admin.\nDevTools listening on ws://x\n"),
            std::nullopt);
  EXPECT_EQ(reader.refusal(), DebuggingRefusal::kByPolicy);
  // The blank line between the two messages is kept, and the text ends with the refusal's own line
  // feed.
  EXPECT_EQ(reader.failure_text(),
            "chrome failed to start:\n[1:1:ERROR:bus.cc] dbus\n\nDevTools remote debugging is "
            "disallowed by the system admin.\n");
}

}  // namespace
}  // namespace vorrin::browser
