#include "platform/unicode_win.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/system_error_win.h"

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
  EXPECT_EQ(to_wide("a\xFF"
                    "b"),
            std::wstring(L"a\xFFFD"
                         L"b"));
  EXPECT_EQ(to_utf8(std::wstring(L"a\xD83D"
                                 L"b")),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(SystemMessage, HasNoTrailingLineEndOrPeriod) {
  EXPECT_EQ(system_message(2 /* ERROR_FILE_NOT_FOUND */),
            "The system cannot find the file specified");
  EXPECT_EQ(os_error("open", R"(C:\x)", 5 /* ERROR_ACCESS_DENIED */).text(),
            R"(open C:\x: Access is denied)");
}

}  // namespace
}  // namespace vorrin::platform::internal
