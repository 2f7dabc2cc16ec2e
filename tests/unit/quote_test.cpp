#include "support/quote.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace vorrin::support {
namespace {

struct QuoteCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::string input;
  std::string quoted;

  // GoogleTest finds this by argument-dependent lookup and shows a case by its name instead of
  // dumping the object's bytes.
  friend void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }
};

class QuoteTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, MatchesGoQuoting) { EXPECT_EQ(quote(GetParam().input), GetParam().quoted); }

INSTANTIATE_TEST_SUITE_P(
    Cases, QuoteTest,
    ::testing::Values(
        QuoteCase{"Empty", "", R"("")"},
        QuoteCase{"PlainUrl", "ws://127.0.0.1:9222/devtools/browser/ab-cd",
                  R"("ws://127.0.0.1:9222/devtools/browser/ab-cd")"},
        QuoteCase{"QuoteAndBackslash", R"(say "hi" \o/)", R"("say \"hi\" \\o/")"},
        QuoteCase{"SingleQuoteStays", "it's", R"("it's")"},
        QuoteCase{"NamedEscapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        QuoteCase{"OtherControlsAsHex", std::string("\x00\x01\x1b\x1f\x7f", 5),
                  R"("\x00\x01\x1b\x1f\x7f")"},
        // From U+0080 on, Go writes non-printable code points as \u, the C1 controls included.
        QuoteCase{"C1Control", "\xc2\x85", R"("\u0085")"},
        QuoteCase{"NoBreakSpace",
                  "a\xc2\xa0"
                  "b",
                  R"("a\u00a0b")"},
        QuoteCase{"SoftHyphen", "\xc2\xad", R"("\u00ad")"},
        QuoteCase{"ZeroWidthSpace", "\xe2\x80\x8b", R"("\u200b")"},
        QuoteCase{"LineSeparator", "\xe2\x80\xa8", R"("\u2028")"},
        QuoteCase{"ByteOrderMark", "\xef\xbb\xbf", R"("\ufeff")"},
        QuoteCase{"PrivateUse", "\xee\x80\x80", R"("\ue000")"},
        QuoteCase{"Unassigned", "\xef\xbf\xbe", R"("\ufffe")"},
        QuoteCase{"AstralFormat", "\xf3\xa0\x80\x81", R"("\U000e0001")"},
        QuoteCase{"LastCodePoint", "\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
        QuoteCase{"PrintableStayUtf8", "J\xc3\xbcrgen \xe2\x82\xac \xf0\x9f\x98\x80",
                  "\"J\xc3\xbcrgen \xe2\x82\xac \xf0\x9f\x98\x80\""},
        QuoteCase{"CombiningMarkPrintable", "e\xcc\x81", "\"e\xcc\x81\""},
        QuoteCase{"ReplacementCharacterItselfPrintable", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
        // Invalid UTF-8: every offending byte on its own, decoding resuming right after it.
        QuoteCase{"StrayByte",
                  "a\xff"
                  "b",
                  R"("a\xffb")"},
        QuoteCase{"LoneContinuation", "\x80", R"("\x80")"},
        QuoteCase{"TruncatedSequence", "\xe2\x82", R"("\xe2\x82")"},
        QuoteCase{"TruncatedThenAscii", "\xe2\x82z", R"("\xe2\x82z")"},
        QuoteCase{"Overlong", "\xc0\xaf", R"("\xc0\xaf")"},
        QuoteCase{"OverlongThreeBytes", "\xe0\x80\xaf", R"("\xe0\x80\xaf")"},
        QuoteCase{"EncodedSurrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
        QuoteCase{"AboveUnicode", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
        QuoteCase{"BadThenValid", "\xff\xc3\xa9", "\"\\xff\xc3\xa9\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorrin::support
