#pragma once
// The callback address a run waits for, and the one rule by which an address the browser reports
// is that callback. Parts, not bytes: `http://127.0.0.1:4321` must not match another port
// (`http://127.0.0.1:43210/x`) or another host that the page names behind user info
// (`http://127.0.0.1:4321@evil.example/`).
//
// An address of a scheme with an authority the browser knows (http, https, ws, wss, ftp) matches
// when its scheme, host and port equal the callback's, after the browser's own normalisation of
// both (scheme and host in lower case, the scheme's default port left out); when it has no user
// info; when its path is the callback's or continues it at a `/` (`/cb` is matched by `/cb`,
// `/cb/x` and `/cb?q`, not by `/cbX`); and when the callback's query, if it has one, starts the
// address's query. Any other scheme is an application's own (`com.example.app:/cb`): the scheme
// equal, and the rest of the callback a prefix of the rest of the address.

#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace vorrin::browser {

class CallbackAddress {
 public:
  // A callback as given by the person; an error, saying what is wrong with it, when it is none.
  static support::Result<CallbackAddress> parse(std::string_view text);

  // Whether `address` (as the browser reports it, fragment and all) is at this callback.
  bool matches(std::string_view address) const;

  // The callback as it was given.
  const std::string& text() const { return text_; }

  // For a callback the browser sends a request to: a Fetch domain urlPattern that every request
  // to it matches (its normalised origin and path, then anything). Nothing for an application's
  // own scheme, which the browser hands to the system and never requests.
  std::optional<std::string> request_pattern() const;

  friend bool operator==(const CallbackAddress& a, const CallbackAddress& b) {
    return a.text_ == b.text_;
  }

 private:
  CallbackAddress() = default;

  std::string text_;
  std::string scheme_;  // lower case
  bool has_authority_ = false;
  // With an authority: the normalised parts.
  std::string host_;
  std::string port_;  // empty for the scheme's default
  std::string path_;  // "/" at least
  std::optional<std::string> query_;
  // Without one: what follows "scheme:".
  std::string rest_;
};

}  // namespace vorrin::browser
