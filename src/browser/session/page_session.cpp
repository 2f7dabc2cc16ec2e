/*
 * Takes over a browser's first tab and runs the connection for as long as its scope lasts. start()
 * connects the transport, finds or creates a page target, attaches to it, routes its session,
 * starts the two threads, asks whether the tab is a worker and then enables its domains; the first
 * step to fail ends the sequence. Commands and events pass through the shared router. Losing the
 * connection cancels the session's scope, which wakes whatever waits under it, and release() then
 * joins the threads before it drops the transport.
 */
#include "browser/session/page_session.h"

#include <fmt/format.h>

#include "browser/session/target_events.h"
#include "browser/session/texts.h"
#include "support/cancel_on_exit.h"
#include "support/log.h"
#include "support/thread_guard.h"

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

// Built anew for each call, so enable_domains() can shorten its own list. The order matters: a
// worker gets the first kWorkerEnableCommands entries by position, so Log and Network must stay in
// front.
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

}  // namespace

PageSession::PageSession(const ScopePtr& parent, std::shared_ptr<cdp::ProtocolLog> log)
    : log_(std::move(log)), scope_(parent->make_child()) {}

// The thread loops run until their scope ends, so the scope must be cancelled before the members'
// own destructors try to join them.
PageSession::~PageSession() { release(); }

// A failed step returns at once and undoes nothing: the transport and any threads already started
// stay up until release().
Status PageSession::start(const ScopePtr& ctx, std::unique_ptr<cdp::Transport> transport,
                          Takeover takeover) {
  takeover_ = std::move(takeover);
  connect(std::move(transport));
  auto target_id = discover_first_page(ctx);
  if (!target_id) return fail(target_id.error());
  auto session_id = attach(ctx, *target_id);
  if (!session_id) return fail(session_id.error());
  // Must come before the first execute(): the tab's replies go into the router's inbox, and the
  // delivery thread is what takes them out. Without it probe_worker() would wait until `ctx`
  // ended.
  if (auto started = start_threads(ctx, *target_id, std::move(*session_id)); !started) {
    return started;
  }
  auto worker = probe_worker(ctx);
  if (!worker) return fail(worker.error());
  return enable_domains(ctx, *worker);
}

// The callbacks use the router and the scope through `this`. The router is declared after the
// transport and so destroyed before it, which is why release() resets the transport explicitly
// while the router still exists.
void PageSession::connect(std::unique_ptr<cdp::Transport> transport) {
  transport_ = std::move(transport);
  transport_->start({
      .on_message = [this](std::string_view text) { return router_.route(text); },
      // A lost connection ends everything that waits on the browser at once, not at the deadline.
      .on_lost = [this] { scope_->cancel(); },
      .on_write_error = [](const std::string& text) { support::log_error(text); },
      .log = log_,
  });
}

// Gets the target id in one of two ways: from the reply to Target.createTarget if the first tab is
// to be created, otherwise from the first page target that discovery reports. With no page
// reported, the wait lasts until `ctx` ends.
Result<std::string> PageSession::discover_first_page(const ScopePtr& ctx) {
  // The first "page" target reported, whatever its address, is the tab to take over.
  auto listening = ctx->make_child();
  // Shared with the listener, because the router keeps an ended registration until its next
  // browser event and this function may have returned by then.
  auto target_ids = std::make_shared<support::Queue<std::string>>(1);
  router_.add_browser_listener(listening, [listening, target_ids](const cdp::Event& event) {
    const auto* info = std::get_if<cdp::TargetInfoEvent>(&event.record);
    if (info && info->target_info.is_page()) {
      target_ids->push(info->target_info.target_id);
      // Ends the listener's own scope, so later page targets are not queued: the first one wins.
      listening->cancel();
    }
  });
  support::CancelOnExit end_listening(listening);

  // Sent after the listener is in place, since the browser may report its targets before it
  // replies to this command.
  if (auto sent =
          router_.send_to_session(*ctx, "", "Target.setDiscoverTargets", {{"discover", true}});
      !sent) {
    return fail(sent.error());
  }
  if (takeover_.create_first_tab) {
    auto created =
        router_.send_to_session(*ctx, "", "Target.createTarget", *takeover_.create_first_tab);
    if (!created) return fail(created.error());
    return cdp::read_reply_string(*created, "targetId");
  }
  return target_ids->pop(*ctx);
}

Result<std::string> PageSession::attach(const ScopePtr& ctx, const std::string& target_id) {
  auto attached = router_.send_to_session(*ctx, "", "Target.attachToTarget",
                                          {{"targetId", target_id}, {"flatten", true}});
  if (!attached) return fail(attached.error());
  auto session_id = cdp::read_reply_string(*attached, "sessionId");
  if (!session_id) return fail(session_id.error());
  // An empty id must not get any further: the router keeps the browser's own session under the
  // empty session id, and routing the tab under it would replace that entry.
  if (target_id.empty()) return fail(std::string(texts::kEmptyTargetId));
  if (session_id->empty()) return fail(std::string(texts::kEmptySessionId));
  return session_id;
}

Status PageSession::start_threads(const ScopePtr& ctx, const std::string& target_id,
                                  std::string session_id) {
  // A tab the person closed while another window stays open ends the run as a closed browser
  // does: nothing will ever come from it again.
  router_.add_browser_listener(ctx, [this, target_id, session_id](const cdp::Event& event) {
    if (ends_tab(event, target_id, session_id)) scope_->cancel();
  });
  // The listener above captured its own copy of `session_id`, so the string can be moved away
  // here.
  if (auto routed = router_.route_tab(*ctx, std::move(session_id), target_id); !routed) {
    return routed;
  }
  // Both are set before the threads exist, so the threads see them without a lock.
  tab_target_id_ = target_id;
  tracking_.start(target_id);
  // A message that cannot be handled ends the connection; a tracking failure is a diagnostic
  // and the tracking goes on with the next event.
  delivery_thread_ = std::jthread(support::guarded(
      [this, ctx] {
        // Blocks inside deliver_next() until a tab message comes, and ends once `ctx` does.
        while (router_.deliver_next(*ctx)) {
        }
      },
      [this](std::string_view) { lose_connection(); }));
  tracking_thread_ = std::jthread(support::guarded(
      [this, ctx] {
        while (auto event = router_.next_tracked(*ctx)) {
          support::run_guarded(
              [&] { tracking_.track(*ctx, *event); },
              [&](std::string_view text) {
                support::log_error(fmt::format(texts::kCouldNotTrack, event->method, text));
              });
        }
      },
      [](std::string_view text) {
        support::log_error(std::string(texts::kTrackingStopped) + std::string(text));
      }));
  return {};
}

// Evaluates `self` in the tab and reads the class name of the result: "DedicatedWorkerGlobalScope"
// contains "WorkerGlobalScope" and gives true, "Window" gives false. A reply without a result
// object counts as no worker, while a class name that cannot be read fails the takeover.
Result<bool> PageSession::probe_worker(const ScopePtr& ctx) {
  if (auto enabled = execute(ctx, "Runtime.enable", nullptr); !enabled)
    return fail(enabled.error());
  auto self = execute(ctx, "Runtime.evaluate", {{"expression", "self"}});
  if (!self) return fail(self.error());
  if (!self->is_object() || !self->contains("result")) return false;
  auto class_name = cdp::read_reply_string((*self)["result"], "className");
  if (!class_name) return fail(class_name.error());
  return class_name->find("WorkerGlobalScope") != std::string::npos;
}

// Sends the commands one by one, each after the reply to the one before, and stops at the first
// refusal. A page gets all nine, or eight if discovery is already on; a worker gets two.
Status PageSession::enable_domains(const ScopePtr& ctx, bool worker) {
  auto commands = enable_commands();
  if (worker) commands.resize(kWorkerEnableCommands);
  if (takeover_.discover_targets_once) {
    std::erase_if(commands, [](const auto& command) {
      return command.method == "Target.setDiscoverTargets";
    });
  }
  for (const auto& command : commands) {
    if (auto done = execute(ctx, command.method, command.params); !done) {
      return fail(done.error().wrapped(fmt::format(texts::kUnableToExecute, command.params_type)));
    }
  }
  return {};
}

// Not to be called from a tab listener: the reply is handed over by the delivery thread, which
// would still be busy running that listener.
Result<Json> PageSession::execute(const ScopePtr& ctx, std::string_view method,
                                  const Json& params) {
  return router_.send_to_tab(*ctx, method, params);
}

void PageSession::add_tab_listener(ScopePtr scope, TabListener listener) {
  router_.add_tab_listener(std::move(scope), std::move(listener));
}

std::string PageSession::top_frame_id() const { return tracking_.top_frame_id(); }

void PageSession::add_browser_listener(ScopePtr scope, cdp::EventListener listener) {
  router_.add_browser_listener(std::move(scope), std::move(listener));
}

void PageSession::route_session(const std::string& session_id, const std::string& target_id,
                                ScopePtr scope, cdp::EventListener listener) {
  router_.route_session(session_id, target_id, std::move(scope), std::move(listener));
}

void PageSession::post(const std::string& session_id, std::string_view method, const Json& params,
                       ReplyListener on_reply) {
  router_.send_async(session_id, method, params, std::move(on_reply));
}

// An empty `session_id` addresses the browser itself. Replies of sessions other than the tab's are
// completed on the reading thread, so a call from that thread would block the reply it waits for.
Result<Json> PageSession::execute_in(const ScopePtr& ctx, const std::string& session_id,
                                     std::string_view method, const Json& params) {
  return router_.send_to_session(*ctx, session_id, method, params);
}

// Runs on the delivery thread, which cannot join itself: it closes and cancels, and leaves the
// joining to release().
void PageSession::lose_connection() {
  transport_->close();
  scope_->cancel();
}

void PageSession::ask_browser_to_close() {
  // Before start() there is no transport, and the router's send function would dereference a null
  // pointer.
  if (transport_) router_.send_only("Browser.close", Json::object());
}

void PageSession::release() {
  if (released_) return;
  released_ = true;
  // Cancelling comes first because assigning an empty jthread joins the old one, which would
  // otherwise wait on a loop that never ends. The transport goes last: until they are joined, the
  // threads may still send through it.
  scope_->cancel();
  // The first tab has no close work of its own: it goes down with the browser.
  delivery_thread_ = {};
  tracking_thread_ = {};
  transport_.reset();
}

namespace internal {
// Returns a reference into the session, without a lock: it is valid for as long as the session
// exists.
const DomDocument& document_copy(const PageSession& session) {
  return session.tracking_.document();
}
}  // namespace internal

}  // namespace vorrin::browser
