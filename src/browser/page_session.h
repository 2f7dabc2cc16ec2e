#pragma once
// The page session: the one WebSocket connection to the browser, the takeover of its first tab,
// and what the steps need of that tab: commands and their replies, tab listeners, and the id of
// the tab's current top-level frame.
//
// Threads, per run: the connection's I/O thread reads and routes (browser-level messages are
// handled there; the tab's go into an inbox), a delivery thread hands the tab's messages to the
// tab listeners one at a time, and a tracking thread follows frames and keeps the document copy,
// so that it can wait for DOM.getDocument while delivery goes on.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "browser/dom_document.h"
#include "browser/launcher.h"
#include "browser/tab_item.h"
#include "cdp/connection.h"
#include "cdp/events.h"
#include "cdp/message.h"
#include "support/error.h"
#include "support/queue.h"
#include "support/scope.h"

namespace vorrin::browser {

class PageSession;

// A browser step: runs under a context that lies inside the page session scope.
using Step = std::function<support::Status(const support::ScopePtr& ctx, PageSession& session)>;

inline constexpr std::chrono::seconds kDialLimit{10};

class PageSession {
 public:
  // Creates the page session scope inside the launcher's scope. Sends nothing, starts nothing.
  explicit PageSession(Launcher& launcher);
  // Releases, if release() was not called.
  ~PageSession();
  PageSession(const PageSession&) = delete;
  PageSession& operator=(const PageSession&) = delete;

  const support::ScopePtr& scope() const { return scope_; }

  // The first call starts the browser under `ctx`, connects and takes over the first tab; every
  // call then runs `steps` in order with `ctx` and returns the first error.
  support::Status run(const support::ScopePtr& ctx, const std::vector<Step>& steps);

  // Cancels the page session scope and returns once the browser process has exited and its
  // profile's removal was attempted (at once if no browser was started). Sends nothing.
  void release();

  // Sends a command to the tab and waits for its reply under `ctx`. `params` null: no params
  // member. An error reply fails with "MESSAGE (CODE)". On success the reply's result.
  support::Result<cdp::Json> execute(const support::ScopePtr& ctx, std::string_view method,
                                     const cdp::Json& params = nullptr);

  // From now until `scope` ends, `listener` receives every decoded event of the tab and every
  // reply to a tab command. Blocks while a delivery is in progress.
  void add_tab_listener(support::ScopePtr scope, TabListener listener);

  // The tab's current top-level frame id.
  std::string top_frame_id() const;

  bool is_worker() const { return worker_; }

 private:
  using BrowserListener = std::function<void(const cdp::Event&)>;
  template <class Listener>
  struct Registration {
    support::ScopePtr scope;
    Listener listener;
  };
  using ReplySlot = std::shared_ptr<support::Queue<cdp::Message>>;

  support::Status connect(const support::ScopePtr& ctx);
  support::Status take_over(const support::ScopePtr& ctx);
  support::Result<cdp::Json> send_command(const support::ScopePtr& ctx, bool to_tab,
                                          std::string_view method, const cdp::Json& params);

  // Runs on the I/O thread. False ends the reading: the message could not be decoded.
  bool route(std::string_view text);
  void route_browser_event(const cdp::Message& message);
  void route_reply(const cdp::Message& message, bool from_tab);
  void deliver_tab_messages(const support::ScopePtr& run_ctx);
  void track(const support::ScopePtr& run_ctx);
  void track_frames(const cdp::Event& event);
  void track_document(const support::ScopePtr& run_ctx, const cdp::Event& event);

  Launcher& launcher_;
  support::ScopePtr scope_;
  std::shared_ptr<BrowserGoneSignal> gone_ = std::make_shared<BrowserGoneSignal>();
  bool started_ = false;
  bool taken_over_ = false;
  bool released_ = false;

  std::atomic<std::int64_t> next_id_{0};
  std::string target_id_;
  std::string session_id_;
  std::atomic<bool> worker_{false};

  std::mutex routing_mu_;
  bool tab_routed_ = false;  // the tab's session is registered for routing
  std::mutex replies_mu_;
  std::unordered_map<std::int64_t, ReplySlot> browser_replies_;
  std::unordered_map<std::int64_t, ReplySlot> tab_replies_;

  std::mutex browser_listeners_mu_;
  std::vector<Registration<BrowserListener>> browser_listeners_;
  std::mutex tab_listeners_mu_;
  std::vector<Registration<TabListener>> tab_listeners_;

  mutable std::shared_mutex frame_mu_;
  std::string top_frame_id_;
  std::map<std::string, cdp::Frame> frames_;
  DomDocument document_;  // the tracking thread's alone

  support::Queue<cdp::Message> tab_inbox_;
  support::Queue<cdp::Event> tracking_inbox_;

  std::unique_ptr<cdp::Connection> connection_;
  std::optional<std::stop_callback<std::function<void()>>> close_on_run_end_;
  std::jthread delivery_;
  std::jthread tracking_;
};

}  // namespace vorrin::browser
