#pragma once
// The ws:// address of the browser's debugging endpoint, taken apart for the dial.

#include <string>
#include <string_view>

#include "support/error.h"

namespace vorrin::cdp {

// The parts of a ws:// URL that the dial needs.
struct WsUrl {
  std::string host;         // without the brackets of an IPv6 literal
  std::string port;         // "80" when the URL names none
  std::string host_header;  // the authority as written: host[:port]
  std::string target;       // path (at least "/") and "?query"; the fragment is dropped
  friend bool operator==(const WsUrl&, const WsUrl&) = default;
};

// Only ws:// (any case) with a host, an optional port from 1 to 65535 and no user information;
// other addresses fail with a text that says what is wrong.
support::Result<WsUrl> parse_ws_url(std::string_view url);

}  // namespace vorrin::cdp
