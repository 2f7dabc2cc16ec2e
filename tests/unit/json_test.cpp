/*
 * Pins down how browser text becomes Json and how Json becomes text again. Parsing turns lone
 * UTF-16 surrogates into U+FFFD, but broken syntax and oversized numbers come back as errors.
 * Writing replaces invalid UTF-8 bytes in the same way. The last tests read typed members out of a
 * parsed object into variables that already hold a start value.
 */
#include "cdp/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace vorrin::cdp {
namespace {

using ::testing::HasSubstr;

constexpr char kReplacement[] = "\xef\xbf\xbd";  // U+FFFD in UTF-8

struct SurrogateCase {
  const char* name;
  const char* escaped;  // the string's JSON text between the quotes, as the browser sends it
  std::string decoded;

  friend void PrintTo(const SurrogateCase& c, std::ostream* os) { *os << c.name; }
};

class LoneSurrogateTest : public ::testing::TestWithParam<SurrogateCase> {};

// Inside a whole console event, the way such text reaches us from a page.
TEST_P(LoneSurrogateTest, DecodesInsideARealMessage) {
  // The escape is spliced in as plain text so that its backslashes reach parse_json unchanged;
  // building the event as Json would escape them again.
  const std::string text =
      std::string(R"({"method":"Runtime.consoleAPICalled","params":{"type":"log","args":[)"
                  R"({"type":"string","value":")") +
      GetParam().escaped + R"("}],"executionContextId":1}})";
  const auto parsed = parse_json(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  EXPECT_EQ((*parsed)["params"]["args"][0]["value"], GetParam().decoded);
  EXPECT_EQ((*parsed)["params"]["executionContextId"], 1);
}

// A high half counts only with a low half right behind it. In HighHighLow the first d83c becomes
// U+FFFD and the second joins df00: 0x10000 + 0x3c * 0x400 + 0x300 = 0x1f300, the bytes f0 9f 8c
// 80. The number of backslashes decides whether u starts an escape: two leave plain text, three
// leave one backslash and a real escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoneSurrogateTest,
    ::testing::Values(
        SurrogateCase{"LoneHigh", R"(a\ud83cb)", std::string("a") + kReplacement + "b"},
        SurrogateCase{"LoneHighUppercase", R"(\uD83C!)", std::string(kReplacement) + "!"},
        SurrogateCase{"LoneHighAtEnd", R"(x\ud83c)", std::string("x") + kReplacement},
        SurrogateCase{"LoneLow", R"(\udf00x)", std::string(kReplacement) + "x"},
        SurrogateCase{"HighBeforeOtherEscape", R"(\ud83c\u0041)", std::string(kReplacement) + "A"},
        SurrogateCase{"HighBeforeEscapedNewline", R"(\ud83c\n)", std::string(kReplacement) + "\n"},
        SurrogateCase{"HighHighLow", R"(\ud83c\ud83c\udf00)",
                      std::string(kReplacement) + "\xf0\x9f\x8c\x80"},
        SurrogateCase{"LowBeforeHigh", R"(\ude00\ud83d)", std::string(kReplacement) + kReplacement},
        SurrogateCase{"PairKept", R"(\ud83d\ude00)", "\xf0\x9f\x98\x80"},
        SurrogateCase{"PairKeptUppercase", R"(\uD83D\uDE00)", "\xf0\x9f\x98\x80"},
        SurrogateCase{"EscapedBackslashNotRewritten", R"(\\ud83c)", R"(\ud83c)"},
        SurrogateCase{"EscapedBackslashThenLoneHigh", R"(\\\ud83c)",
                      std::string("\\") + kReplacement},
        SurrogateCase{"TwoEscapedBackslashes", R"(\\\\ud83c)", R"(\\ud83c)"},
        SurrogateCase{"LoneHighAfterPair", R"(\ud83d\ude00\ud83d)",
                      std::string("\xf0\x9f\x98\x80") + kReplacement}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseJsonTest, ALoneSurrogateInAKeyDecodesToo) {
  const auto parsed = parse_json(R"({"\udc00":1})");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  EXPECT_EQ((*parsed)[kReplacement], 1);
}

TEST(ParseJsonTest, InvalidTextFailsWithTheParsersMessage) {
  // The last two end inside a string, one after three hex digits and the other after a whole high
  // half with no closing quote. Replacing lone halves must not turn either into valid JSON.
  for (const char* text : {"", "{", R"({"id":1,})", "not json", R"({"a":"\ud83)", R"("\ud83c)"}) {
    const auto parsed = parse_json(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_THAT(parsed.error().text(), HasSubstr("parse error")) << text;
  }
}

TEST(ParseJsonTest, ANumberBeyondADoubleFailsInsteadOfThrowing) {
  // A double ends near 1.8e308. The second text also holds a lone surrogate, so the overflow must
  // still be reported when both problems meet in one text.
  for (const char* text : {R"({"id":1,"result":{"v":1e400}})", R"(["\ud800", -1e308615])"}) {
    const auto parsed = parse_json(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_THAT(parsed.error().text(), HasSubstr("number overflow")) << text;
  }
}

TEST(DumpJsonTest, InvalidUtf8IsReplacedNotThrown) {
  // The literal is split because a hex escape takes in every hex digit after it, and b would join
  // the ff. The truncated sequence e2 82 gives one U+FFFD, not one per byte.
  Json value = {{"text",
                 "a\xff"
                 "b\xe2\x82"}};
  std::string dumped;
  ASSERT_NO_THROW(dumped = dump_json(value));
  EXPECT_EQ(dumped, std::string(R"({"text":"a)") + kReplacement + "b" + kReplacement + R"("})");
}

TEST(DumpJsonTest, ValidTextIsCompactAndKeepsUtf8) {
  // The keys come out sorted, so n precedes url although it was given second.
  EXPECT_EQ(dump_json(Json{{"url", "http://x/\xc3\xbc"}, {"n", 1}}),
            "{\"n\":1,\"url\":\"http://x/\xc3\xbc\"}");
}

TEST(ReadMemberTest, MissingAndNullKeepTheStartValue) {
  const Json object = Json::parse(R"({"s":null,"b":null,"i":null})");
  std::string s = "start";
  bool b = true;
  std::int64_t i = 7;
  for (const char* key : {"s", "absent"}) EXPECT_TRUE(read_member(object, key, s).has_value());
  for (const char* key : {"b", "absent"}) EXPECT_TRUE(read_member(object, key, b).has_value());
  for (const char* key : {"i", "absent"}) EXPECT_TRUE(read_member(object, key, i).has_value());
  EXPECT_EQ(s, "start");
  EXPECT_TRUE(b);
  EXPECT_EQ(i, 7);
}

TEST(ReadMemberTest, IntegersMustBeIntegralAndFit) {
  // The member max is 2^63 - 1, the largest int64, and big is one more. The value 1.0 is whole,
  // but its decimal point already makes it the wrong type.
  const Json object = Json::parse(
      R"({"neg":-5,"max":9223372036854775807,"big":9223372036854775808,"float":1.0,"text":"1"})");
  std::int64_t value = 0;
  ASSERT_TRUE(read_member(object, "neg", value).has_value());
  EXPECT_EQ(value, -5);
  ASSERT_TRUE(read_member(object, "max", value).has_value());
  EXPECT_EQ(value, 9223372036854775807);
  EXPECT_FALSE(read_member(object, "big", value).has_value());
  const auto float_read = read_member(object, "float", value);
  ASSERT_FALSE(float_read.has_value());
  EXPECT_EQ(float_read.error().text(), R"(member "float": type must be integer, but is number)");
  const auto text_read = read_member(object, "text", value);
  ASSERT_FALSE(text_read.has_value());
  EXPECT_EQ(text_read.error().text(), R"(member "text": type must be integer, but is string)");
}

}  // namespace
}  // namespace vorrin::cdp
