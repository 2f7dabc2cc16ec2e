// The message codec under the page session's router: each line of the input is one WebSocket text
// message, decoded and classified, and checked against what the routing relies on (the router
// itself, with delivery, tracking and the document copy, runs in session_fuzz):
// - a message that fails to decode ends the reading, as it ends the connection's;
// - the class follows from session id, method and id alone;
// - a command written from the decoded fields reads back as the same fields and class;
// - the malformed-message diagnostic can always be written;
// - browser events and the tab's known events decode by their method, failing only with a text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cdp/event_names.h"
#include "cdp/events.h"
#include "cdp/message.h"
#include "fuzz/fuzz_check.h"

namespace vorrin::testkit {
namespace {

using cdp::MessageClass;

MessageClass expected_class(const cdp::Message& m) {
  if (!m.session_id.empty() && (!m.method.empty() || m.id != 0)) return MessageClass::kTab;
  if (!m.method.empty()) return MessageClass::kBrowserEvent;
  if (m.id != 0) return MessageClass::kBrowserReply;
  return MessageClass::kMalformed;
}

void check_reencoded(const cdp::Message& message) {
  const std::string command =
      cdp::encode_command(message.id, message.method, message.params, message.session_id);
  const auto again = cdp::decode_message(command);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->id == message.id);
  FUZZ_CHECK(again->method == message.method);
  FUZZ_CHECK(again->session_id == message.session_id);
  FUZZ_CHECK(again->params == message.params);
  FUZZ_CHECK(again->result.is_null() && !again->error);
  FUZZ_CHECK(cdp::classify(*again) == cdp::classify(message));
}

void check_event(const cdp::Message& message) {
  auto event = cdp::decode_event(message.method, message.params);
  if (!cdp::is_known_event(message.method)) {
    FUZZ_CHECK(!event.has_value());
    return;
  }
  if (!event) {
    FUZZ_CHECK(!event.error().text().empty());
    return;
  }
  FUZZ_CHECK(event->method == message.method);
  FUZZ_CHECK(event->params.is_object());
}

// False when the message cannot be decoded, which ends the connection's reading.
bool route(std::string_view text) {
  const auto decoded = cdp::decode_message(text);
  if (!decoded) {
    FUZZ_CHECK(!decoded.error().text().empty());
    return false;
  }
  const cdp::Message& message = *decoded;
  const MessageClass kind = cdp::classify(message);
  FUZZ_CHECK(kind == expected_class(message));
  if (message.params.is_null() || message.params.is_object()) check_reencoded(message);

  switch (kind) {
    case MessageClass::kTab:
      // A reply goes to its waiting command as it is; an event is decoded for the listeners.
      if (message.id == 0) check_event(message);
      break;
    case MessageClass::kBrowserEvent:
      check_event(message);
      break;
    case MessageClass::kBrowserReply:
      break;
    case MessageClass::kMalformed:
      FUZZ_CHECK(cdp::describe_message(message).starts_with("Message{ID:0, SessionID:"));
      break;
  }
  return true;
}

}  // namespace
}  // namespace vorrin::testkit

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    const auto line = rest.substr(0, newline);
    if (!vorrin::testkit::route(line) || newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  return 0;
}
