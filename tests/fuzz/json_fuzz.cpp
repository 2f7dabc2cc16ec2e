// The lenient JSON reading, two ways, picked by the first byte:
// - arbitrary text: whatever the strict parser accepts reads the same here (the rewrite of lone
//   surrogates never touches valid JSON), and whatever reads here writes valid UTF-8 and reads
//   back to the same value, whose writing is then stable;
// - a string literal built from the bytes out of \uXXXX escapes (surrogates above all, paired,
//   lone, reversed, in either case), escaped backslashes followed by "u" and four hex digits,
//   plain and escaped ASCII and raw UTF-8: it must read, as key and as value, as exactly the text
//   it was built to mean, a lone surrogate as U+FFFD.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cdp/json.h"
#include "fuzz/fuzz_check.h"

namespace vorrin::testkit {
namespace {

using cdp::Json;

class Bytes {
 public:
  explicit Bytes(std::string_view data) : data_(data) {}
  bool empty() const { return pos_ >= data_.size(); }
  std::uint8_t next() { return pos_ < data_.size() ? static_cast<std::uint8_t>(data_[pos_++]) : 0; }
  std::uint16_t next16() { return static_cast<std::uint16_t>(next() << 8 | next()); }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

std::string hex4(std::uint16_t unit, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(unit >> shift) & 0xF];
  return out;
}

bool is_high(std::uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(std::uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// One piece of the literal: a \uXXXX escape (its code unit), or text that reads as `meaning`.
struct Piece {
  bool is_escape;
  std::uint16_t unit;
  std::string meaning;
};

void check_round_trip(const Json& value) {
  std::string strict;
  try {
    strict = value.dump();
  } catch (const Json::exception&) {
    FUZZ_CHECK(!"a value that was read holds invalid UTF-8");
  }
  const std::string written = cdp::dump_json(value);
  FUZZ_CHECK(written == strict);
  const auto again = cdp::parse_json(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == value);
  FUZZ_CHECK(cdp::dump_json(*again) == written);
}

void check_text(std::string_view text) {
  // A number beyond a double (findings/json_fuzz/number-overflow*) fails both parses.
  const auto lenient = cdp::parse_json(text);
  bool strict_ok = true;
  Json strict;
  try {
    strict = Json::parse(text.begin(), text.end());
  } catch (const Json::exception&) {
    strict_ok = false;
  }
  if (strict_ok) {
    FUZZ_CHECK(lenient.has_value());
    FUZZ_CHECK(*lenient == strict);
  }
  if (lenient) check_round_trip(*lenient);
}

void check_literal(Bytes& in) {
  std::vector<Piece> pieces;
  std::string body;
  while (!in.empty()) {
    const std::uint8_t op = in.next();
    const bool upper = (op & 0x80) != 0;
    switch (op % 7) {
      case 0:
        pieces.push_back({true, static_cast<std::uint16_t>(0xD800 | (in.next16() & 0x3FF)), {}});
        break;
      case 1:
        pieces.push_back({true, static_cast<std::uint16_t>(0xDC00 | (in.next16() & 0x3FF)), {}});
        break;
      case 2:
        pieces.push_back({true, in.next16(), {}});
        break;
      case 3: {
        // An escaped backslash, then what looks like a surrogate escape but is plain text.
        const std::string tail =
            "u" + hex4(static_cast<std::uint16_t>(0xD800 | in.next16()), upper);
        pieces.push_back({false, 0, "\\" + tail});
        body += "\\\\" + tail;
        continue;
      }
      case 4: {
        const char c = static_cast<char>(in.next() & 0x7F);
        pieces.push_back({false, 0, std::string(1, c)});
        if (c == '"' || c == '\\') {
          body += '\\';
          body += c;
        } else if (c < 0x20 || c == 0x7F) {
          body += "\\u" + hex4(static_cast<std::uint16_t>(c), upper);
        } else {
          body += c;
        }
        continue;
      }
      case 5: {
        // Raw UTF-8 of a scalar value.
        char32_t cp = static_cast<char32_t>(in.next16()) | static_cast<char32_t>(in.next() % 17)
                                                               << 16;
        if (cp < 0x80 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xE9;
        std::string raw;
        append_utf8(raw, cp);
        pieces.push_back({false, 0, raw});
        body += raw;
        continue;
      }
      default:
        // A short escape.
        pieces.push_back({false, 0, "\n"});
        body += "\\n";
        continue;
    }
    body += "\\u" + hex4(pieces.back().unit, upper);
  }

  std::string meaning;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    if (!piece.is_escape) {
      meaning += piece.meaning;
    } else if (is_high(piece.unit) && i + 1 < pieces.size() && pieces[i + 1].is_escape &&
               is_low(pieces[i + 1].unit)) {
      append_utf8(meaning, 0x10000 + ((static_cast<char32_t>(piece.unit) - 0xD800) << 10) +
                               (static_cast<char32_t>(pieces[i + 1].unit) - 0xDC00));
      ++i;
    } else if (is_high(piece.unit) || is_low(piece.unit)) {
      append_utf8(meaning, 0xFFFD);
    } else {
      append_utf8(meaning, piece.unit);
    }
  }

  const std::string literal = "\"" + body + "\"";
  const auto read = cdp::parse_json("{" + literal + ":[" + literal + ",1]}");
  FUZZ_CHECK(read.has_value());
  FUZZ_CHECK(read->is_object() && read->size() == 1);
  const auto member = read->begin();
  FUZZ_CHECK(member.key() == meaning);
  const Json& value = member.value();
  FUZZ_CHECK(value.is_array() && value.size() == 2 && value[0] == meaning);
  check_round_trip(*read);
}

}  // namespace
}  // namespace vorrin::testkit

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    vorrin::testkit::check_text(rest);
  } else {
    vorrin::testkit::Bytes in(rest);
    vorrin::testkit::check_literal(in);
  }
  return 0;
}
