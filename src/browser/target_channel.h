#pragma once
// What a watcher of the whole browser gets beyond the tab: the browser's own events, and other
// page targets (popups, new tabs) to attach to and send commands to. The page session is the
// real channel.

#include <functional>
#include <string>
#include <string_view>

#include "cdp/events.h"
#include "cdp/json.h"
#include "support/error.h"
#include "support/scope.h"

namespace vorrin::browser {

// Called on the connection's reading thread: it must return promptly and must neither send a
// command nor register a listener.
using EventListener = std::function<void(const cdp::Event&)>;

class BrowserChannel {
 public:
  virtual ~BrowserChannel() = default;

  // From now until `scope` ends, `listener` receives every decoded browser-level event.
  virtual void add_browser_listener(support::ScopePtr scope, EventListener listener) = 0;

  // Attaches to the target (flattened: its messages come on this connection under a session id
  // of their own) and, until `scope` ends, hands that session's events to `listener`. The
  // session's id.
  virtual support::Result<std::string> attach_to_target(const support::ScopePtr& ctx,
                                                        const std::string& target_id,
                                                        support::ScopePtr scope,
                                                        EventListener listener) = 0;

  // Sends a command to an attached session and waits for its reply under `ctx`.
  virtual support::Result<cdp::Json> execute_in(const support::ScopePtr& ctx,
                                                const std::string& session_id,
                                                std::string_view method,
                                                const cdp::Json& params) = 0;

  // The target id of the tab that was taken over.
  virtual std::string tab_target_id() const = 0;
};

}  // namespace vorrin::browser
