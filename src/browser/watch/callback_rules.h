#pragma once
// Which of the browser's events show that a page was sent to the callback, and with what
// address. The browser reports a move to the callback before any document there can be read: the
// request of a redirect (also one to a private-use scheme, which never loads), the navigation a
// script, a meta refresh or a link asks for, a form post with its body, a new window's address.
// Pure logic over decoded events; the callback watch feeds it and acts on what it says.
//
// Only the main frame of a page target counts: a hidden frame that loads the callback (a silent
// renewal of a sign-in) is not where the person's sign-in ends.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "browser/address/callback_address.h"
#include "cdp/events.h"

namespace vorrin::browser {

struct CallbackSighting {
  // The address that starts with the callback; for a form post, without its body.
  std::string address = {};
  // Set for a form post whose body the event left out: read it with Network.getRequestPostData.
  std::string body_request_id = {};
  // Set when the address stands alone although a body was sent: why, as a diagnostic says it.
  std::string diagnostic = {};
  // Set when a navigation showed the address before its request: if it is a form post, its
  // fields come with the request. The address stands once that request is seen, or alone after
  // kRequestWait without it.
  bool awaits_request = false;
};

// Long enough for a loaded machine: a 64 KiB form's request follows the announcement of its post
// after half a second on an idle one, and after more than a second under a full load.
inline constexpr std::chrono::milliseconds kRequestWait{5000};

class CallbackRules {
 public:
  explicit CallbackRules(CallbackAddress callback) : callback_(std::move(callback)) {}

  // One event of the page target `target_id` (its own session's events: Network, Page, Fetch).
  std::optional<CallbackSighting> see_page_event(std::string_view target_id,
                                                 const cdp::Event& event);
  // One browser-level target event: a page target other than `first_tab` at the callback.
  std::optional<CallbackSighting> see_target_event(std::string_view first_tab,
                                                   const cdp::Event& event) const;

  bool is_callback(std::string_view address) const { return callback_.matches(address); }
  const CallbackAddress& callback() const { return callback_; }

 private:
  bool is_main_frame(std::string_view target_id, std::string_view frame_id) const;
  // A navigation's own event, before its request: where a post may follow, it waits for it.
  static CallbackSighting navigation_to(std::string url);
  // Network.requestWillBeSent or Fetch.requestPaused: their members differ in name only.
  std::optional<CallbackSighting> see_request(std::string_view target_id, const cdp::Json& params,
                                              std::string_view type_key,
                                              std::string_view network_id_key);

  CallbackAddress callback_;
  // Top-level frames by target, where one differs from its target's id.
  std::set<std::pair<std::string, std::string>, std::less<>> main_frames_;
};

// Whether a Content-Type header names application/x-www-form-urlencoded (parameters and case
// aside).
bool is_urlencoded(std::string_view content_type);

// A request's address as the browser was sent there: its `url` and its `urlFragment`.
std::string requested_address(const cdp::Json& request);

}  // namespace vorrin::browser
