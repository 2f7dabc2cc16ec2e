#pragma once
// JSON for protocol messages, made lenient where the browser is: a lone UTF-16 surrogate escape
// ("\ud83c", which the browser sends for half of a surrogate pair in page text) decodes as
// U+FFFD instead of failing the whole message, and writing never throws on invalid UTF-8 (each
// bad sequence becomes U+FFFD).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cdp/texts.h"
#include "support/error.h"

namespace vorrin::cdp {

using Json = nlohmann::json;

support::Result<Json> parse_json(std::string_view text);
std::string dump_json(const Json& value);

// Strict reading of one member of an object into a typed field. A member that is missing or JSON
// null leaves `out` as it was (so a field keeps its empty, false or 0 start value); a member of
// another type fails with `mismatch` formatted with the member's name, the type wanted and the
// type found, by default e.g. `member "frameId": type must be string, but is number`. An integer
// must be a JSON integer that fits 64 bits: 1.0 is not one.
support::Status read_member(const Json& object, std::string_view key, std::string& out,
                            std::string_view mismatch = texts::kMemberTypeMismatch);
support::Status read_member(const Json& object, std::string_view key, bool& out,
                            std::string_view mismatch = texts::kMemberTypeMismatch);
support::Status read_member(const Json& object, std::string_view key, std::int64_t& out,
                            std::string_view mismatch = texts::kMemberTypeMismatch);

// A string member of a command's reply record, read as read_member reads it ("" when missing or
// null), its mismatch by default `json: cannot unmarshal number into string member "errorText"`.
support::Result<std::string> read_reply_string(
    const Json& result, std::string_view key,
    std::string_view mismatch = texts::kReplyMemberTypeMismatch);

// The member as an object: nullptr when it is missing or null, a failure when it is not an
// object.
support::Result<const Json*> read_object_member(const Json& object, std::string_view key);

// Lenient reading, for records where one odd member must not fail the whole: a member that is
// missing, null or of another type reads as absent (and so does any member of a non-object).
// An integer is any JSON integer, taken as 64-bit signed.
const std::string* lenient_string(const Json& object, std::string_view key);
// The string, or "" when there is none.
std::string lenient_text(const Json& object, std::string_view key);
std::optional<std::int64_t> lenient_integer(const Json& object, std::string_view key);
const Json* lenient_array(const Json& object, std::string_view key);
const Json* lenient_object(const Json& object, std::string_view key);

}  // namespace vorrin::cdp
