// The DevToolsActivePort file as the browser leaves it in its profile, and as a reader can find it
// while it is still being written.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "browser/launch/endpoint_reader.h"

namespace vorrin::browser {
namespace {

const std::string kPath = "/devtools/browser/4f6a1e52-8c1b-4d3a-9e7f-2b5c0d9a1f00";
const std::string kUrl = "ws://127.0.0.1:41235" + kPath;

struct ParseCase {
  const char* name;
  std::string content;
  std::optional<std::string> endpoint;
};

TEST(ActivePortFile, ParsesAPortLineAndAPathLine) {
  const ParseCase cases[] = {
      {"two lines, the last without a line feed", "41235\n" + kPath, kUrl},
      {"line 2 ended by a line feed", "41235\n" + kPath + "\n", kUrl},
      {"CRLF line ends", "41235\r\n" + kPath + "\r\n", kUrl},
      {"CRLF, last line open", "41235\r\n" + kPath, kUrl},
      {"later lines are ignored", "41235\n" + kPath + "\nextra\n", kUrl},
      {"leading zeros in the port", "09222\n/p", "ws://127.0.0.1:9222/p"},
      {"highest port", "65535\n/p", "ws://127.0.0.1:65535/p"},
      {"empty file", "", std::nullopt},
      {"only the port so far", "41235", std::nullopt},
      {"port line ended, no path yet", "41235\n", std::nullopt},
      {"port line ended by CRLF, no path yet", "41235\r\n", std::nullopt},
      {"path missing its slash", "41235\ndevtools/browser/x", std::nullopt},
      {"empty path line", "41235\n\n", std::nullopt},
      {"port 0", "0\n" + kPath, std::nullopt},
      {"port out of range", "65536\n" + kPath, std::nullopt},
      {"six-digit port", "100000\n" + kPath, std::nullopt},
      {"port with a sign", "+9222\n" + kPath, std::nullopt},
      {"port with a blank", "9222 \n" + kPath, std::nullopt},
      {"blank inside the path", "9222\n/devtools/browser/a b", std::nullopt},
      {"a lone CR ends no line", "9222\r" + kPath, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_active_port_file(c.content), c.endpoint) << c.name;
  }
}

// Readings one poll apart; nullopt stands for a file that is not there (yet).
struct ReadingsCase {
  const char* name;
  std::vector<std::optional<std::string>> readings;
  int taken_at;  // the 1-based reading that gives the endpoint, 0 for none
};

TEST(ActivePortFile, TakesTheEndpointOnlyOnceBothLinesAreComplete) {
  const std::string whole = "41235\n" + kPath;
  const ReadingsCase cases[] = {
      {"line 2 with its line end: at once", {"41235\n" + kPath + "\n"}, 1},
      {"CRLF-ended line 2: at once", {"41235\r\n" + kPath + "\r\n"}, 1},
      {"open last line: on the second equal reading", {whole, whole}, 2},
      {"file appears later", {std::nullopt, std::nullopt, whole, whole}, 4},
      {"path still growing", {"41235\n/devtools/bro", whole, whole}, 3},
      {"port line first, then the path", {"41235", "41235\n", whole, whole}, 4},
      {"a cut-short path seen once is not taken", {"41235\n/devtools/bro", whole}, 0},
      {"file gone between equal readings", {whole, std::nullopt, whole}, 0},
  };
  for (const auto& c : cases) {
    ActivePortFileReader reader;
    int taken_at = 0;
    for (std::size_t i = 0; i < c.readings.size() && taken_at == 0; ++i) {
      const auto& reading = c.readings[i];
      const auto endpoint =
          reader.observe(reading ? std::optional<std::string_view>(*reading) : std::nullopt);
      if (endpoint) {
        EXPECT_EQ(*endpoint, kUrl) << c.name;
        taken_at = static_cast<int>(i + 1);
      }
    }
    EXPECT_EQ(taken_at, c.taken_at) << c.name;
  }
}

}  // namespace
}  // namespace vorrin::browser
