#pragma once
// The protocol's message envelope: what every message holds, in either direction, over either
// transport (a WebSocket text message, or a NUL-ended message on the debugging pipe).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cdp/json.h"
#include "support/error.h"

namespace vorrin::cdp {

// The protocol's error code for a session (or its target) that no longer exists.
inline constexpr std::int64_t kSessionNotFoundCode = -32001;

struct ReplyError {
  std::int64_t code = 0;
  std::string message;
};

struct Message {
  std::int64_t id = 0;     // 0 when absent
  std::string session_id;  // empty when absent
  std::string method;      // empty when absent
  Json params;             // null when absent
  Json result;             // null when absent
  std::optional<ReplyError> error;
};

enum class MessageClass {
  kTab,           // a non-empty sessionId with a method or a non-zero id
  kBrowserEvent,  // a method, no session
  kBrowserReply,  // an id, no session
  kMalformed,     // neither: dropped with a diagnostic
};

MessageClass classify(const Message& message);

// Fails when the text is not JSON or a member has the wrong type (an id that is not an integer,
// a method that is not a string, ...): such a message ends the transport's reading.
support::Result<Message> decode_message(std::string_view text);

// One command as sent: {"id":ID,"method":M[,"params":P][,"sessionId":S]}. `params` is left out
// when null; `session_id` when empty.
std::string encode_command(std::int64_t id, std::string_view method, const Json& params,
                           std::string_view session_id);

// The whole record with its member names, for the malformed-message diagnostic.
std::string describe_message(const Message& message);

}  // namespace vorrin::cdp
