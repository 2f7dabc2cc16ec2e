// The protocol log's lines: the exact message text survives the JSON escaping, whatever it holds.

#include "cdp/protocol_log.h"

#include <gtest/gtest.h>

#include <string>

#include "cdp/json.h"
#include "testing/temp_dir.h"

namespace vorrin::cdp {
namespace {

struct LineCase {
  const char* name;
  // The raw message bytes, which format_log_line must escape so that parsing the line gives them
  // back unchanged.
  std::string text;
};

class ProtocolLogLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ProtocolLogLineTest, ReadsBackAsTheExactText) {
  const std::string& text = GetParam().text;
  // The time has two decimals so that rounding shows: 1021.94 must come out as 1021.9 in the
  // prefix checked below.
  const std::string line = internal::format_log_line(1021.94, Direction::kIn, text);
  ASSERT_TRUE(line.ends_with("}\n"));
  // One line: nothing in the text can break it.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  const Json record = Json::parse(line);
  EXPECT_EQ(record.size(), 3u);
  EXPECT_EQ(record.at("dir"), "in");
  // A plain comparison by reference: a mismatch does not print both texts, which run to megabytes
  // in the HugeFrame case.
  EXPECT_TRUE(record.at("msg").get_ref<const std::string&>() == text);
  // Parsing cannot tell in which order the members were written, so the line's start is compared
  // as text.
  EXPECT_TRUE(line.starts_with(R"({"t":1021.9,"dir":"in","msg":")")) << line.substr(0, 40);
}

// In ControlBytesAndQuotes the length 11 covers the ten bytes written and the literal's
// terminating NUL, so a zero byte makes the round trip too.
INSTANTIATE_TEST_SUITE_P(
    Texts, ProtocolLogLineTest,
    ::testing::Values(
        LineCase{"Command",
                 R"({"id":1,"method":"Target.setDiscoverTargets","params":{"discover":true}})"},
        LineCase{"EscapesInTheMessage", R"({"v":"a\"b\\c\n\u0001\ud83d\ude00"})"},
        LineCase{"ControlBytesAndQuotes", std::string("\"\\\n\r\t\b\f\x01\x1f\x7f", 11)},
        // The browser escapes non-ASCII itself, but the page's text may come raw in UTF-8.
        LineCase{"NonAscii", "{\"title\":\"J\xc3\xbcrgen \xf0\x9f\x98\x80 \xe2\x80\xa8\"}"},
        LineCase{"Empty", ""},
        // A console message of 100,000 repeats: one frame of about 1.9 MB.
        LineCase{"HugeFrame",
                 [] {
                   std::string text =
                       R"({"method":"Runtime.consoleAPICalled","params":{"args":[{"value":"big:)";
                   // A raw string, so each repeat is 19 ASCII characters, backslashes included,
                   // and not the code points they denote. Its three backslashes must be escaped
                   // again in the line.
                   for (int i = 0; i < 100000; ++i) text += R"(\u00e9\ud83d\ude00x)";
                   return text + R"("}]}})";
                 }()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProtocolLogLineTest, TimeHasOneDecimalAndDirectionItsName) {
  EXPECT_EQ(internal::format_log_line(0, Direction::kOut, "{}"),
            "{\"t\":0.0,\"dir\":\"out\",\"msg\":\"{}\"}\n");
  // The time is rounded, not cut: 12345.678 becomes 12345.7.
  EXPECT_EQ(internal::format_log_line(12345.678, Direction::kIn, "x"),
            "{\"t\":12345.7,\"dir\":\"in\",\"msg\":\"x\"}\n");
}

TEST(ProtocolLogTest, OutputLinesGoToTheSideFile) {
  // A final ".jsonl" is replaced by ".stdout.txt". Any other name gets the suffix appended, even
  // one with ".jsonl" in its middle, as the third case shows.
  EXPECT_EQ(output_log_path("/tmp/s.jsonl"), "/tmp/s.stdout.txt");
  EXPECT_EQ(output_log_path("/tmp/log"), "/tmp/log.stdout.txt");
  EXPECT_EQ(output_log_path("run.jsonl.txt"), "run.jsonl.txt.stdout.txt");

  vorrin::testkit::TempDir dir;
  const std::string path = (dir.path() / "s.jsonl").string();
  {
    // The inner block destroys the log before the files are read back, so the checks see what it
    // has written by the end of its life.
    auto log = ProtocolLog::create(path);
    ASSERT_TRUE(log) << log.error().text();
    (*log)->start_clock();
    (*log)->output_line("first line\n");
    (*log)->message(Direction::kOut, R"({"id":1})");
    (*log)->output_line("second\r\n");
    (*log)->message(Direction::kIn, R"({"id":1,"result":{}})");
  }
  EXPECT_EQ(vorrin::testkit::read_file(dir.path() / "s.stdout.txt"), "first line\nsecond\r\n");
  const std::string messages = vorrin::testkit::read_file(path);
  const auto newline = messages.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const Json first = Json::parse(messages.substr(0, newline));
  // Parsing the whole remainder also proves that only two records were written: a third line, such
  // as a stray output line, would make the parse throw.
  const Json second = Json::parse(messages.substr(newline + 1));
  EXPECT_EQ(first["dir"], "out");
  EXPECT_EQ(first["msg"], R"({"id":1})");
  EXPECT_EQ(second["dir"], "in");
  // Equal times are allowed, as both messages may fall within the same tenth.
  EXPECT_GE(second["t"].get<double>(), first["t"].get<double>());
  EXPECT_LT(first["t"].get<double>(), 60000.0);
}

TEST(ProtocolLogTest, PathThatCannotBeCreatedFailsWithTheFileSystemsText) {
  vorrin::testkit::TempDir dir;
  // The folder "missing" is never made, so opening the file must fail; create does not make parent
  // folders.
  const std::string path = (dir.path() / "missing" / "s.jsonl").string();
  auto log = ProtocolLog::create(path);
  ASSERT_FALSE(log);
  EXPECT_TRUE(log.error().text().starts_with("open " + path + ": ")) << log.error().text();
}

}  // namespace
}  // namespace vorrin::cdp
