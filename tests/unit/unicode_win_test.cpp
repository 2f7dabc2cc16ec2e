#include "platform/unicode_win.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/system_error.h"

namespace vorrin::platform::internal {
namespace {

using namespace std::string_literals;

TEST(Unicode, RoundTripsEveryPlane) {
  for (const auto& text : {""s, "plain"s, "é"s, "日本"s, "🙂"s, "a\0b"s}) {
    EXPECT_EQ(to_utf8(to_wide(text)), text);
  }
  EXPECT_EQ(to_wide("🙂"), std::wstring(L"\xD83D\xDE42"));
}

TEST(Unicode, BrokenInputBecomesReplacementCharacters) {
  const std::string invalid_utf8 = {'a', '\xFF', 'b'};
  const std::wstring lone_surrogate = {L'a', 0xD83D, L'b'};
  EXPECT_EQ(to_wide(invalid_utf8), (std::wstring{L'a', 0xFFFD, L'b'}));
  EXPECT_EQ(to_utf8(lone_surrogate), "a\uFFFDb");  // \u takes exactly four digits
}

// Windows and wine word their messages differently, so only the form is checked here.
TEST(SystemMessage, EndsWithoutLineEndOrPeriod) {
  for (const unsigned long code : {2ul /* file not found */, 3ul /* path not found */,
                                   5ul /* access denied */, 193ul /* bad exe format */}) {
    const std::string text = system_message(code);
    ASSERT_FALSE(text.empty()) << code;
    EXPECT_NE(text.back(), '.') << code;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << code;
  }
  EXPECT_EQ(system_message(0x2000ABCDul), "Windows error 536914893");
  EXPECT_EQ(os_error("open", R"(C:\x é)", 5).text(), R"(open C:\x é: )" + system_message(5));
  EXPECT_EQ(os_error("open", "p", 5).kind(), support::ErrorKind::kIo);
}

}  // namespace
}  // namespace vorrin::platform::internal
