#pragma once
// The tab's tracking: follows the tab's frames, so that the steps can read the current top-level
// frame id, and keeps the document copy current. It is fed, in order, the events that delivery
// passes on (is_tracked below), on a thread of its own: a DOM.documentUpdated makes it send
// DOM.getDocument and wait for the reply while delivery goes on.

#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "browser/session/dom_document.h"
#include "browser/session/router.h"
#include "cdp/events.h"
#include "support/scope.h"

namespace vorrin::browser {

// The events the tracking handles, the tab's Page and DOM events: the only ones delivery passes
// on to it.
inline bool is_tracked(std::string_view method) {
  const auto domain = cdp::domain_of(method);
  return domain == "Page" || domain == "DOM";
}

class TabTracking {
 public:
  // DOM.getDocument goes out through `router`.
  explicit TabTracking(Router& router) : router_(router) {}
  TabTracking(const TabTracking&) = delete;
  TabTracking& operator=(const TabTracking&) = delete;

  // The tab is taken over: its target id is the top-level frame id until a frame says otherwise.
  void start(const std::string& target_id);

  // Handles one event; DOM.getDocument waits for its reply under `run_ctx`.
  void track(const support::Scope& run_ctx, const cdp::Event& event);

  // Read under the shared side of the frame lock; any thread.
  std::string top_frame_id() const;
  // The tracking thread's alone.
  const DomDocument& document() const { return document_; }

 private:
  void track_frames(const cdp::Event& event);
  void track_document(const support::Scope& run_ctx, const cdp::Event& event);

  Router& router_;
  mutable std::shared_mutex frame_mu_;
  std::string top_frame_id_;
  std::map<std::string, cdp::Frame> frames_;
  DomDocument document_;
};

}  // namespace vorrin::browser
