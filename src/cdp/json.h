#pragma once
// JSON for protocol messages, made lenient where the browser is: a lone UTF-16 surrogate escape
// ("\ud83c", which the browser sends for half of a surrogate pair in page text) decodes as
// U+FFFD instead of failing the whole message, and writing never throws on invalid UTF-8 (each
// bad sequence becomes U+FFFD).

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "support/error.h"

namespace vorrin::cdp {

using Json = nlohmann::json;

support::Result<Json> parse_json(std::string_view text);
std::string dump_json(const Json& value);

}  // namespace vorrin::cdp
