#include "browser/address/callback_address.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "browser/address/address_pieces.h"
#include "browser/address/texts.h"

namespace vorrin::browser {
namespace {

struct KnownScheme {
  std::string_view name;
  std::string_view default_port;
  bool requested;  // the browser loads documents from it (and so sends requests there)
};

// The schemes whose addresses the browser normalises as having a host and a port.
constexpr std::array<KnownScheme, 5> kKnownSchemes{{
    {"http", "80", true},
    {"https", "443", true},
    {"ws", "80", false},
    {"wss", "443", false},
    {"ftp", "21", false},
}};

const KnownScheme* known_scheme(std::string_view scheme) {
  const auto it = std::ranges::find(kKnownSchemes, scheme, &KnownScheme::name);
  return it == kKnownSchemes.end() ? nullptr : &*it;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// An address split into what the match compares, normalised as the browser does it.
struct AddressParts {
  std::string scheme;
  const KnownScheme* known = nullptr;
  // With an authority.
  bool has_user_info = false;
  std::string host;
  std::string port;  // empty for the default
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  // Without one: everything after "scheme:".
  std::string rest;
};

// The parts of `text`, or the reason why it has none (one of the callback texts).
support::Result<AddressParts> split_address(std::string_view text) {
  using support::fail;
  const auto pieces = cut_address(text);
  if (!pieces) return fail(std::string(texts::kCallbackNoScheme));
  AddressParts parts;
  parts.scheme = lower(pieces->scheme);
  parts.known = known_scheme(parts.scheme);
  if (parts.known == nullptr) {
    parts.rest = std::string(pieces->rest);
    return parts;
  }

  if (!pieces->authority) return fail(std::string(texts::kCallbackNoHost));
  if (pieces->fragment) parts.fragment = std::string(*pieces->fragment);
  if (pieces->query) parts.query = std::string(*pieces->query);
  parts.path = pieces->path.empty() ? "/" : std::string(pieces->path);

  const auto authority = without_user_info(*pieces->authority);
  parts.has_user_info = authority.size() != pieces->authority->size();
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail(std::string(texts::kCallbackNoHost));
    parts.host = lower(authority.substr(0, close + 1));
    const auto after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':'))
      return fail(std::string(texts::kCallbackBadPort));
    if (!after.empty()) port = after.substr(1);
  } else {
    const auto port_at = authority.find(':');
    parts.host = lower(authority.substr(0, port_at));
    if (port_at != std::string_view::npos) port = authority.substr(port_at + 1);
  }
  if (parts.host.empty()) return fail(std::string(texts::kCallbackNoHost));

  // "host:" stands for the default port, as does the default port written out, with or without
  // leading zeros.
  if (!port.empty()) {
    unsigned number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (error != std::errc() || end != port.data() + port.size() || number > 65535) {
      return fail(std::string(texts::kCallbackBadPort));
    }
    parts.port = std::to_string(number);
    if (parts.port == parts.known->default_port) parts.port.clear();
  }
  return parts;
}

bool path_continues(std::string_view path, std::string_view callback_path) {
  if (!path.starts_with(callback_path)) return false;
  return path.size() == callback_path.size() || callback_path.ends_with('/') ||
         path[callback_path.size()] == '/';
}

}  // namespace

support::Result<CallbackAddress> CallbackAddress::parse(std::string_view text) {
  // What the browser would strip or encode: a callback written so is a mistake, not an address.
  if (std::ranges::any_of(text, [](unsigned char c) { return c <= ' ' || c == 0x7f; })) {
    return support::fail(std::string(texts::kCallbackBlank));
  }
  // The browser keeps a fragment to itself: no request carries it, so none can be waited for.
  if (text.find('#') != std::string_view::npos) {
    return support::fail(std::string(texts::kCallbackFragment));
  }
  auto parts = split_address(text);
  if (!parts) return support::fail(parts.error());
  if (parts->has_user_info) return support::fail(std::string(texts::kCallbackUserInfo));
  // "localhost:8765/cb" is a host and a port without the scheme, as the browser's address bar
  // would take it, not an application's scheme.
  if (parts->known == nullptr && !parts->rest.empty() &&
      std::isdigit(static_cast<unsigned char>(parts->rest.front()))) {
    return support::fail(std::string(texts::kCallbackNoScheme));
  }

  CallbackAddress callback;
  callback.text_ = std::string(text);
  callback.scheme_ = std::move(parts->scheme);
  callback.has_authority_ = parts->known != nullptr;
  callback.host_ = std::move(parts->host);
  callback.port_ = std::move(parts->port);
  callback.path_ = std::move(parts->path);
  // An empty query starts every query: it asks for nothing.
  if (parts->query && !parts->query->empty()) callback.query_ = std::move(parts->query);
  callback.rest_ = std::move(parts->rest);
  return callback;
}

bool CallbackAddress::matches(std::string_view address) const {
  const auto parts = split_address(address);
  if (!parts || parts->scheme != scheme_) return false;
  if (!has_authority_) return parts->rest.starts_with(rest_);
  if (parts->has_user_info || parts->host != host_ || parts->port != port_) return false;
  if (!path_continues(parts->path, path_)) return false;
  return !query_ || (parts->query && parts->query->starts_with(*query_));
}

std::optional<std::string> CallbackAddress::request_pattern() const {
  const auto* known = known_scheme(scheme_);
  if (known == nullptr || !known->requested) return std::nullopt;
  std::string prefix = scheme_ + "://" + host_ + (port_.empty() ? "" : ":" + port_) + path_;
  std::string pattern;
  for (const char c : prefix) {
    // The pattern's wildcards and its escape character, taken as themselves.
    if (c == '*' || c == '?' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "*";
}

}  // namespace vorrin::browser
