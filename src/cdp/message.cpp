/*
 * Converts between the protocol's JSON text and the Message record, keeping no state between
 * calls. Decoding parses the text, checks the typed envelope members, then the error record, and
 * moves params and result across without looking inside them. Sorting a record depends purely on
 * which of session, method and id are set. Encoding builds the text of one command directly, while
 * the diagnostic form shows absent parts by a fixed marker.
 */
#include "cdp/message.h"

#include <fmt/format.h>

#include <utility>

#include "cdp/texts.h"
#include "support/quote.h"

namespace vorrin::cdp {

namespace {

// Moves a member out of the parsed object: params and result can be large (a console message of
// megabytes), and the parsed document is dropped right after decoding.
Json take_member(Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return nullptr;
  // The move leaves a JSON null behind in the object, so taking the same key twice would yield
  // null the second time.
  return std::move(*it);
}

std::string describe_json(const Json& value) {
  return value.is_null() ? std::string(texts::kAbsent) : dump_json(value);
}

}  // namespace

MessageClass classify(const Message& message) {
  // The session is tested first because a tab's event also has a method. A session id alone falls
  // through to kMalformed, as does a reply with id 0, since 0 stands for absent.
  if (!message.session_id.empty() && (!message.method.empty() || message.id != 0)) {
    return MessageClass::kTab;
  }
  if (!message.method.empty()) return MessageClass::kBrowserEvent;
  if (message.id != 0) return MessageClass::kBrowserReply;
  return MessageClass::kMalformed;
}

support::Result<Message> decode_message(std::string_view text) {
  support::Result<Json> parsed = parse_json(text);
  if (!parsed) return support::fail(parsed.error());
  Json& object = *parsed;
  if (!object.is_object()) {
    return support::fail(fmt::format(texts::kRecordNotObject, "message", object.type_name()));
  }

  Message message;
  // The list is evaluated in full, left to right, before the loop starts. With several bad
  // members, the failure reported is the first in this order: id, sessionId, method.
  for (const support::Status& read :
       {read_member(object, "id", message.id), read_member(object, "sessionId", message.session_id),
        read_member(object, "method", message.method)}) {
    if (!read) return support::fail(read.error());
  }

  const support::Result<const Json*> error = read_object_member(object, "error");
  if (!error) return support::fail(error.error());
  // A missing or null error leaves message.error unset, whereas an empty object sets it, with code
  // 0 and an empty message.
  if (*error != nullptr) {
    ReplyError reply_error;
    if (auto read = read_member(**error, "code", reply_error.code); !read) {
      return support::fail(read.error());
    }
    if (auto read = read_member(**error, "message", reply_error.message); !read) {
      return support::fail(read.error());
    }
    message.error = std::move(reply_error);
  }

  message.params = take_member(object, "params");
  message.result = take_member(object, "result");
  return message;
}

// Id 7, method "Page.enable", null params and session "S" give
// {"id":7,"method":"Page.enable","sessionId":"S"}. An empty object is not null, so it is still
// written, as "params":{}.
std::string encode_command(std::int64_t id, std::string_view method, const Json& params,
                           std::string_view session_id) {
  // Written by hand rather than through a Json object so that the member order is the one the
  // browser's own clients send, whatever the object type's key order.
  std::string out = fmt::format("{{\"id\":{},\"method\":{}", id, dump_json(Json(method)));
  if (!params.is_null()) {
    out += ",\"params\":";
    out += dump_json(params);
  }
  if (!session_id.empty()) {
    out += ",\"sessionId\":";
    out += dump_json(Json(session_id));
  }
  out += '}';
  return out;
}

std::string describe_message(const Message& message) {
  const std::string error = message.error
                                ? fmt::format(texts::kReplyErrorShown, message.error->code,
                                              support::quote(message.error->message))
                                : std::string(texts::kAbsent);
  return fmt::format(texts::kMessageShown, message.id, support::quote(message.session_id),
                     support::quote(message.method), describe_json(message.params),
                     describe_json(message.result), error);
}

}  // namespace vorrin::cdp
