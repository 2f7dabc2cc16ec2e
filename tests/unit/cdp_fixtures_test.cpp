// The recorded sessions of a real Chromium, message by message, through the whole decoding path
// the page session uses: JSON, envelope, classification and the typed event records.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cdp/event_names.h"
#include "cdp/events.h"
#include "cdp/json.h"
#include "cdp/message.h"

namespace vorrin::cdp {
namespace {

namespace fs = std::filesystem;

struct Recorded {
  std::string where;  // file:line, for failure messages
  std::string dir;
  std::string msg;
};

std::vector<Recorded> load_fixtures() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(VORRIN_FIXTURES_DIR)) {
    if (entry.path().extension() == ".jsonl") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<Recorded> out;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      const Json record = Json::parse(line);
      out.push_back({file.filename().string() + ":" + std::to_string(n),
                     record.at("dir").get<std::string>(), record.at("msg").get<std::string>()});
    }
  }
  return out;
}

const std::vector<Recorded>& fixtures() {
  static const std::vector<Recorded> all = load_fixtures();
  return all;
}

TEST(CdpFixturesTest, EveryIncomingMessageDecodesAndIsRoutable) {
  ASSERT_FALSE(fixtures().empty());
  int incoming = 0;
  int events = 0;
  for (const Recorded& r : fixtures()) {
    if (r.dir != "in") continue;
    ++incoming;
    auto message = decode_message(r.msg);
    ASSERT_TRUE(message.has_value()) << r.where << ": " << message.error().text();
    EXPECT_NE(classify(*message), MessageClass::kMalformed) << r.where;
    if (message->method.empty()) continue;
    ++events;
    EXPECT_TRUE(is_known_event(message->method))
        << r.where << ": " << message->method << " is not in the table of protocol "
        << kProtocolRevision;
    const auto event = decode_event(message->method, std::move(message->params));
    EXPECT_TRUE(event.has_value()) << r.where << ": " << event.error().text();
  }
  EXPECT_GT(incoming, 0);
  EXPECT_GT(events, 0);
}

// Re-encoding what the recorded client sent gives the same message: the envelope's members are
// left out exactly when the client left them out.
TEST(CdpFixturesTest, OutgoingCommandsReencodeToTheSameMessage) {
  int outgoing = 0;
  for (const Recorded& r : fixtures()) {
    if (r.dir != "out") continue;
    ++outgoing;
    const auto message = decode_message(r.msg);
    ASSERT_TRUE(message.has_value()) << r.where << ": " << message.error().text();
    const std::string encoded =
        encode_command(message->id, message->method, message->params, message->session_id);
    EXPECT_EQ(Json::parse(encoded), Json::parse(r.msg)) << r.where;
  }
  EXPECT_GT(outgoing, 0);
}

// Non-ASCII page text arrives as \u escapes, astral characters as surrogate pairs.
TEST(CdpFixturesTest, SurrogatePairsDecodeToTheirCharacter) {
  bool found = false;
  for (const Recorded& r : fixtures()) {
    if (r.dir != "in" || r.msg.find(R"(emoji=\ud83d\ude00)") == std::string::npos) continue;
    const auto message = decode_message(r.msg);
    ASSERT_TRUE(message.has_value()) << r.where;
    EXPECT_NE(dump_json(message->params).find("emoji=\xf0\x9f\x98\x80"), std::string::npos)
        << r.where;
    found = true;
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace vorrin::cdp
