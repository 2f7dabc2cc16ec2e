#include "browser/steps/navigation_listener.h"

#include <fmt/core.h>

#include <type_traits>
#include <utility>

#include "browser/steps/texts.h"

namespace vorrin::browser {

namespace {

constexpr std::string_view kInitLifecycle = "init";
constexpr std::string_view kDocumentType = "Document";

}  // namespace

support::Error page_load_error(std::string_view error_text) {
  return support::Error(fmt::format(texts::kPageLoadError, error_text));
}

NavigationListener::NavigationListener(std::string frame_id) : frame_id_(std::move(frame_id)) {}

bool NavigationListener::deliver(const TabItem& item) {
  if (finished_) return true;
  const auto* event = std::get_if<cdp::Event>(&item);

  if (!loader_id_.empty()) {
    if (event != nullptr) std::visit([this](const auto& record) { follow(record); }, event->record);
    return finished_;
  }

  buffer_.push_back(hold(item));
  if (event != nullptr) std::visit([this](const auto& record) { discover(record); }, event->record);

  if (!loader_id_.empty()) {
    // What was held back can belong to the loader just learned (its document request precedes
    // the frame's "init"), so all of it goes through the load rules in arrival order, to the
    // end even if an item ends the wait part-way.
    for (const Held& held : buffer_) {
      std::visit([this](const auto& record) { follow(record); }, held);
    }
    buffer_.clear();
    buffer_.shrink_to_fit();
  }
  return finished_;
}

NavigationListener::Held NavigationListener::hold(const TabItem& item) {
  const auto* event = std::get_if<cdp::Event>(&item);
  if (event == nullptr) return std::monostate{};
  return std::visit(
      [](const auto& record) -> Held {
        using Record = std::decay_t<decltype(record)>;
        if constexpr (std::is_constructible_v<Held, const Record&>) {
          return record;
        } else {
          return std::monostate{};
        }
      },
      event->record);
}

// The navigation's own document request is the one whose request id is its loader id: the
// browser names a navigation's loader after the request that started it.
void NavigationListener::discover(const cdp::RequestWillBeSent& event) {
  if (event.frame_id == frame_id_ && event.request_id == event.loader_id) {
    loader_id_ = event.loader_id;
  }
}

void NavigationListener::discover(const cdp::LifecycleEvent& event) {
  if (event.frame_id == frame_id_ && event.name == kInitLifecycle) loader_id_ = event.loader_id;
}

// The page session's frame tracking sees this event only after the listeners, so the step
// follows a replaced top-level frame itself. An event without a frame record names no frame.
void NavigationListener::discover(const cdp::FrameNavigated& event) {
  if (event.is_top_level()) frame_id_ = event.frame.id;
}

// A same-document navigation starts no loader, so no loader id will ever come: the navigation
// is complete as soon as it is reported, from whichever frame.
void NavigationListener::discover(const cdp::NavigatedWithinDocument&) { finished_ = true; }

// Each redirect is a further Document request under the same loader; a failure counts only
// against the latest.
void NavigationListener::follow(const cdp::RequestWillBeSent& event) {
  if (event.loader_id == loader_id_ && event.type == kDocumentType) request_id_ = event.request_id;
}

// A failure that is not canceled is followed by the browser's error page, whose load event
// ends the wait; the recorded error then wins over success.
void NavigationListener::follow(const cdp::LoadingFailed& event) {
  if (event.request_id != request_id_) return;
  load_error_ = page_load_error(event.error_text);
  if (event.canceled) finished_ = true;
}

void NavigationListener::follow(const cdp::LifecycleEvent& event) {
  if (event.frame_id == frame_id_ && event.name == kInitLifecycle) init_seen_ = true;
}

// A load event before the frame's "init" belongs to the document being replaced (enabling
// lifecycle events replays about:blank's lifecycle, which has no "init").
void NavigationListener::follow(const cdp::LoadEventFired&) {
  if (init_seen_) finished_ = true;
}

}  // namespace vorrin::browser
