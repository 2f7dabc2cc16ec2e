/*
 * Finds the DevTools endpoint in two independent ways. One splits the browser's output into lines
 * across feed() calls until a line announces the endpoint or refuses debugging; the other parses
 * each reading of the port file and compares it with the one before. Both readers keep state
 * between calls, so input must arrive in order.
 */
#include "browser/launch/endpoint_reader.h"

#include <algorithm>
#include <utility>

#include "browser/launch/texts.h"

namespace vorrin::browser {
namespace {

constexpr std::string_view kEndpointPrefix = "DevTools listening on";
constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

bool contains_ignoring_case(std::string_view text, std::string_view part) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  // The search yields an empty range when nothing matches.
  return !std::ranges::search(text, part, [&](char a, char b) {
            return lower(a) == lower(b);
          }).empty();
}

// The stable parts of the browser's texts, lower case: what follows "DevTools " in both.
constexpr std::string_view kDisallowed = "remote debugging is disallowed";
constexpr std::string_view kNeedsOwnDataDirectory =
    "remote debugging requires a non-default data directory";

}  // namespace

DebuggingRefusal debugging_refusal(std::string_view line) {
  if (contains_ignoring_case(line, kDisallowed)) return DebuggingRefusal::kByPolicy;
  if (contains_ignoring_case(line, kNeedsOwnDataDirectory)) {
    return DebuggingRefusal::kDefaultDataDirectory;
  }
  return DebuggingRefusal::kNone;
}

std::optional<std::string> EndpointLineReader::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto newline = bytes.find('\n');
    if (newline == std::string_view::npos) {
      pending_.append(bytes);
      return std::nullopt;
    }
    pending_.append(bytes.substr(0, newline + 1));
    bytes.remove_prefix(newline + 1);
    if (pending_.starts_with(kEndpointPrefix)) {
      return std::string(trim(std::string_view(pending_).substr(kEndpointPrefix.size())));
    }
    collected_ += pending_;
    refusal_ = debugging_refusal(pending_);
    pending_.clear();
    // Bytes left after a refusing line are dropped. The return value is the same as for an
    // unfinished line, so only refusal() tells the two apart.
    if (refusal_ != DebuggingRefusal::kNone) return std::nullopt;
  }
  return std::nullopt;
}

std::string EndpointLineReader::failure_text() const {
  return std::string(texts::kStartFailed) + collected_;
}

std::optional<std::string> parse_active_port_file(std::string_view content) {
  const auto first_end = content.find('\n');
  if (first_end == std::string_view::npos) return std::nullopt;
  auto port = content.substr(0, first_end);
  auto path = content.substr(first_end + 1);
  if (const auto second_end = path.find('\n'); second_end != std::string_view::npos) {
    path = path.substr(0, second_end);
  }
  if (port.ends_with('\r')) port.remove_suffix(1);
  if (path.ends_with('\r')) path.remove_suffix(1);

  // At most five digits keep value at 99999 or below, so it cannot overflow. Leading zeros pass:
  // "00080" gives 80.
  if (port.empty() || port.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  if (!path.starts_with('/')) return std::nullopt;
  for (char c : path) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // rejected as control bytes.
    if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f') return std::nullopt;
  }
  return "ws://127.0.0.1:" + std::to_string(value) + std::string(path);
}

std::optional<std::string> ActivePortFileReader::observe(std::optional<std::string_view> content) {
  // Emptied on every call, so a missing file breaks the sequence: equal contents before and after
  // the gap do not count as a repeat.
  const std::optional<std::string> previous = std::exchange(previous_, std::nullopt);
  if (!content) return std::nullopt;
  previous_.emplace(*content);
  auto endpoint = parse_active_port_file(*content);
  if (!endpoint) return std::nullopt;
  // The parse succeeded, so the inner find has a match. "9222\n/a\n" is accepted at once, while
  // "9222\n/a" must be read twice in a row.
  const bool path_line_ended =
      content->find('\n', content->find('\n') + 1) != std::string_view::npos;
  if (path_line_ended || previous == *content) return endpoint;
  return std::nullopt;
}

}  // namespace vorrin::browser
