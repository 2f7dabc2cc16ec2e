/*
 * Pairs commands with their replies and passes each incoming message to the tab, another session
 * or the browser-level listeners. route() handles browser-level and other-session messages on the
 * spot but only queues the tab's; deliver_next() takes those one at a time. send_waiting()
 * registers a slot in one of three reply maps and blocks until route_reply() fills it or the
 * context ends. A tab command therefore needs route_tab() to have been called and another thread
 * to keep calling deliver_next() while it waits.
 */
#include "browser/router.h"

#include <fmt/format.h>

#include "browser/tab_tracking.h"
#include "browser/texts.h"
#include "cdp/event_names.h"
#include "support/log.h"
#include "support/quote.h"

namespace vorrin::browser {

using cdp::Json;
using support::fail;
using support::Result;
using support::Scope;
using support::ScopePtr;
using support::Status;

namespace {

// Calls each live listener in registration order; drops those whose scope has ended.
template <class Registrations, class Item>
void deliver(Registrations& registrations, const Item& item) {
  std::erase_if(registrations, [](const auto& r) { return r.scope->done(); });
  // Callers hold the list's mutex during this loop, so a listener must not register another
  // listener on the same list.
  for (auto& registration : registrations) {
    if (!registration.scope->done()) registration.listener(item);
  }
}

}  // namespace

Result<Json> Router::send_command(const Scope& ctx, bool to_tab, std::string_view method,
                                  const Json& params) {
  // The map chosen here must be the one searched when the reply arrives: deliver_next() looks in
  // tab_replies_, route() in browser_replies_.
  return to_tab ? send_waiting(ctx, tab_replies_, session_id_, method, params)
                : send_waiting(ctx, browser_replies_, "", method, params);
}

Result<Json> Router::send_to_session(const Scope& ctx, const std::string& session_id,
                                     std::string_view method, const Json& params) {
  if (session_id.empty()) return send_command(ctx, false, method, params);  // the browser's own
  // The session must be registered through route_session() with a live scope, or its reply is
  // dropped and the wait lasts until `ctx` ends. The tab's own session does not belong here: its
  // replies are looked up in tab_replies_.
  return send_waiting(ctx, session_replies_, session_id, method, params);
}

Result<Json> Router::send_waiting(const Scope& ctx, Replies& waiting, std::string_view session_id,
                                  std::string_view method, const Json& params) {
  const std::int64_t id = ++next_id_;
  auto slot = std::make_shared<support::Queue<cdp::Message>>(1);
  {
    // Registered before sending, so that a reply routed at once by another thread finds its slot.
    std::lock_guard lock(replies_mu_);
    waiting.emplace(id, slot);
  }
  struct Unregister {
    Router* router;
    Replies& waiting;
    std::int64_t id;
    // Removes the slot however the wait ends; route_reply() ignores a reply that comes later.
    ~Unregister() {
      std::lock_guard lock(router->replies_mu_);
      waiting.erase(id);
    }
  } unregister{this, waiting, id};

  if (ctx.done()) return fail(support::scope_error(ctx));
  send_(cdp::encode_command(id, method, params, session_id));

  auto reply = slot->pop(ctx);
  if (!reply) return fail(reply.error());
  if (reply->error) {
    return fail(fmt::format(texts::kReplyError, reply->error->message, reply->error->code));
  }
  return std::move(reply->result);
}

void Router::send_only(std::string_view method, const Json& params) {
  // Takes a fresh id but registers no slot, so the reply, even an error, matches no waiter and is
  // discarded.
  send_(cdp::encode_command(++next_id_, method, params, ""));
}

void Router::route_session(std::string session_id, ScopePtr scope, SessionListener listener) {
  std::lock_guard lock(sessions_mu_);
  // Registering the same session again replaces both its scope and its listener.
  sessions_.insert_or_assign(std::move(session_id),
                             Registration<SessionListener>{std::move(scope), std::move(listener)});
}

bool Router::route_to_tab(cdp::Message& message) {
  std::lock_guard lock(routing_mu_);
  // The message is left untouched on refusal, because route() then offers it to
  // route_other_session().
  if (!tab_routed_ || message.session_id != session_id_) return false;
  tab_inbox_.push(std::move(message));
  return true;
}

// The result tells route_browser_event() whether the session was known, which decides whether a
// detach is logged.
bool Router::forget_session(const std::string& session_id) {
  std::lock_guard lock(sessions_mu_);
  return sessions_.erase(session_id) != 0;
}

bool Router::route_other_session(cdp::Message& message) {
  SessionListener listener;
  {
    std::lock_guard lock(sessions_mu_);
    const auto it = sessions_.find(message.session_id);
    if (it == sessions_.end()) return false;
    // An ended registration is removed when its next message arrives. That message, reply or
    // event, is dropped but counts as handled.
    if (it->second.scope->done()) {
      sessions_.erase(it);
      return true;
    }
    // Copied so that it runs without the lock and may itself call route_session() or
    // forget_session(). It can therefore still be running when another thread's forget_session()
    // returns.
    listener = it->second.listener;
  }
  if (message.id != 0) {
    route_reply(message, session_replies_);
    return true;
  }
  // Unknown or undecodable events of such a session change nothing for the tab: dropped.
  if (!cdp::is_known_event(message.method)) return true;
  if (auto event = cdp::decode_event(message.method, std::move(message.params))) listener(*event);
  return true;
}

void Router::add_browser_listener(ScopePtr scope, BrowserListener listener) {
  std::lock_guard lock(browser_listeners_mu_);
  browser_listeners_.push_back({std::move(scope), std::move(listener)});
}

void Router::add_tab_listener(ScopePtr scope, TabListener listener) {
  std::lock_guard lock(tab_listeners_mu_);
  tab_listeners_.push_back({std::move(scope), std::move(listener)});
}

Status Router::route_tab(const Scope& ctx, std::string session_id) {
  std::lock_guard lock(routing_mu_);
  // Checked under the lock before anything changes, so an ended context leaves the current routing
  // as it was.
  if (ctx.done()) return fail(support::scope_error(ctx));
  session_id_ = std::move(session_id);
  tab_routed_ = true;
  return {};
}

bool Router::route(std::string_view text) {
  auto message = cdp::decode_message(text);
  // False is kept for text that cannot be decoded; malformed messages and undecodable events are
  // logged or dropped, and the result is still true.
  if (!message) return false;
  switch (cdp::classify(*message)) {
    case cdp::MessageClass::kTab:
      // Sessions of auto-attached targets (workers, frames in other processes) are routed
      // nowhere: their messages are dropped.
      if (!route_to_tab(*message)) route_other_session(*message);
      break;
    case cdp::MessageClass::kBrowserEvent:
      route_browser_event(std::move(*message));
      break;
    case cdp::MessageClass::kBrowserReply:
      route_reply(*message, browser_replies_);
      break;
    case cdp::MessageClass::kMalformed:
      support::log_error(std::string(texts::kMalformedMessage) + cdp::describe_message(*message));
      break;
  }
  return true;
}

void Router::route_browser_event(cdp::Message&& message) {
  auto event = cdp::decode_event(message.method, std::move(message.params));
  if (!event) {
    support::log_error(event.error().text());
    return;
  }
  {
    std::lock_guard lock(browser_listeners_mu_);
    deliver(browser_listeners_, *event);
  }
  if (const auto* detached = std::get_if<cdp::DetachedFromTarget>(&event->record)) {
    // Taken after the listeners have run, so they see the detach while the tab is still routed.
    // forget_session() locks sessions_mu_ inside this lock; code needing both must keep that
    // order.
    std::lock_guard lock(routing_mu_);
    if (tab_routed_ && detached->session_id == session_id_) {
      tab_routed_ = false;
    } else if (!forget_session(detached->session_id)) {
      support::log_error(fmt::format(texts::kNoExecutor, support::quote(detached->session_id)));
    }
  }
}

void Router::route_reply(const cdp::Message& message, Replies& waiting) {
  std::lock_guard lock(replies_mu_);
  // The entry stays in the map; the waiting sender removes it. An id without an entry is ignored.
  if (auto it = waiting.find(message.id); it != waiting.end()) it->second->push(message);
}

// True means one message was consumed, even if it was skipped as unknown or undecodable. False
// means the wait ended without one, so a caller can loop on the result.
bool Router::deliver_next(const Scope& until) {
  auto message = tab_inbox_.pop(until);
  if (!message) return false;
  if (message->id != 0) {
    const TabItem item(std::move(*message));
    {
      std::lock_guard lock(tab_listeners_mu_);
      deliver(tab_listeners_, item);
    }
    // Only now, so that a caller sees its reply after the listeners saw everything before it.
    route_reply(std::get<cdp::Message>(item), tab_replies_);
    return true;
  }
  if (!cdp::is_known_event(message->method)) return true;
  auto event = cdp::decode_event(message->method, std::move(message->params));
  if (!event) {
    support::log_error(std::string(texts::kEventUndecodable) + event.error().text());
    return true;
  }
  const TabItem item(std::move(*event));
  {
    std::lock_guard lock(tab_listeners_mu_);
    deliver(tab_listeners_, item);
  }
  const auto& delivered = std::get<cdp::Event>(item);
  // Tracked events are queued only after the listeners have seen them, and `item` is const, so the
  // queue gets a copy.
  if (is_tracked(delivered.method)) tracking_inbox_.push(delivered);
  return true;
}

}  // namespace vorrin::browser
