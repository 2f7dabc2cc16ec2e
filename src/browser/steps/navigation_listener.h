#pragma once
// The tab listener of the navigate-and-wait step, as a state machine over delivered items: it
// learns which loader the navigation started, follows that loader's document request and the
// top-level frame's "init", and decides when the wait is over. It holds no socket and no scope;
// the step feeds it, ends its scope when `deliver` says so, and reads the outcome afterwards.
//
// Not synchronized: the step holds one lock over each delivery and over its final read, so it
// never decides on values that a delivery (a replay included) is still changing.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "browser/session/tab_item.h"
#include "cdp/events.h"
#include "support/error.h"

namespace vorrin::browser {

// "page load error %s" with the browser's error text as received; the step words the
// Page.navigate reply's errorText the same way.
support::Error page_load_error(std::string_view error_text);

class NavigationListener {
 public:
  // `frame_id` is the page session's current top-level frame id, read when the step starts.
  explicit NavigationListener(std::string frame_id);

  // Applies one delivered item. Returns true once the wait is over, for this item or an earlier
  // one; items delivered after that change nothing.
  bool deliver(const TabItem& item);

  // Only a rule that sets finished ends the wait here; the step's other ends (run context over,
  // step returned) drop the listener instead of telling it.
  bool finished() const { return finished_; }
  // The latest failure of the document request, kept even when the wait goes on after it.
  const std::optional<support::Error>& load_error() const { return load_error_; }

  const std::string& frame_id() const { return frame_id_; }
  const std::string& loader_id() const { return loader_id_; }
  const std::string& request_id() const { return request_id_; }
  bool init_seen() const { return init_seen_; }
  // Items held back while the loader id is unknown.
  std::size_t buffered() const { return buffer_.size(); }

 private:
  // A held-back item keeps only what a load rule reads; anything else is held as monostate, so
  // a large event does not stay copied for the length of the discovery.
  using Held = std::variant<std::monostate, cdp::RequestWillBeSent, cdp::LoadingFailed,
                            cdp::LifecycleEvent, cdp::LoadEventFired>;

  static Held hold(const TabItem& item);

  void discover(const cdp::RequestWillBeSent& event);
  void discover(const cdp::LifecycleEvent& event);
  void discover(const cdp::FrameNavigated& event);
  void discover(const cdp::NavigatedWithinDocument& event);
  template <class Other>
  void discover(const Other&) {}

  void follow(const cdp::RequestWillBeSent& event);
  void follow(const cdp::LoadingFailed& event);
  void follow(const cdp::LifecycleEvent& event);
  void follow(const cdp::LoadEventFired& event);
  template <class Other>
  void follow(const Other&) {}

  std::string frame_id_;
  std::string loader_id_;
  std::string request_id_;
  bool init_seen_ = false;
  bool finished_ = false;
  std::optional<support::Error> load_error_;
  std::vector<Held> buffer_;
};

}  // namespace vorrin::browser
