#pragma once
// What the session's held windows (held_windows.h) are built on beyond the tab: the browser's own
// events, and the sessions of other targets (popups, new tabs) that the browser attached this
// client to, with commands to send there. The page session is the real channel.

#include <functional>
#include <string>
#include <string_view>

#include "cdp/events.h"
#include "cdp/json.h"
#include "support/error.h"
#include "support/scope.h"

namespace vorrin::browser {

// A command's outcome, once: its result, its error reply as an error, or the end of its session.
// Called on the reading thread (the delivery thread for a tab command), or at once by the sender
// for a session that has gone already; must return promptly.
using ReplyListener = std::function<void(support::Result<cdp::Json>)>;

class BrowserChannel {
 public:
  virtual ~BrowserChannel() = default;

  // From now until `scope` ends, `listener` receives every decoded browser-level event.
  virtual void add_browser_listener(support::ScopePtr scope, cdp::EventListener listener) = 0;

  // From now until `scope` ends (or the session ends), the events of `session_id`, a session of
  // `target_id` that the browser attached this client to (flattened: its messages come over the
  // same transport), go to `listener` (none: they are dropped) and its replies to their commands.
  // Called in a browser listener for Target.attachedToTarget, before any message of the session
  // is read.
  virtual void route_session(const std::string& session_id, const std::string& target_id,
                             support::ScopePtr scope, cdp::EventListener listener) = 0;

  // Sends a command to a session ("" the browser) without waiting: `on_reply` gets its outcome.
  virtual void post(const std::string& session_id, std::string_view method, const cdp::Json& params,
                    ReplyListener on_reply) = 0;

  // Sends a command to a session ("" the browser) and waits for its reply under `ctx`; a
  // session that ends meanwhile fails it at once.
  virtual support::Result<cdp::Json> execute_in(const support::ScopePtr& ctx,
                                                const std::string& session_id,
                                                std::string_view method,
                                                const cdp::Json& params) = 0;

  // The target id of the tab that was taken over.
  virtual std::string tab_target_id() const = 0;
};

}  // namespace vorrin::browser
