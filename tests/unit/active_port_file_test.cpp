// The DevToolsActivePort file as the browser leaves it in its profile, and as a reader can find it
// while it is still being written.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "browser/endpoint_reader.h"

namespace vorrin::browser {
namespace {

struct Case {
  const char* name;
  std::string content;
  std::optional<std::string> endpoint;
};

TEST(ActivePortFile, ParsesOnlyWholeContent) {
  const std::string id = "/devtools/browser/4f6a1e52-8c1b-4d3a-9e7f-2b5c0d9a1f00";
  const std::string url = "ws://127.0.0.1:41235" + id;
  const Case cases[] = {
      {"two lines, the last without a line feed", "41235\n" + id, url},
      {"line 2 ended by a line feed", "41235\n" + id + "\n", url},
      {"CRLF line ends", "41235\r\n" + id + "\r\n", url},
      {"CRLF, last line open", "41235\r\n" + id, url},
      {"later lines are ignored", "41235\n" + id + "\nextra\n", url},
      {"leading zeros in the port", "09222\n/p", "ws://127.0.0.1:9222/p"},
      {"highest port", "65535\n/p", "ws://127.0.0.1:65535/p"},
      {"empty file", "", std::nullopt},
      {"only the port so far", "41235", std::nullopt},
      {"port line ended, no path yet", "41235\n", std::nullopt},
      {"port line ended by CRLF, no path yet", "41235\r\n", std::nullopt},
      {"path missing its slash", "41235\ndevtools/browser/x", std::nullopt},
      {"empty path line", "41235\n\n", std::nullopt},
      {"port 0", "0\n" + id, std::nullopt},
      {"port out of range", "65536\n" + id, std::nullopt},
      {"six-digit port", "100000\n" + id, std::nullopt},
      {"port with a sign", "+9222\n" + id, std::nullopt},
      {"port with a blank", "9222 \n" + id, std::nullopt},
      {"blank inside the path", "9222\n/devtools/browser/a b", std::nullopt},
      {"a lone CR ends no line", "9222\r" + id, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_active_port_file(c.content), c.endpoint) << c.name;
  }
}

}  // namespace
}  // namespace vorrin::browser
