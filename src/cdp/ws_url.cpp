#include "cdp/ws_url.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "cdp/texts.h"

namespace vorrin::cdp {

using support::fail;

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

support::Result<WsUrl> parse_ws_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return fail(std::string(texts::kUrlNoScheme));
  const auto scheme = url.substr(0, scheme_end);
  if (!equal_ignoring_case(scheme, "ws")) {
    return fail(fmt::format(texts::kUrlScheme, scheme));
  }
  auto rest = url.substr(scheme_end + 3);
  const auto authority_end = rest.find_first_of("/?#");
  const auto authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) {
    return fail(std::string(texts::kUrlUserInfo));
  }

  WsUrl parsed;
  parsed.host_header = std::string(authority);
  std::string_view host;
  std::string_view port_part;  // with its leading ':' when present
  // An IPv6 literal has colons of its own, so the port is looked for after the bracket:
  // "[::1]:9222" gives host "::1" and port part ":9222".
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail(std::string(texts::kUrlIpv6));
    host = authority.substr(1, close - 1);
    port_part = authority.substr(close + 1);
    if (!port_part.empty() && !port_part.starts_with(':')) {
      return fail(std::string(texts::kUrlIpv6));
    }
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port_part = authority.substr(colon);
  }
  if (host.empty()) return fail(std::string(texts::kUrlNoHost));
  parsed.host = std::string(host);
  if (port_part.empty()) {
    parsed.port = "80";
  } else {
    const auto port = port_part.substr(1);
    // The digit and length tests must come first: they keep stoul from throwing, as at most five
    // digits reach it. Leading zeros pass and are kept, so "0080" stays "0080".
    if (!all_digits(port) || port.size() > 5 || std::stoul(std::string(port)) == 0 ||
        std::stoul(std::string(port)) > 65535) {
      return fail(fmt::format(texts::kUrlPort, port));
    }
    parsed.port = std::string(port);
  }

  // The fragment never goes to the server.
  rest = rest.substr(0, rest.find('#'));
  // The target must begin with a slash: an empty rest becomes "/", and "?x=1" becomes "/?x=1".
  parsed.target = rest.starts_with('/') ? std::string(rest) : "/" + std::string(rest);
  return parsed;
}

}  // namespace vorrin::cdp
