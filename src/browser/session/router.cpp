/*
 * Matches the browser's messages to the commands and sessions they belong to. A command is entered
 * in the pending table under its id and then sent; route(), called for each incoming text,
 * completes other sessions' replies at once but queues the tab's messages, which deliver_next()
 * hands to the tab listeners in order. One mutex guards the session and pending tables together,
 * and reply handlers and session listeners are called after it is let go. Browser and tab
 * listeners run under the mutex of their own list.
 */
#include "browser/session/router.h"

#include <fmt/format.h>

#include "browser/session/tab_tracking.h"
#include "browser/session/texts.h"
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
  // The caller holds the list's mutex. Ended registrations are removed here and nowhere else, so a
  // listener and what it captured can outlive its scope until the next item.
  std::erase_if(registrations, [](const auto& r) { return r.scope->done(); });
  for (auto& registration : registrations) {
    // Checked again because a listener called earlier in this loop may have ended the scope of a
    // later one.
    if (!registration.scope->done()) registration.listener(item);
  }
}

// Carries the same code as the browser's own answer for a missing session, so callers test one
// code whichever side noticed first.
support::Error session_ended(const std::string& session_id) {
  return support::Error(
      fmt::format(texts::kSessionEnded, support::quote(session_id), cdp::kSessionNotFoundCode),
      support::ReplyCode{.code = cdp::kSessionNotFoundCode, .message = {}});
}

Result<Json> outcome_of(const cdp::Message& reply) {
  if (reply.error) {
    return fail(support::Error(
        fmt::format(texts::kReplyError, reply.error->message, reply.error->code),
        support::ReplyCode{.code = reply.error->code, .message = reply.error->message}));
  }
  return reply.result;
}

}  // namespace

// With the browser's entry in the table, send_pending() can check browser-level commands with the
// same lookup as any other session's.
Router::Router(Send send) : send_(std::move(send)) {
  sessions_.emplace("", Session{});  // the browser's own, for as long as the connection
}

Result<Json> Router::send_to_session(const Scope& ctx, const std::string& session_id,
                                     std::string_view method, const Json& params) {
  if (ctx.done()) return fail(support::scope_error(ctx));
  // Shared with the reply handler, which may still run after this call has given up waiting.
  auto slot = std::make_shared<support::Queue<Result<Json>>>(1);
  const auto id = send_pending(session_id, method, params,
                               [slot](Result<Json> outcome) { slot->push(std::move(outcome)); });
  if (!id) return fail(session_ended(session_id));
  auto outcome = slot->pop(ctx);
  if (!outcome) {
    // Left unanswered: a reply that still comes finds no command.
    std::lock_guard lock(table_mu_);
    // Does nothing if complete() or end_session() took the entry first; the outcome then lands in
    // a slot that nobody reads.
    pending_.erase(*id);
    return fail(outcome.error());
  }
  // A session that ended with the scope (the tab gone ends the run) ends as the scope does.
  if (!*outcome && outcome->error().has_code(cdp::kSessionNotFoundCode) && ctx.done()) {
    return fail(support::scope_error(ctx));
  }
  return std::move(*outcome);
}

void Router::send_async(const std::string& session_id, std::string_view method, const Json& params,
                        ReplyListener on_reply) {
  // send_pending() consumes the handler it is given even when it refuses the command, so the
  // listener is shared to be still at hand for the failure. In that case it runs on the caller's
  // thread, before this function returns.
  auto handler = std::make_shared<ReplyListener>(std::move(on_reply));
  if (!send_pending(session_id, method, params,
                    [handler](Result<Json> outcome) { (*handler)(std::move(outcome)); })) {
    (*handler)(fail(session_ended(session_id)));
  }
}

std::optional<std::int64_t> Router::send_pending(const std::string& session_id,
                                                 std::string_view method, const Json& params,
                                                 ReplyListener on_reply) {
  const std::int64_t id = ++next_id_;
  {
    std::lock_guard lock(table_mu_);
    // The check and the entry happen under one lock, as do the removals in end_session(). A
    // command is therefore either refused here or failed there, and none is left waiting on a
    // session that has ended.
    if (!sessions_.contains(session_id)) return std::nullopt;
    pending_.emplace(id, Pending{session_id, std::move(on_reply)});
  }
  // Sent after the entry is made, because the reply may be read on another thread before this call
  // returns.
  send_(cdp::encode_command(id, method, params, session_id));
  return id;
}

// Makes no pending entry, so complete() finds nothing for the reply and drops it.
void Router::send_only(std::string_view method, const Json& params) {
  send_(cdp::encode_command(++next_id_, method, params, ""));
}

// Routing an id again replaces its entry. A null listener drops the session's events but keeps the
// session known: commands can be sent to it, and its detachment is not logged as unrouted.
void Router::route_session(std::string session_id, std::string target_id, ScopePtr scope,
                           cdp::EventListener listener) {
  std::lock_guard lock(table_mu_);
  sessions_.insert_or_assign(std::move(session_id), Session{.target_id = std::move(target_id),
                                                            .scope = std::move(scope),
                                                            .listener = std::move(listener)});
}

// The mutex is held while browser listeners run, so registering waits for a delivery in progress,
// and a browser listener must not register another.
void Router::add_browser_listener(ScopePtr scope, cdp::EventListener listener) {
  std::lock_guard lock(browser_listeners_mu_);
  browser_listeners_.push_back({std::move(scope), std::move(listener)});
}

void Router::add_tab_listener(ScopePtr scope, TabListener listener) {
  std::lock_guard lock(tab_listeners_mu_);
  tab_listeners_.push_back({std::move(scope), std::move(listener)});
}

Status Router::route_tab(const Scope& ctx, std::string session_id, std::string target_id) {
  std::lock_guard lock(table_mu_);
  if (ctx.done()) return fail(support::scope_error(ctx));
  // Copied before the next statement moves the string into the table.
  session_id_ = session_id;
  sessions_.insert_or_assign(std::move(session_id),
                             Session{.target_id = std::move(target_id), .tab = true});
  return {};
}

// Returns false just for text that cannot be decoded. A decoded but malformed message is logged
// and reading goes on.
bool Router::route(std::string_view text) {
  auto message = cdp::decode_message(text);
  if (!message) return false;
  switch (cdp::classify(*message)) {
    case cdp::MessageClass::kTab:
      // Covers the sessions of other windows as well as the tab's; the session table tells them
      // apart. A nonzero id marks a reply, zero an event.
      if (message->id != 0) {
        route_reply(std::move(*message));
      } else {
        route_session_event(std::move(*message));
      }
      break;
    case cdp::MessageClass::kBrowserEvent:
      route_browser_event(std::move(*message));
      break;
    case cdp::MessageClass::kBrowserReply:
      route_reply(std::move(*message));
      break;
    case cdp::MessageClass::kMalformed:
      support::log_error(std::string(texts::kMalformedMessage) + cdp::describe_message(*message));
      break;
  }
  return true;
}

void Router::route_session_event(cdp::Message&& message) {
  cdp::EventListener listener;
  {
    std::lock_guard lock(table_mu_);
    const auto it = sessions_.find(message.session_id);
    // Sessions that this client did not route (the workers and frames in other processes that
    // the tab's own auto-attach reports) are dropped, as are those of a watch that has ended.
    if (it == sessions_.end() || message.session_id.empty()) return;
    if (it->second.tab) {
      tab_inbox_.push(std::move(message));
      return;
    }
    if (it->second.scope && it->second.scope->done()) return;
    // Copied so that it runs without the lock: it may then send commands itself, and the entry may
    // be replaced meanwhile.
    listener = it->second.listener;
  }
  // Unknown or undecodable events of such a session change nothing for the tab: dropped.
  if (!listener || !cdp::is_known_event(message.method)) return;
  if (auto event = cdp::decode_event(message.method, std::move(message.params))) listener(*event);
}

void Router::route_reply(cdp::Message&& message) {
  {
    std::lock_guard lock(table_mu_);
    // The tab's replies keep their place among its events: every tab listener sees a reply, and
    // its caller gets it only after the listeners saw everything before it.
    const auto pending = pending_.find(message.id);
    // The session the command was sent to counts before the one the message names. If command 7
    // went to the tab and its reply names no session, the pending entry still leads it to the
    // tab's inbox. The reference points into the table or the message, so it is used under the
    // lock only.
    const std::string& session_id =
        pending != pending_.end() ? pending->second.session_id : message.session_id;
    const auto session = sessions_.find(session_id);
    if (!session_id.empty() && session != sessions_.end() && session->second.tab) {
      tab_inbox_.push(std::move(message));
      return;
    }
  }
  complete(message);
}

// Takes the entry out before calling its handler, so a handler runs once at most, whether the
// reply or the end of the session comes first.
void Router::complete(const cdp::Message& message) {
  Pending pending;
  {
    std::lock_guard lock(table_mu_);
    const auto it = pending_.find(message.id);
    if (it == pending_.end()) return;
    pending = std::move(it->second);
    pending_.erase(it);
  }
  // Called before the session is ended, so this command gets the browser's own error and the
  // others still pending there get session_ended().
  pending.on_reply(outcome_of(message));
  // The browser's answer for a session that is gone: nothing else sent there will be answered.
  if (message.error && message.error->code == cdp::kSessionNotFoundCode) {
    end_session(pending.session_id);
  }
}

// Removes the session and fails its pending commands: with 4 and 6 sent to it and 5 to another, 4
// and 6 fail and 5 stays. Returns false if the session was not in the table.
bool Router::end_session(const std::string& session_id) {
  std::vector<ReplyListener> ended;
  {
    std::lock_guard lock(table_mu_);
    if (session_id.empty()) return true;  // the browser's own lasts as long as the connection
    if (sessions_.erase(session_id) == 0) return false;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.session_id == session_id) {
        ended.push_back(std::move(it->second.on_reply));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Called without the lock, since a handler may send another command, which takes it.
  for (auto& on_reply : ended) on_reply(fail(session_ended(session_id)));
  return true;
}

void Router::end_sessions_of_target(const std::string& target_id) {
  // Collected first, because end_session() takes the same lock and erases from the map being
  // walked.
  std::vector<std::string> ids;
  {
    std::lock_guard lock(table_mu_);
    for (const auto& [id, session] : sessions_) {
      if (!id.empty() && !target_id.empty() && session.target_id == target_id) ids.push_back(id);
    }
  }
  for (const auto& id : ids) end_session(id);
}

void Router::route_browser_event(cdp::Message&& message) {
  auto event = cdp::decode_event(message.method, std::move(message.params));
  if (!event) {
    support::log_error(event.error().text());
    return;
  }
  {
    std::lock_guard lock(browser_listeners_mu_);
    // Listeners hear of a detachment before its commands fail. If one of them cancels the run's
    // scope, send_to_session() finds the scope done and reports its error instead of the lost
    // session.
    deliver(browser_listeners_, *event);
  }
  if (const auto* detached = std::get_if<cdp::DetachedFromTarget>(&event->record)) {
    if (!end_session(detached->session_id)) {
      support::log_error(
          fmt::format(texts::kUnroutedSessionDetached, support::quote(detached->session_id)));
    }
  } else if (event->method == "Target.targetDestroyed") {
    // Sessions that a detach event has already removed are no longer found, so nothing fails
    // twice.
    end_sessions_of_target(cdp::lenient_text(event->params, "targetId"));
  }
}

// Returns false when `until` ends the wait. Unknown and undecodable events are dropped with true,
// so the caller's loop goes on.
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
    complete(std::get<cdp::Message>(item));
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
  // Queued as a copy after the tab listeners have had the event, so slow tracking does not hold up
  // delivery.
  if (is_tracked(delivered.method)) tracking_inbox_.push(delivered);
  return true;
}

}  // namespace vorrin::browser
