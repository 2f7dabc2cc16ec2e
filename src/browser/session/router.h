#pragma once
// The reading side of the page session without its socket: it is fed each incoming message's
// text, hands out commands through a send function, and routes what comes back.
//
// One table of sessions, the browser's own being "": the tab's session, whose messages go into
// the tab inbox (from which delivery hands them to the tab listeners one at a time and passes
// the events the tracking handles, is_tracked in tab_tracking.h, on to the tracking inbox), and
// the sessions of other targets, whose events go to a listener of their own on the reading
// thread. One table of pending commands, by id: a reply finds its command by its id alone,
// whether or not it names a session (the browser answers a command to a session that is gone
// without one). When a session ends (Target.detachedFromTarget, Target.targetDestroyed of its
// target, a reply with the protocol's "session not found" code) each of its pending commands
// ends at once with an error of that code.
//
// Which thread calls what: route() the transport's reading thread; deliver_next() the delivery
// thread; next_tracked() the tracking thread; the sends and the registrations any thread. None of
// them starts a thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "browser/session/browser_channel.h"
#include "browser/session/tab_item.h"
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

  explicit Router(Send send);
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Routes one incoming message. False: it could not be decoded, which ends the reading.
  bool route(std::string_view text);

  // Sends a command to a session of the table ("" the browser) and waits for its reply under
  // `ctx`. An error reply fails with "MESSAGE (CODE)" and keeps the code. On success the reply's
  // result.
  support::Result<cdp::Json> send_to_session(const support::Scope& ctx,
                                             const std::string& session_id, std::string_view method,
                                             const cdp::Json& params);
  // The same to the tab's session.
  support::Result<cdp::Json> send_to_tab(const support::Scope& ctx, std::string_view method,
                                         const cdp::Json& params) {
    return send_to_session(ctx, session_id_, method, params);
  }
  // Sends a command without waiting: `on_reply` gets its outcome. Never blocks, so it may run in
  // a listener.
  void send_async(const std::string& session_id, std::string_view method, const cdp::Json& params,
                  ReplyListener on_reply);
  // Sends a browser-level command without waiting for its reply, which is then dropped. Never
  // blocks, so it may run where a scope ends.
  void send_only(std::string_view method, const cdp::Json& params);

  // From now until `scope` ends (or the session ends), the decoded events of `session_id` (a
  // session of `target_id`) go to `listener` (none: dropped) and its replies to the commands
  // waiting for them. Never blocks, so it may run in a browser listener: called there for a
  // Target.attachedToTarget, the session is routed before any message of it is read.
  void route_session(std::string session_id, std::string target_id, support::ScopePtr scope,
                     cdp::EventListener listener);

  // From now until `scope` ends, `listener` receives every decoded browser-level event.
  void add_browser_listener(support::ScopePtr scope, cdp::EventListener listener);
  // From now until `scope` ends, `listener` receives every decoded event of the tab and every
  // reply to a tab command. Blocks while a delivery is in progress.
  void add_tab_listener(support::ScopePtr scope, TabListener listener);

  // Registers the tab's session (of `target_id`) for routing, unless `ctx` has ended (its
  // error). Called once, before any command goes to the tab.
  support::Status route_tab(const support::Scope& ctx, std::string session_id,
                            std::string target_id = {});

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
  struct Session {
    std::string target_id = {};
    support::ScopePtr scope = {};      // null: as long as the connection
    cdp::EventListener listener = {};  // null: its events are dropped (the tab's go to its inbox)
    bool tab = false;
  };
  struct Pending {
    std::string session_id;
    ReplyListener on_reply;
  };

  // Registers the command and sends it: its id; nothing (nothing sent) when its session has gone.
  std::optional<std::int64_t> send_pending(const std::string& session_id, std::string_view method,
                                           const cdp::Json& params, ReplyListener on_reply);
  void route_browser_event(cdp::Message&& message);
  void route_session_event(cdp::Message&& message);
  void route_reply(cdp::Message&& message);
  // Hands a reply to its command, if one waits for it; then applies the gone-session rule.
  void complete(const cdp::Message& message);
  // Removes the session from the table (unless it is the browser's) and ends its pending
  // commands; false when there was no such session.
  bool end_session(const std::string& session_id);
  void end_sessions_of_target(const std::string& target_id);

  Send send_;
  std::atomic<std::int64_t> next_id_{0};
  std::string session_id_;  // set by route_tab(), before any tab command and any tab message

  std::mutex table_mu_;  // over sessions_ and pending_; never held while sending or calling out
  std::unordered_map<std::string, Session> sessions_;
  std::unordered_map<std::int64_t, Pending> pending_;

  std::mutex browser_listeners_mu_;
  std::vector<Registration<cdp::EventListener>> browser_listeners_;
  std::mutex tab_listeners_mu_;
  std::vector<Registration<TabListener>> tab_listeners_;

  support::Queue<cdp::Message> tab_inbox_;
  support::Queue<cdp::Event> tracking_inbox_;
};

}  // namespace vorrin::browser
