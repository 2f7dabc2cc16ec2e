#pragma once
// The browser's page windows as the session holds them: the first tab, and every new page window
// (a popup, a new tab) that the browser attaches this client to.
//
// Once hold_new_windows() has asked for it (Target.setAutoAttach at the browser level, waiting for
// the debugger), the browser attaches this client to every new target and holds it before its
// first request. A new page window is routed in the same dispatch step that announces it, set up
// while it is held (window_setup_commands()), and only then let go, so that nothing it does
// happens unseen; any other target (a worker, the first tab's second session, a window that came
// after stop_watching_new_windows()) is let go and detached at once. All of that is posted from
// the reading thread without waiting for a reply, so a window that goes away holds up nothing.
//
// One table maps a watched window's target to its session. The watchers subscribe to the events
// of every page (add_page_listener) and send to a page by its target id (execute_on_page),
// whether it is the first tab or another window.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/session/browser_channel.h"
#include "browser/session/tab_channel.h"
#include "cdp/events.h"
#include "cdp/json.h"
#include "support/error.h"
#include "support/scope.h"

namespace vorrin::browser {

class PageSession;

// One command that a new window gets while the browser holds it.
struct SetupCommand {
  std::string_view method;
  cdp::Json params;  // null: sent without params
};

// Fetch.enable's parameters that hold the requests `pattern` matches (a Fetch urlPattern) at their
// request stage: before they are sent.
cdp::Json request_hold(const std::string& pattern);

// What a new page window gets, in order, before it is let go: the hold on the requests that
// `hold_pattern` matches, if given, and the Network and Page domains.
std::vector<SetupCommand> window_setup_commands(
    const std::optional<std::string>& hold_pattern = std::nullopt);

// Receives an event of a page window with the window's target id: the first tab's on the delivery
// thread, another window's on the transport's reading thread. Must return promptly and must
// neither send a command nor register a listener.
using PageListener = std::function<void(const std::string& target_id, const cdp::Event& event)>;

class HeldWindows {
 public:
  // Listens on the tab and the browser, both of which must outlive it, from its creation until its
  // destruction or the end of `ctx`. Sends nothing.
  HeldWindows(const support::ScopePtr& ctx, TabChannel& tab, BrowserChannel& browser);
  HeldWindows(const support::ScopePtr& ctx, PageSession& session);
  ~HeldWindows();
  HeldWindows(const HeldWindows&) = delete;
  HeldWindows& operator=(const HeldWindows&) = delete;

  // Asks the browser to attach to every new target and hold it before its first request, and
  // waits for its answer; a new page window is then set up with window_setup_commands() of
  // `hold_pattern`. The targets there are already (the first tab) are attached to as well, not
  // held. A refusal is a diagnostic: the first tab is still watched.
  void hold_new_windows(const std::optional<std::string>& hold_pattern);
  // Page windows attached from now on are let go and detached, not watched.
  void stop_watching_new_windows();

  // From now until `scope` ends, `listener` receives every decoded event of the first tab and of
  // every watched window.
  void add_page_listener(support::ScopePtr scope, PageListener listener);
  // From now until `scope` ends, `listener` receives every decoded browser-level event.
  void add_browser_listener(support::ScopePtr scope, cdp::EventListener listener);

  // Sends a command to a page, the first tab or a watched window, and waits for its reply under
  // `ctx`. A window that is not watched gets nothing: an error.
  support::Result<cdp::Json> execute_on_page(const support::ScopePtr& ctx,
                                             const std::string& target_id, std::string_view method,
                                             const cdp::Json& params);
  // Sends a browser-level command and waits for its reply under `ctx`.
  support::Result<cdp::Json> execute_on_browser(const support::ScopePtr& ctx,
                                                std::string_view method, const cdp::Json& params);

  // The target id of the tab that was taken over.
  const std::string& tab_target_id() const { return tab_target_id_; }

 private:
  // What the listeners share with the service: a listener may still be inside a delivery when the
  // service goes, so it holds this, never the service.
  struct State;

  const support::ScopePtr listening_;
  TabChannel& tab_;
  BrowserChannel& browser_;
  const std::string tab_target_id_;
  const std::shared_ptr<State> state_;
};

}  // namespace vorrin::browser
