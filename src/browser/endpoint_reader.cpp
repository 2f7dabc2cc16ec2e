/*
 * Cuts a byte stream that arrives in arbitrary pieces into lines. feed() gathers bytes in one
 * buffer across calls and moves each finished line to a second, until a line starts with the
 * endpoint prefix; failure_text() reports that second buffer.
 */
#include "browser/endpoint_reader.h"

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

}  // namespace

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
      // pending_ is not cleared here, so bytes fed later would be appended to the endpoint line.
      return std::string(trim(std::string_view(pending_).substr(kEndpointPrefix.size())));
    }
    collected_ += pending_;
    pending_.clear();
  }
  return std::nullopt;
}

std::string EndpointLineReader::failure_text() const {
  return "chrome failed to start:\n" + collected_;
}

}  // namespace vorrin::browser
