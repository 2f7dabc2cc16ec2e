#pragma once
// The reading side of the page session without its socket: it is fed each incoming message's
// text, hands out commands through a send function, and routes what comes back: browser-level
// events to the browser listeners, replies to the commands waiting for them, the tab's messages
// into the tab inbox, from which delivery hands them to the tab listeners one at a time and
// passes the events the tracking handles (is_tracked, tab_tracking.h) on to the tracking inbox.
//
// Which thread calls what: route() the connection's reader; deliver_next() the delivery thread;
// next_tracked() the tracking thread; send_command() and the registrations any thread. None of
// them starts a thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "browser/tab_item.h"
#include "cdp/events.h"
#include "cdp/json.h"
#include "cdp/message.h"
#include "support/error.h"
#include "support/queue.h"
#include "support/scope.h"

namespace vorrin::browser {

class Router {
 public:
  // Queues one command's text for writing; must not block.
  using Send = std::function<void(std::string)>;
  using BrowserListener = std::function<void(const cdp::Event&)>;
  // Receives the events of a session other than the tab's, on the reading thread.
  using SessionListener = std::function<void(const cdp::Event&)>;

  explicit Router(Send send) : send_(std::move(send)) {}
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Routes one incoming message. False: it could not be decoded, which ends the reading.
  bool route(std::string_view text);

  // Sends a command (with the tab's session id when `to_tab`) and waits for its reply under
  // `ctx`. An error reply fails with "MESSAGE (CODE)". On success the reply's result.
  support::Result<cdp::Json> send_command(const support::Scope& ctx, bool to_tab,
                                          std::string_view method, const cdp::Json& params);

  // Sends a browser-level command without waiting for its reply, which is then dropped. Never
  // blocks, so it may run where a scope ends.
  void send_only(std::string_view method, const cdp::Json& params);
  // send_command() to the session of another target that this client attached to.
  support::Result<cdp::Json> send_to_session(const support::Scope& ctx,
                                             const std::string& session_id, std::string_view method,
                                             const cdp::Json& params);
  // From now until `scope` ends (or the browser detaches the session), the decoded events of
  // `session_id` go to `listener` and its replies to the commands waiting for them. Must return
  // promptly, as a browser listener must.
  void route_session(std::string session_id, support::ScopePtr scope, SessionListener listener);

  // From now until `scope` ends, `listener` receives every decoded browser-level event.
  void add_browser_listener(support::ScopePtr scope, BrowserListener listener);
  // From now until `scope` ends, `listener` receives every decoded event of the tab and every
  // reply to a tab command. Blocks while a delivery is in progress.
  void add_tab_listener(support::ScopePtr scope, TabListener listener);

  // Registers the tab's session for routing, unless `ctx` has ended (its error). Called once,
  // before any command goes to the tab.
  support::Status route_tab(const support::Scope& ctx, std::string session_id);

  // Delivers the tab's next message, waiting for one until `until` ends. False once it has
  // ended and the inbox is empty.
  bool deliver_next(const support::Scope& until);

  // The next event delivery passed on to the tracking, waiting for one until `until` ends.
  support::Result<cdp::Event> next_tracked(const support::Scope& until) {
    return tracking_inbox_.pop(until);
  }

 private:
  template <class Listener>
  struct Registration {
    support::ScopePtr scope;
    Listener listener;
  };
  using ReplySlot = std::shared_ptr<support::Queue<cdp::Message>>;

  using Replies = std::unordered_map<std::int64_t, ReplySlot>;

  support::Result<cdp::Json> send_waiting(const support::Scope& ctx, Replies& waiting,
                                          std::string_view session_id, std::string_view method,
                                          const cdp::Json& params);
  void route_browser_event(cdp::Message&& message);
  void route_reply(const cdp::Message& message, Replies& waiting);
  // Into the tab's inbox, if it names the tab's session.
  bool route_to_tab(cdp::Message& message);
  // A message of another attached session; false when none such is routed.
  bool route_other_session(cdp::Message& message);
  // Ends the routing of another attached session; false when there was none.
  bool forget_session(const std::string& session_id);

  Send send_;
  std::atomic<std::int64_t> next_id_{0};
  std::string session_id_;  // set by route_tab(), before any tab command and any tab message

  std::mutex routing_mu_;
  bool tab_routed_ = false;  // the tab's session is registered for routing
  std::mutex replies_mu_;
  Replies browser_replies_;
  Replies tab_replies_;
  Replies session_replies_;  // of the other attached sessions

  std::mutex browser_listeners_mu_;
  std::vector<Registration<BrowserListener>> browser_listeners_;
  std::mutex sessions_mu_;
  std::unordered_map<std::string, Registration<SessionListener>> sessions_;
  std::mutex tab_listeners_mu_;
  std::vector<Registration<TabListener>> tab_listeners_;

  support::Queue<cdp::Message> tab_inbox_;
  support::Queue<cdp::Event> tracking_inbox_;
};

}  // namespace vorrin::browser
