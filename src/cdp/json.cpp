#include "cdp/json.h"

#include <fmt/format.h>

#include <cstddef>
#include <limits>
#include <optional>

namespace vorrin::cdp {

namespace {

constexpr std::string_view kReplacementEscape = "\\ufffd";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 code unit of a "\uXXXX" escape starting at `pos`, or -1 when there is none.
long code_unit_at(std::string_view text, std::size_t pos) {
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    const int digit = hex_value(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high_surrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Whether the text holds anything that looks like a surrogate escape ("\uD800" to "\uDFFF").
// A false alarm (an escaped backslash before "ud83c") only costs the exact scan below.
bool may_hold_surrogate_escape(std::string_view text) {
  for (std::size_t pos = text.find("\\u"); pos != std::string_view::npos;
       pos = text.find("\\u", pos + 2)) {
    if (pos + 3 < text.size() && (text[pos + 2] == 'd' || text[pos + 2] == 'D')) {
      const int second = hex_value(text[pos + 3]);
      if (second >= 8) return true;
    }
  }
  return false;
}

// The text with every lone surrogate escape replaced by "\ufffd", or nothing when it holds none.
// Backslashes pair up from the left, so walking escape by escape tells a real "\u" escape from
// an escaped backslash followed by "u". A backslash can only stand inside a string in valid
// JSON; outside one the parser rejects the text anyway.
std::optional<std::string> replace_lone_surrogates(std::string_view text) {
  std::optional<std::string> out;
  std::size_t copied = 0;  // text[0, copied) is already in *out
  auto replace = [&](std::size_t pos, std::size_t length) {
    if (!out) {
      out.emplace();
      out->reserve(text.size());
    }
    out->append(text.substr(copied, pos - copied));
    out->append(kReplacementEscape);
    copied = pos + length;
  };

  std::size_t pos = text.find('\\');
  while (pos != std::string_view::npos) {
    const long unit = code_unit_at(text, pos);
    std::size_t next = pos + 2;  // past an escape of one character
    if (is_high_surrogate(unit)) {
      if (is_low_surrogate(code_unit_at(text, pos + 6))) {
        next = pos + 12;  // a proper pair
      } else {
        replace(pos, 6);
        next = pos + 6;
      }
    } else if (is_low_surrogate(unit)) {
      replace(pos, 6);
      next = pos + 6;
    } else if (unit >= 0) {
      next = pos + 6;
    }
    pos = text.find('\\', next);
  }
  if (out) out->append(text.substr(copied));
  return out;
}

support::Result<Json> parse_text(std::string_view text) {
  try {
    return Json::parse(text.data(), text.data() + text.size());
  } catch (const Json::exception& e) {
    // parse_error for bad text, out_of_range for a number beyond a double (1e400): either way
    // the message cannot be decoded, and an exception must not leave the reading thread.
    return support::fail(e.what());
  }
}

support::Error type_mismatch(std::string_view pattern, std::string_view key,
                             std::string_view wanted, const Json& found) {
  return support::Error(fmt::format(fmt::runtime(pattern), key, wanted, found.type_name()));
}

const Json* find_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

const Json* find_member_of_kind(const Json& object, std::string_view key,
                                bool (Json::*is_kind)() const) {
  const Json* member = find_member(object, key);
  return member != nullptr && (member->*is_kind)() ? member : nullptr;
}

}  // namespace

support::Result<Json> parse_json(std::string_view text) {
  if (!may_hold_surrogate_escape(text)) return parse_text(text);
  const std::optional<std::string> rewritten = replace_lone_surrogates(text);
  return parse_text(rewritten ? std::string_view(*rewritten) : text);
}

std::string dump_json(const Json& value) {
  // Strings from the page can hold invalid UTF-8; replacing it keeps dump() from throwing.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

support::Status read_member(const Json& object, std::string_view key, std::string& out,
                            std::string_view mismatch) {
  const Json* member = find_member(object, key);
  if (member == nullptr) return {};
  if (!member->is_string()) return support::fail(type_mismatch(mismatch, key, "string", *member));
  out = member->get_ref<const std::string&>();
  return {};
}

support::Status read_member(const Json& object, std::string_view key, bool& out,
                            std::string_view mismatch) {
  const Json* member = find_member(object, key);
  if (member == nullptr) return {};
  if (!member->is_boolean()) return support::fail(type_mismatch(mismatch, key, "boolean", *member));
  out = member->get<bool>();
  return {};
}

support::Status read_member(const Json& object, std::string_view key, std::int64_t& out,
                            std::string_view mismatch) {
  const Json* member = find_member(object, key);
  if (member == nullptr) return {};
  if (member->is_number_unsigned()) {
    const auto value = member->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return support::fail(fmt::format(texts::kIntegerTooLarge, key, value));
    }
    out = static_cast<std::int64_t>(value);
    return {};
  }
  if (!member->is_number_integer())
    return support::fail(type_mismatch(mismatch, key, "integer", *member));
  out = member->get<std::int64_t>();
  return {};
}

support::Result<std::string> read_reply_string(const Json& result, std::string_view key,
                                               std::string_view mismatch) {
  std::string text;
  if (auto read = read_member(result, key, text, mismatch); !read)
    return support::fail(read.error());
  return text;
}

support::Result<const Json*> read_object_member(const Json& object, std::string_view key) {
  const Json* member = find_member(object, key);
  if (member != nullptr && !member->is_object()) {
    return support::fail(type_mismatch(texts::kMemberTypeMismatch, key, "object", *member));
  }
  return member;
}

const std::string* lenient_string(const Json& object, std::string_view key) {
  const Json* member = find_member_of_kind(object, key, &Json::is_string);
  return member != nullptr ? member->get_ptr<const std::string*>() : nullptr;
}

std::string lenient_text(const Json& object, std::string_view key) {
  const std::string* text = lenient_string(object, key);
  return text != nullptr ? *text : std::string();
}

std::optional<std::int64_t> lenient_integer(const Json& object, std::string_view key) {
  const Json* member = find_member_of_kind(object, key, &Json::is_number_integer);
  if (member == nullptr) return std::nullopt;
  return member->get<std::int64_t>();
}

const Json* lenient_array(const Json& object, std::string_view key) {
  return find_member_of_kind(object, key, &Json::is_array);
}

const Json* lenient_object(const Json& object, std::string_view key) {
  return find_member_of_kind(object, key, &Json::is_object);
}

}  // namespace vorrin::cdp
