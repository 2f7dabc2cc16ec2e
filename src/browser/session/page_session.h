#pragma once
// The page session: the one transport to the browser (its WebSocket or its debugging pipe), the
// takeover of its first tab, and what the steps need of that tab: commands and their replies, tab
// listeners, and the id of the tab's current top-level frame.
//
// Threads, per run: the transport's reading thread reads and routes (browser-level messages are
// handled there; the tab's go into an inbox), a delivery thread hands the tab's messages to the
// tab listeners one at a time, and a tracking thread follows frames and keeps the document copy,
// so that it can wait for DOM.getDocument while delivery goes on. The router and the tracking
// are the work; this class owns the transport and the threads.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "browser/session/browser_channel.h"
#include "browser/session/router.h"
#include "browser/session/tab_channel.h"
#include "browser/session/tab_item.h"
#include "browser/session/tab_tracking.h"
#include "cdp/protocol_log.h"
#include "cdp/transport.h"
#include "support/error.h"
#include "support/scope.h"

namespace vorrin::browser {

class PageSession;
namespace internal {
// The tab's document copy, for the suites; read it only once the session is released.
const DomDocument& document_copy(const PageSession& session);
}  // namespace internal

// How the takeover goes beyond the plain run's.
struct Takeover {
  // For a browser started without a window of its own: the first tab is made with
  // Target.createTarget and these parameters.
  std::optional<cdp::Json> create_first_tab = std::nullopt;
  // For a run that watches the browser's other targets: the browser-level discovery of the
  // takeover reports every target already, so the tab is not asked to report them a second time
  // (each target event would come twice).
  bool discover_targets_once = false;
};

class PageSession : public TabChannel, public BrowserChannel {
 public:
  // Creates the page session scope inside `parent` (the launcher's scope); `log` gets the
  // messages of the transport that start() is given. Sends nothing, starts nothing.
  explicit PageSession(const support::ScopePtr& parent,
                       std::shared_ptr<cdp::ProtocolLog> log = nullptr);
  // Releases, if release() was not called.
  ~PageSession() override;
  PageSession(const PageSession&) = delete;
  PageSession& operator=(const PageSession&) = delete;

  const support::ScopePtr& scope() const { return scope_; }

  // Starts reading `transport` (opened to the browser, nothing read yet) and takes over the first
  // tab under `ctx`, as `takeover` says; from then on the session is the tab channel the steps
  // use. Called at most once. `ctx` must lie inside scope(): the delivery and tracking threads
  // started here run until `ctx` ends, and release() ends it by cancelling scope() before it joins
  // them. A lost connection cancels scope().
  support::Status start(const support::ScopePtr& ctx, std::unique_ptr<cdp::Transport> transport,
                        Takeover takeover = {});

  // Sends Browser.close without waiting for anything (dropped on a channel that is lost or was
  // never opened): a browser that keeps its profile then writes it to disk and exits.
  void ask_browser_to_close();

  // Cancels the page session scope (and with it `ctx`), stops the threads and closes the
  // transport. Sends nothing. A browser that was asked to close over the transport must have
  // exited first.
  void release();

  // The tab channel the steps get.
  support::Result<cdp::Json> execute(const support::ScopePtr& ctx, std::string_view method,
                                     const cdp::Json& params) override;
  void add_tab_listener(support::ScopePtr scope, TabListener listener) override;
  std::string top_frame_id() const override;

  // The browser channel a watcher of the whole browser gets.
  void add_browser_listener(support::ScopePtr scope, cdp::EventListener listener) override;
  void route_session(const std::string& session_id, const std::string& target_id,
                     support::ScopePtr scope, cdp::EventListener listener) override;
  void post(const std::string& session_id, std::string_view method, const cdp::Json& params,
            ReplyListener on_reply) override;
  support::Result<cdp::Json> execute_in(const support::ScopePtr& ctx, const std::string& session_id,
                                        std::string_view method, const cdp::Json& params) override;
  std::string tab_target_id() const override { return tab_target_id_; }

 private:
  friend const DomDocument& internal::document_copy(const PageSession& session);

  void connect(std::unique_ptr<cdp::Transport> transport);
  // The takeover, step by step; each under the `ctx` that start() got.
  support::Result<std::string> discover_first_page(const support::ScopePtr& ctx);
  support::Result<std::string> attach(const support::ScopePtr& ctx, const std::string& target_id);
  support::Status start_threads(const support::ScopePtr& ctx, const std::string& target_id,
                                std::string session_id);
  // True for a tab whose global scope is a worker's.
  support::Result<bool> probe_worker(const support::ScopePtr& ctx);
  support::Status enable_domains(const support::ScopePtr& ctx, bool worker);
  // A message that could not be handled ends the connection as one that cannot be decoded does.
  void lose_connection();

  std::shared_ptr<cdp::ProtocolLog> log_;
  support::ScopePtr scope_;
  bool released_ = false;
  Takeover takeover_;
  std::string tab_target_id_;

  std::unique_ptr<cdp::Transport> transport_;
  Router router_{[this](std::string text) { transport_->send(std::move(text)); }};
  TabTracking tracking_{router_};

  std::jthread delivery_thread_;
  std::jthread tracking_thread_;
};

}  // namespace vorrin::browser
