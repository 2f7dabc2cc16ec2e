#include "support/quote.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace vorrin::support {

namespace {

#include "support/printable_table.inc"

constexpr char kLowerHex[] = "0123456789abcdef";

template <class Bound, std::size_t N>
bool in_ranges(const Bound (&ranges)[N][2], char32_t cp) {
  // The first range whose upper bound is not below cp is the only one that can hold it.
  const auto* it = std::lower_bound(std::begin(ranges), std::end(ranges), cp,
                                    [](const Bound(&r)[2], char32_t c) { return r[1] < c; });
  return it != std::end(ranges) && (*it)[0] <= cp;
}

bool is_printable(char32_t cp) {
  return cp <= 0xFFFF ? in_ranges(kPrintable16, cp) : in_ranges(kPrintable32, cp);
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes one UTF-8 sequence at the start of `s` by the strict rules (no overlong forms, no
// encoded surrogates, nothing above U+10FFFF). Returns the width, 0 when the sequence is invalid.
std::size_t decode_utf8(std::string_view s, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (s.size() < 2 || !is_continuation(at(1))) return 0;
    cp = (char32_t{b0} & 0x1F) << 6 | (at(1) & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (s.size() < 3) return 0;
    // The second byte's range excludes overlong forms (after E0) and surrogates (after ED).
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (at(1) < lo || at(1) > hi || !is_continuation(at(2))) return 0;
    cp = (char32_t{b0} & 0x0F) << 12 | char32_t{at(1) & 0x3Fu} << 6 | (at(2) & 0x3F);
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (s.size() < 4) return 0;
    // After F0 the range excludes overlong forms, after F4 code points above U+10FFFF.
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (at(1) < lo || at(1) > hi || !is_continuation(at(2)) || !is_continuation(at(3))) return 0;
    cp = (char32_t{b0} & 0x07) << 18 | char32_t{at(1) & 0x3Fu} << 12 |
         char32_t{at(2) & 0x3Fu} << 6 | (at(3) & 0x3F);
    return 4;
  }
  return 0;
}

void append_hex(std::string& out, char kind, std::uint32_t value, int digits) {
  out += '\\';
  out += kind;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out += kLowerHex[(value >> shift) & 0xF];
}

void append_ascii(std::string& out, char c) {
  switch (c) {
    case '"':
    case '\\':
      out += '\\';
      out += c;
      return;
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      if (c >= 0x20 && c < 0x7F) {
        out += c;
      } else {
        append_hex(out, 'x', static_cast<unsigned char>(c), 2);
      }
  }
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      append_ascii(out, text[i]);
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t width = decode_utf8(text.substr(i), cp);
    if (width == 0) {
      // Each byte that starts no valid sequence is shown on its own; decoding resumes at the
      // next byte, so one stray byte never hides the characters after it.
      append_hex(out, 'x', b, 2);
      ++i;
      continue;
    }
    if (is_printable(cp)) {
      out.append(text.substr(i, width));
    } else if (cp < 0x10000) {
      append_hex(out, 'u', cp, 4);
    } else {
      append_hex(out, 'U', cp, 8);
    }
    i += width;
  }
  out += '"';
  return out;
}

}  // namespace vorrin::support
