/*
 * Turns Page events into a frame table and a current top-level id, and DOM events into edits or a
 * full reload of the document copy. The table and id share the frame lock, since other threads
 * read the id; the copy has no lock, so track() must stay on one thread. A reload works only once
 * a Page event has put the top-level frame in the table.
 */
#include "browser/session/tab_tracking.h"

#include <fmt/format.h>

#include <mutex>

#include "browser/session/texts.h"
#include "support/log.h"

namespace vorrin::browser {

using cdp::Json;
using support::Scope;

void TabTracking::start(const std::string& target_id) {
  std::unique_lock lock(frame_mu_);
  top_frame_id_ = target_id;
}

std::string TabTracking::top_frame_id() const {
  std::shared_lock lock(frame_mu_);
  return top_frame_id_;
}

void TabTracking::track(const Scope& run_ctx, const cdp::Event& event) {
  const auto domain = cdp::domain_of(event.method);
  if (domain == "Page") {
    track_frames(event);
  } else if (domain == "DOM") {
    track_document(run_ctx, event);
  }
}

void TabTracking::track_frames(const cdp::Event& event) {
  if (const auto* navigated = std::get_if<cdp::FrameNavigated>(&event.record)) {
    if (!navigated->has_frame) return;
    std::unique_lock lock(frame_mu_);
    frames_.insert_or_assign(navigated->frame.id, navigated->frame);
    if (navigated->is_top_level()) top_frame_id_ = navigated->frame.id;
  } else if (const auto* frame_event = std::get_if<cdp::FrameIdEvent>(&event.record)) {
    // An event that carries just an id must not replace the fuller record of an earlier
    // navigation, so it adds an entry only for an unknown frame.
    std::unique_lock lock(frame_mu_);
    if (!frames_.contains(frame_event->frame_id)) {
      cdp::Frame id_only;
      id_only.id = frame_event->frame_id;
      frames_.emplace(frame_event->frame_id, std::move(id_only));
    }
  }
}

void TabTracking::track_document(const Scope& run_ctx, const cdp::Event& event) {
  if (event.method != "DOM.documentUpdated") {
    if (document_.apply(event) == DomDocument::Applied::kNotANodeEvent) {
      support::log_error(std::string(texts::kUnhandledNodeEvent) +
                         std::string(node_event_type_name(event)));
    }
    return;
  }
  std::string frame_id;
  {
    // The id is copied out so that no lock is held while the command below waits. start() sets the
    // id without a table entry, so an update arriving before that frame's first Page event leaves
    // the copy empty.
    std::shared_lock lock(frame_mu_);
    if (frames_.contains(top_frame_id_)) frame_id = top_frame_id_;
  }
  if (frame_id.empty()) {
    support::log_error(std::string(texts::kNoTopLevelFrame));
    return;
  }
  auto failed = [&frame_id](std::string_view text) {
    support::log_error(fmt::format(texts::kNoDocumentRoot, frame_id, text));
  };
  auto document = router_.send_to_tab(run_ctx, "DOM.getDocument", Json::object());
  if (!document) {
    // Cancelled: the run or the connection has ended, which is no failure of the tracking.
    if (document.error().kind() != support::ErrorKind::kCanceled) failed(document.error().text());
    return;
  }
  // The reply record is an object with an optional root node; a browser that sends anything else
  // gets the reader's text, as a result that does not decode would anywhere else.
  if (!document->is_object()) {
    failed(fmt::format(cdp::texts::kRecordNotObject, "result", document->type_name()));
    return;
  }
  auto root = cdp::read_object_member(*document, "root");
  if (!root) {
    failed(root.error().text());
    return;
  }
  // A reply without a root empties the document copy, while the failures above return early and
  // keep the old one.
  if (*root) {
    document_.reset(**root);
  } else {
    document_.clear();
  }
}

}  // namespace vorrin::browser
