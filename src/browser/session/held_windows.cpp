#include "browser/session/held_windows.h"

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "browser/session/page_session.h"
#include "browser/session/texts.h"
#include "support/log.h"

namespace vorrin::browser {

using cdp::Json;
using support::Result;
using support::ScopePtr;

namespace {

// What Target.attachedToTarget says of the new session.
struct AttachedTarget {
  std::string session_id = {};
  cdp::TargetInfo target = {};  // its id and type; the address is not read here
  bool waiting = false;  // held before its first request until Runtime.runIfWaitingForDebugger
};

AttachedTarget read_attached(const Json& params) {
  AttachedTarget attached{.session_id = cdp::lenient_text(params, "sessionId")};
  if (const Json* info = cdp::lenient_object(params, "targetInfo")) {
    attached.target.target_id = cdp::lenient_text(*info, "targetId");
    attached.target.type = cdp::lenient_text(*info, "type");
  }
  const auto waiting = params.find("waitingForDebugger");
  attached.waiting = waiting != params.end() && waiting->is_boolean() && waiting->get<bool>();
  return attached;
}

}  // namespace

Json request_hold(const std::string& pattern) {
  return {{"patterns", Json::array({{{"urlPattern", pattern}, {"requestStage", "Request"}}})}};
}

std::vector<SetupCommand> window_setup_commands(const std::optional<std::string>& hold_pattern) {
  std::vector<SetupCommand> commands;
  // First: the window's first request may be the one that is to be held.
  if (hold_pattern) commands.push_back({"Fetch.enable", request_hold(*hold_pattern)});
  commands.push_back({"Network.enable", Json::object()});
  commands.push_back({"Page.enable", nullptr});
  return commands;
}

struct HeldWindows::State {
  State(ScopePtr listening, BrowserChannel& browser, std::string tab_target_id)
      : listening(std::move(listening)),
        browser(browser),
        tab_target_id(std::move(tab_target_id)) {}

  // An event of the page `target_id`, to every page listener whose scope goes on.
  void deliver(const std::string& target_id, const cdp::Event& event) {
    std::vector<Registration> live;
    {
      std::lock_guard lock(mu);
      std::erase_if(listeners, [](const auto& r) { return r.scope->done(); });
      live = listeners;
    }
    for (const auto& registration : live) {
      if (!registration.scope->done()) registration.listener(target_id, event);
    }
  }

  // A session the browser attached this client to, still held if it is new: routed here, before
  // the next message is read.
  void attached(const std::shared_ptr<State>& self, const AttachedTarget& target) {
    if (target.session_id.empty()) return;
    bool watched = false;
    {
      std::lock_guard lock(mu);
      watched = target.target.is_page() && target.target.target_id != tab_target_id && admitting &&
                sessions.emplace(target.target.target_id, target.session_id).second;
    }
    if (!watched) {
      browser.route_session(target.session_id, target.target.target_id, listening, nullptr);
      if (target.waiting) resume(self, target);
      browser.post("", "Target.detachFromTarget", {{"sessionId", target.session_id}},
                   [](const Result<Json>&) {});
      return;
    }
    browser.route_session(target.session_id, target.target.target_id, listening,
                          [self, target_id = target.target.target_id](const cdp::Event& event) {
                            self->deliver(target_id, event);
                          });
    set_up(self, target);
  }

  // Posts the window's setup commands, then the command that lets it go, all at once: the browser
  // dispatches a session's commands in order, so the domains are on before the window's first
  // request. Their replies cannot be awaited first: a window in a new process (a link with
  // target=_blank) answers the enables only once it runs.
  void set_up(const std::shared_ptr<State>& self, const AttachedTarget& target) {
    std::optional<std::string> pattern;
    {
      std::lock_guard lock(mu);
      pattern = hold_pattern;
    }
    for (const auto& command : window_setup_commands(pattern)) {
      browser.post(target.session_id, command.method, command.params,
                   [self, target_id = target.target.target_id](const Result<Json>& reply) {
                     if (!reply) self->not_watched(target_id, reply.error());
                   });
    }
    resume(self, target);
  }

  void resume(const std::shared_ptr<State>& self, const AttachedTarget& target) {
    if (!target.waiting) return;
    browser.post(target.session_id, "Runtime.runIfWaitingForDebugger", nullptr,
                 [self, target_id = target.target.target_id](const Result<Json>& reply) {
                   if (!reply) self->not_watched(target_id, reply.error());
                 });
  }

  // A window that went away meanwhile, or a service that has ended, is nothing to report.
  void not_watched(const std::string& target_id, const support::Error& error) {
    if (listening->done() || error.has_code(cdp::kSessionNotFoundCode)) return;
    support::log_error(fmt::format(texts::kWindowNotWatched, target_id, error.text()));
  }

  struct Registration {
    ScopePtr scope;
    PageListener listener;
  };

  const ScopePtr listening;
  BrowserChannel& browser;
  const std::string tab_target_id;

  std::mutex mu;
  std::vector<Registration> listeners;
  std::optional<std::string> hold_pattern;      // of the requests held in every new window
  bool admitting = true;                        // new page windows are watched
  std::map<std::string, std::string> sessions;  // the watched windows' session ids, by target id
};

HeldWindows::HeldWindows(const ScopePtr& ctx, TabChannel& tab, BrowserChannel& browser)
    : listening_(ctx->make_child()),
      tab_(tab),
      browser_(browser),
      tab_target_id_(browser.tab_target_id()),
      state_(std::make_shared<State>(listening_, browser, tab_target_id_)) {
  tab_.add_tab_listener(listening_, [state = state_](const TabItem& item) {
    if (const auto* event = std::get_if<cdp::Event>(&item)) {
      state->deliver(state->tab_target_id, *event);
    }
  });
  browser_.add_browser_listener(listening_, [state = state_](const cdp::Event& event) {
    if (event.method == "Target.attachedToTarget")
      state->attached(state, read_attached(event.params));
  });
}

HeldWindows::HeldWindows(const ScopePtr& ctx, PageSession& session)
    : HeldWindows(ctx, session, session) {}

HeldWindows::~HeldWindows() { listening_->cancel(); }

void HeldWindows::hold_new_windows(const std::optional<std::string>& hold_pattern) {
  {
    std::lock_guard lock(state_->mu);
    state_->hold_pattern = hold_pattern;
  }
  if (auto attaching = browser_.execute_in(
          listening_, "", "Target.setAutoAttach",
          {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
      !attaching && !listening_->done()) {
    support::log_error(fmt::format(texts::kWindowsNotWatched, attaching.error().text()));
  }
}

void HeldWindows::stop_watching_new_windows() {
  std::lock_guard lock(state_->mu);
  state_->admitting = false;
}

void HeldWindows::add_page_listener(ScopePtr scope, PageListener listener) {
  std::lock_guard lock(state_->mu);
  state_->listeners.push_back({std::move(scope), std::move(listener)});
}

void HeldWindows::add_browser_listener(ScopePtr scope, cdp::EventListener listener) {
  browser_.add_browser_listener(std::move(scope), std::move(listener));
}

Result<Json> HeldWindows::execute_on_page(const ScopePtr& ctx, const std::string& target_id,
                                          std::string_view method, const Json& params) {
  if (target_id == tab_target_id_) return tab_.execute(ctx, method, params);
  std::string session_id;
  {
    std::lock_guard lock(state_->mu);
    const auto it = state_->sessions.find(target_id);
    if (it == state_->sessions.end()) {
      return support::fail(fmt::format(texts::kWindowNotHeld, target_id));
    }
    session_id = it->second;
  }
  return browser_.execute_in(ctx, session_id, method, params);
}

Result<Json> HeldWindows::execute_on_browser(const ScopePtr& ctx, std::string_view method,
                                             const Json& params) {
  return browser_.execute_in(ctx, "", method, params);
}

}  // namespace vorrin::browser
