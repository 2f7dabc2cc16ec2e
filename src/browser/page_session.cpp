/*
 * Connects to the browser, attaches to its first page target, then sends commands and follows the
 * tab's events. The first run() call does the setup through connect() and take_over(); later calls
 * only run their steps. A command waits in send_command() on a reply slot: route() fills
 * browser-level slots straight from the I/O thread, while the tab's replies and events pass
 * through tab_inbox_ to deliver_tab_messages(). That thread queues events for track(), which
 * updates the frame table and the document copy. release() takes all this down in a fixed order.
 */
#include "browser/page_session.h"

#include <fmt/format.h>

#include "cdp/event_names.h"
#include "support/log.h"
#include "support/quote.h"

namespace vorrin::browser {

using cdp::Json;
using support::Error;
using support::fail;
using support::Result;
using support::ScopePtr;
using support::Status;

namespace {

// The commands that enable the tab's domains after the takeover, in order. `params_type` names
// the command's parameter record in "unable to execute %T" errors.
struct EnableCommand {
  std::string_view method;
  std::string_view params_type;
  Json params;  // null: sent without params
};

std::vector<EnableCommand> enable_commands() {
  return {
      {"Log.enable", "LogEnableParams", nullptr},
      {"Network.enable", "NetworkEnableParams", Json::object()},
      {"Inspector.enable", "InspectorEnableParams", nullptr},
      {"Page.enable", "PageEnableParams", nullptr},
      {"DOM.enable", "DOMEnableParams", Json::object()},
      {"CSS.enable", "CSSEnableParams", nullptr},
      {"Target.setDiscoverTargets", "TargetSetDiscoverTargetsParams", {{"discover", true}}},
      {"Target.setAutoAttach",
       "TargetSetAutoAttachParams",
       {{"autoAttach", true}, {"waitForDebuggerOnStart", false}, {"flatten", true}}},
      {"Page.setLifecycleEventsEnabled",
       "PageSetLifecycleEventsEnabledParams",
       {{"enabled", true}}},
  };
}
// A worker tab has no Page, DOM or CSS domain: only the first two are sent to it.
constexpr std::size_t kWorkerEnableCommands = 2;

// "Page.frameNavigated" gives "Page"; a name without a dot comes back whole, because substr()
// takes npos as the rest of the string.
std::string_view domain_of(std::string_view method) { return method.substr(0, method.find('.')); }

// Calls each live listener in registration order; drops those whose scope has ended.
template <class Registrations, class Item>
void deliver(Registrations& registrations, const Item& item) {
  std::erase_if(registrations, [](const auto& r) { return r.scope->done(); });
  for (auto& registration : registrations) {
    // Checked again because a listener called earlier in this loop may have ended the scope of a
    // later one after the erase above.
    if (!registration.scope->done()) registration.listener(item);
  }
}

// Reads a string member of a reply's result; a wrong type fails with the JSON reader's text.
Result<std::string> string_member(const Json& result, const char* name) {
  // An absent or null member counts as an empty string, not as an error, so callers that need a
  // value must test for empty themselves.
  if (!result.is_object() || !result.contains(name) || result[name].is_null()) return "";
  if (!result[name].is_string()) {
    return fail(fmt::format("json: cannot unmarshal {} into string member \"{}\"",
                            result[name].type_name(), name));
  }
  return result[name].get<std::string>();
}

}  // namespace

PageSession::PageSession(Launcher& launcher)
    : launcher_(launcher), scope_(launcher.scope()->make_child()) {}

PageSession::~PageSession() { release(); }

// The connection and both threads hold on to the first call's `ctx`, so later calls reach the
// browser only while that first context lasts.
Status PageSession::run(const ScopePtr& ctx, const std::vector<Step>& steps) {
  if (!started_) {
    // Set before the attempt, so setup is tried once: if connect() fails, started_ is true and
    // taken_over_ false, and the next call fails without launching again.
    started_ = true;
    if (auto connected = connect(ctx); !connected) return connected;
    if (auto taken = take_over(ctx); !taken) return taken;
    taken_over_ = true;
  } else if (!taken_over_) {
    return fail("the browser could not be started");  // an earlier first run failed
  }
  for (const auto& step : steps) {
    if (auto done = step(ctx, *this); !done) return done;
  }
  return {};
}

Status PageSession::connect(const ScopePtr& ctx) {
  auto endpoint = launcher_.launch(ctx, gone_);
  if (!endpoint) return fail(endpoint.error());

  auto connection = cdp::Connection::dial(*endpoint, *ctx, kDialLimit);
  if (!connection) {
    return fail(
        connection.error().wrapped(fmt::format("could not dial {}: ", support::quote(*endpoint))));
  }
  // Stored before the stop callback is made: if the context has already ended, the callback runs
  // inside emplace() and uses connection_ at once.
  connection_ = std::move(*connection);
  // Reading, writing and delivery live as long as the first run's context.
  close_on_run_end_.emplace(ctx->token(), [this] { connection_->close(); });
  connection_->start({
      .on_message = [this](std::string_view text) { return route(text); },
      // A lost connection ends everything that waits on the browser at once, not at the deadline.
      .on_lost = [this] { scope_->cancel(); },
      .on_write_error = [](const std::string& text) { support::log_error(text); },
      .log = launcher_.protocol_log(),
  });
  return {};
}

Status PageSession::take_over(const ScopePtr& ctx) {
  // The first "page" target reported, whatever its address, is the tab to take over.
  auto listening = ctx->make_child();
  // Shared with the listener, which can stay in browser_listeners_ after this function returns,
  // until the next delivery drops it.
  auto target_ids = std::make_shared<support::Queue<std::string>>(1);
  {
    // Registered before discovery is switched on; otherwise the tab could be reported while nobody
    // listens, and the pop below would wait until the context ends.
    std::lock_guard lock(browser_listeners_mu_);
    browser_listeners_.push_back({listening, [listening, target_ids](const cdp::Event& event) {
                                    const auto* info =
                                        std::get_if<cdp::TargetInfoEvent>(&event.record);
                                    if (info && info->target_info.type == "page") {
                                      target_ids->push(info->target_info.target_id);
                                      // Ends the listener's own scope, so deliver() skips it for
                                      // further targets: with pages A and B reported in turn, only
                                      // A is queued.
                                      listening->cancel();
                                    }
                                  }});
  }
  // Covers the early returns too, so that a failed takeover leaves no live listener behind.
  struct EndListening {
    ScopePtr scope;
    ~EndListening() { scope->cancel(); }
  } end_listening{listening};

  if (auto sent = send_command(ctx, false, "Target.setDiscoverTargets", {{"discover", true}});
      !sent) {
    return fail(sent.error());
  }
  auto target_id = target_ids->pop(*ctx);
  if (!target_id) return fail(target_id.error());

  auto attached = send_command(ctx, false, "Target.attachToTarget",
                               {{"targetId", *target_id}, {"flatten", true}});
  if (!attached) return fail(attached.error());
  auto session_id = string_member(*attached, "sessionId");
  if (!session_id) return fail(session_id.error());
  if (target_id->empty()) return fail("empty target ID");
  // An absent sessionId arrives here as an empty string. It must not go further, since an empty
  // session id is how send_command() marks a browser-level command.
  if (session_id->empty()) return fail("empty session ID");

  {
    // route() reads the session id and the flag under this same lock, so it sees both or neither.
    // Tab messages that arrive before this point are dropped.
    std::lock_guard lock(routing_mu_);
    if (ctx->done()) return fail(support::scope_error(*ctx));
    target_id_ = *target_id;
    session_id_ = *session_id;
    tab_routed_ = true;
  }
  {
    std::unique_lock lock(frame_mu_);
    // Gives top_frame_id() a value before any navigation is seen. The id is not entered in
    // frames_, so track_document() does not yet take it for a known frame.
    top_frame_id_ = target_id_;
  }
  // Must run before the first execute() below: a tab reply reaches its slot only through this
  // thread, and without it the call would wait until the context ends.
  delivery_ = std::jthread([this, ctx] { deliver_tab_messages(ctx); });
  tracking_ = std::jthread([this, ctx] { track(ctx); });

  if (auto enabled = execute(ctx, "Runtime.enable"); !enabled) return fail(enabled.error());
  auto self = execute(ctx, "Runtime.evaluate", {{"expression", "self"}});
  if (!self) return fail(self.error());
  if (self->is_object() && self->contains("result")) {
    auto class_name = string_member((*self)["result"], "className");
    if (!class_name) return fail(class_name.error());
    // A dedicated worker's global object has the class name "DedicatedWorkerGlobalScope", which
    // matches; a page's is "Window", which does not. A missing className counts as a page.
    worker_ = class_name->find("WorkerGlobalScope") != std::string::npos;
  }

  auto commands = enable_commands();
  if (worker_) commands.resize(kWorkerEnableCommands);
  for (const auto& command : commands) {
    if (auto done = execute(ctx, command.method, command.params); !done) {
      return fail(done.error().wrapped(fmt::format("unable to execute {}: ", command.params_type)));
    }
  }
  return {};
}

Result<Json> PageSession::execute(const ScopePtr& ctx, std::string_view method,
                                  const Json& params) {
  return send_command(ctx, true, method, params);
}

Result<Json> PageSession::send_command(const ScopePtr& ctx, bool to_tab, std::string_view method,
                                       const Json& params) {
  // Tab and browser commands share one counter. The first id is 1, which leaves 0 to mean "no id"
  // when deliver_tab_messages() tells events from replies.
  const std::int64_t id = ++next_id_;
  auto slot = std::make_shared<support::Queue<cdp::Message>>(1);
  auto& waiting = to_tab ? tab_replies_ : browser_replies_;
  {
    // The slot is registered before sending, because the reply may be routed on another thread
    // before send() even returns.
    std::lock_guard lock(replies_mu_);
    waiting.emplace(id, slot);
  }
  struct Unregister {
    PageSession* session;
    std::unordered_map<std::int64_t, ReplySlot>& waiting;
    std::int64_t id;
    // Runs on every return path. A reply that comes after the wait was given up finds no entry in
    // route_reply() and is dropped.
    ~Unregister() {
      std::lock_guard lock(session->replies_mu_);
      waiting.erase(id);
    }
  } unregister{this, waiting, id};

  // With a context that has already ended, nothing is sent.
  if (ctx->done()) return fail(support::scope_error(*ctx));
  connection_->send(cdp::encode_command(id, method, params, to_tab ? session_id_ : ""));

  auto reply = slot->pop(*ctx);
  if (!reply) return fail(reply.error());
  // A reply with message "No node found" and code -32000 fails as "No node found (-32000)".
  if (reply->error) {
    return fail(fmt::format("{} ({})", reply->error->message, reply->error->code),
                support::ErrorKind::kBrowserReply);
  }
  return std::move(reply->result);
}

// A tab listener must not call this: the delivery thread already holds the mutex while it runs
// listeners, and the mutex is not recursive.
void PageSession::add_tab_listener(ScopePtr scope, TabListener listener) {
  std::lock_guard lock(tab_listeners_mu_);
  tab_listeners_.push_back({std::move(scope), std::move(listener)});
}

// Returns a copy, since the tracking thread may replace the string as soon as the lock is
// released.
std::string PageSession::top_frame_id() const {
  std::shared_lock lock(frame_mu_);
  return top_frame_id_;
}

bool PageSession::route(std::string_view text) {
  auto message = cdp::decode_message(text);
  // Only undecodable text stops the reading; a message that decodes but lacks its id or method is
  // logged below and reading goes on.
  if (!message) return false;
  switch (cdp::classify(*message)) {
    case cdp::MessageClass::kTab: {
      std::lock_guard lock(routing_mu_);
      // Sessions of auto-attached targets (workers, frames in other processes) are not
      // registered: their messages are dropped here.
      if (tab_routed_ && message->session_id == session_id_) tab_inbox_.push(std::move(*message));
      break;
    }
    case cdp::MessageClass::kBrowserEvent:
      route_browser_event(*message);
      break;
    case cdp::MessageClass::kBrowserReply:
      route_reply(*message, false);
      break;
    case cdp::MessageClass::kMalformed:
      support::log_error("ignoring malformed incoming message (missing id or method): " +
                         cdp::describe_message(*message));
      break;
  }
  return true;
}

void PageSession::route_browser_event(const cdp::Message& message) {
  auto event = cdp::decode_event(message.method, message.params);
  if (!event) {
    support::log_error(event.error().text());
    return;
  }
  {
    // Browser listeners run here on the I/O thread with the lock held, so one that waited for a
    // command's reply would block the thread that has to read it.
    std::lock_guard lock(browser_listeners_mu_);
    deliver(browser_listeners_, *event);
  }
  if (const auto* detached = std::get_if<cdp::DetachedFromTarget>(&event->record)) {
    std::lock_guard lock(routing_mu_);
    if (tab_routed_ && detached->session_id == session_id_) {
      // From here on route() drops what still arrives under this session id. A second detach
      // report for the same session takes the branch below.
      tab_routed_ = false;
    } else {
      support::log_error(
          fmt::format("executor for {} doesn't exist", support::quote(detached->session_id)));
    }
  }
}

// Browser replies come from the I/O thread and tab replies from the delivery thread, so both maps
// share replies_mu_ with the senders.
void PageSession::route_reply(const cdp::Message& message, bool from_tab) {
  std::lock_guard lock(replies_mu_);
  auto& waiting = from_tab ? tab_replies_ : browser_replies_;
  if (auto it = waiting.find(message.id); it != waiting.end()) it->second->push(message);
}

void PageSession::deliver_tab_messages(const ScopePtr& run_ctx) {
  for (;;) {
    auto message = tab_inbox_.pop(*run_ctx);
    if (!message) return;
    if (message->id != 0) {
      // The message is moved into the item, so the reply routed below has to be read back out of
      // it.
      const TabItem item(std::move(*message));
      {
        std::lock_guard lock(tab_listeners_mu_);
        deliver(tab_listeners_, item);
      }
      // Only now, so that a caller sees its reply after the listeners saw everything before it.
      route_reply(std::get<cdp::Message>(item), true);
      continue;
    }
    // Events of unknown name are skipped silently; only a known event that fails to decode is
    // logged.
    if (!cdp::is_known_event(message->method)) continue;
    auto event = cdp::decode_event(message->method, message->params);
    if (!event) {
      support::log_error("could not unmarshal event: " + event.error().text());
      continue;
    }
    const TabItem item(std::move(*event));
    {
      std::lock_guard lock(tab_listeners_mu_);
      deliver(tab_listeners_, item);
    }
    const auto& delivered = std::get<cdp::Event>(item);
    const auto domain = domain_of(delivered.method);
    // Queued after the listeners have returned, so a listener may see a navigation before
    // top_frame_id() reflects it.
    if (domain == "Page" || domain == "DOM" || domain == "Runtime") tracking_inbox_.push(delivered);
  }
}

void PageSession::track(const ScopePtr& run_ctx) {
  for (;;) {
    auto event = tracking_inbox_.pop(*run_ctx);
    if (!event) return;
    const auto domain = domain_of(event->method);
    if (domain == "Page") {
      track_frames(*event);
    } else if (domain == "DOM") {
      track_document(run_ctx, *event);
    }
  }
}

void PageSession::track_frames(const cdp::Event& event) {
  if (const auto* navigated = std::get_if<cdp::FrameNavigated>(&event.record)) {
    if (!navigated->has_frame) return;
    std::unique_lock lock(frame_mu_);
    frames_.insert_or_assign(navigated->frame.id, navigated->frame);
    // Only a frame without a parent becomes the top one: if A has no parent and B has parent A,
    // navigating B updates its record and leaves top_frame_id_ at A.
    if (navigated->frame.parent_id.empty()) top_frame_id_ = navigated->frame.id;
  } else if (const auto* frame_event = std::get_if<cdp::FrameIdEvent>(&event.record)) {
    std::unique_lock lock(frame_mu_);
    // These events carry just an id, so they fill a gap but never overwrite the full record a
    // navigation stored.
    if (!frames_.contains(frame_event->frame_id)) {
      cdp::Frame id_only;
      id_only.id = frame_event->frame_id;
      frames_.emplace(frame_event->frame_id, std::move(id_only));
    }
  }
}

void PageSession::track_document(const ScopePtr& run_ctx, const cdp::Event& event) {
  // Other DOM events change the copy in place; DOM.documentUpdated makes it obsolete, so the tree
  // is fetched anew.
  if (event.method != "DOM.documentUpdated") {
    if (document_.apply(event) == DomDocument::Applied::kNotANodeEvent) {
      support::log_error("unhandled node event " + std::string(node_event_type_name(event)));
    }
    return;
  }
  std::string frame_id;
  {
    std::shared_lock lock(frame_mu_);
    // Stays empty until a frame event has entered the top frame's id in frames_; the update is
    // then logged and the old copy kept.
    if (frames_.contains(top_frame_id_)) frame_id = top_frame_id_;
  }
  if (frame_id.empty()) {
    support::log_error("received DOM.documentUpdated when there's no top-level frame");
    return;
  }
  // DOM events that arrive during this wait queue up in tracking_inbox_ and are applied to the new
  // tree after the reset below.
  auto document = execute(run_ctx, "DOM.getDocument", Json::object());
  if (!document) {
    // Cancellation is the normal end of a run and is not logged.
    if (document.error().text() != support::kCanceledText) {
      support::log_error(fmt::format("could not retrieve document root for {}: {}", frame_id,
                                     document.error().text()));
    }
    return;
  }
  document_.reset(document->value("root", Json::object()));
}

void PageSession::release() {
  // Lets the destructor follow an explicit release() without repeating the teardown.
  if (released_) return;
  released_ = true;
  // Comes first because the threads wait under a context inside this scope; joining them before it
  // ends could block.
  scope_->cancel();
  // The first tab has no close work of its own: it goes down with the browser.
  delivery_ = {};
  // Assigning an empty jthread joins the old one. Both are joined while connection_ still exists,
  // since the tracking thread may be sending through it.
  tracking_ = {};
  // Destroying the stop callback waits for a call in progress on another thread, so close() cannot
  // run on a connection destroyed by the next line.
  close_on_run_end_.reset();
  connection_.reset();
  gone_->await();
}

}  // namespace vorrin::browser
