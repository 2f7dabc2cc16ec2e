#pragma once
// JSON for protocol messages, made lenient where the browser is: a lone UTF-16 surrogate escape
// ("\ud83c", which the browser sends for half of a surrogate pair in page text) decodes as
// U+FFFD instead of failing the whole message, and writing never throws on invalid UTF-8 (each
// bad sequence becomes U+FFFD).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "support/error.h"

namespace vorrin::cdp {

using Json = nlohmann::json;

support::Result<Json> parse_json(std::string_view text);
std::string dump_json(const Json& value);

// Reading one member of an object into a typed field. A member that is missing or JSON null
// leaves `out` as it was (so a field keeps its empty, false or 0 start value); a member of another
// type fails with a text that names the member, the type wanted and the type found, e.g.
// `member "frameId": type must be string, but is number`. An integer must be a JSON integer that
// fits 64 bits: 1.0 is not one.
support::Status read_member(const Json& object, std::string_view key, std::string& out);
support::Status read_member(const Json& object, std::string_view key, bool& out);
support::Status read_member(const Json& object, std::string_view key, std::int64_t& out);

// The member as an object: nullptr when it is missing or null, a failure when it is not an
// object.
support::Result<const Json*> read_object_member(const Json& object, std::string_view key);

}  // namespace vorrin::cdp
