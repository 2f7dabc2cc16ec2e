// Quotes arbitrary bytes and checks the result by reading it back: it is one double-quoted
// literal whose ASCII part is printable, whose other bytes are well-formed UTF-8 of printable
// characters, and whose escapes are the canonical ones (each used only where nothing shorter would
// do, \u and \U only for characters that are not printable); decoding it gives the input back
// byte for byte. An input of ASCII alone comes out as printable ASCII alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "support/quote.h"

namespace vorrin::testkit {
namespace {

// The quoting's own table of printable code points: sorted, disjoint, inclusive ranges.
#include "support/printable_table.inc"

template <class Bound, std::size_t N>
bool listed(const Bound (&ranges)[N][2], char32_t cp) {
  std::size_t low = 0;
  std::size_t high = N;
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    if (ranges[mid][1] < cp) {
      low = mid + 1;
    } else if (ranges[mid][0] > cp) {
      high = mid;
    } else {
      return true;
    }
  }
  return false;
}

bool printable(char32_t cp) { return listed(kPrintable16, cp) || listed(kPrintable32, cp); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // the quoting writes lowercase hex only
}

// The width of the well-formed UTF-8 sequence at the start of `s` (shortest form, no surrogates,
// at most U+10FFFF), or 0.
std::size_t utf8_width(std::string_view s, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t width = 0;
  if (b0 >= 0xC0 && b0 < 0xE0) {
    width = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 < 0xF0) {
    width = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 < 0xF8) {
    width = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < width) return 0;
  for (std::size_t i = 1; i < width; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kSmallest[width] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return width;
}

// Reads `digits` hex digits at `pos` of the literal's body.
std::optional<std::uint32_t> read_hex(std::string_view body, std::size_t pos, int digits) {
  if (pos + static_cast<std::size_t>(digits) > body.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (int i = 0; i < digits; ++i) {
    const int digit = hex_digit(body[pos + static_cast<std::size_t>(i)]);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

// Decodes the quoted literal, checking each piece on the way; aborts on anything malformed.
std::string unquote(std::string_view quoted) {
  FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  const std::string_view body = quoted.substr(1, quoted.size() - 2);
  std::string out;
  std::size_t i = 0;
  while (i < body.size()) {
    const auto b = static_cast<unsigned char>(body[i]);
    if (b >= 0x80) {
      char32_t cp = 0;
      const std::size_t width = utf8_width(body.substr(i), cp);
      FUZZ_CHECK(width > 0);
      FUZZ_CHECK(printable(cp));  // anything else is escaped
      out.append(body.substr(i, width));
      i += width;
      continue;
    }
    FUZZ_CHECK(b >= 0x20 && b < 0x7F);
    FUZZ_CHECK(b != '"');  // an inner quote is always escaped
    if (b != '\\') {
      out += body[i++];
      continue;
    }
    FUZZ_CHECK(i + 1 < body.size());
    const char kind = body[i + 1];
    i += 2;
    switch (kind) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'x': {
        const auto value = read_hex(body, i, 2);
        FUZZ_CHECK(value.has_value());
        // Only for what has no shorter form: an ASCII control or a byte of invalid UTF-8.
        FUZZ_CHECK(*value < 0x20 || *value >= 0x7F);
        FUZZ_CHECK(*value != '\a' && *value != '\b' && *value != '\f' && *value != '\n' &&
                   *value != '\r' && *value != '\t' && *value != '\v');
        out += static_cast<char>(*value);
        i += 2;
        break;
      }
      case 'u':
      case 'U': {
        const int digits = kind == 'u' ? 4 : 8;
        const auto value = read_hex(body, i, digits);
        FUZZ_CHECK(value.has_value());
        if (kind == 'u') {
          FUZZ_CHECK(*value >= 0x80 && (*value < 0xD800 || *value > 0xDFFF));
        } else {
          FUZZ_CHECK(*value >= 0x10000 && *value <= 0x10FFFF);
        }
        FUZZ_CHECK(!printable(static_cast<char32_t>(*value)));
        append_utf8(out, static_cast<char32_t>(*value));
        i += static_cast<std::size_t>(digits);
        break;
      }
      default:
        FUZZ_CHECK(!"unknown escape");
    }
  }
  return out;
}

}  // namespace
}  // namespace vorrin::testkit

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string quoted = vorrin::support::quote(text);
  FUZZ_CHECK(vorrin::testkit::unquote(quoted) == text);

  bool ascii_in = true;
  for (const char c : text) ascii_in = ascii_in && static_cast<unsigned char>(c) < 0x80;
  if (ascii_in) {
    for (const char c : quoted) FUZZ_CHECK(c >= 0x20 && c < 0x7F);
  }
  return 0;
}
