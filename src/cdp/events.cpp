/*
 * Turns a method name and its params JSON into a typed event. Decoding first checks the name
 * against the known-event table, then normalises params to an object, then picks a record type by
 * name and fills it through the member readers. The first failure at any stage becomes the result,
 * so a caller gets a complete event or an error. No state is kept between calls.
 */
#include "cdp/events.h"

#include <fmt/format.h>

#include <utility>

#include "cdp/event_names.h"
#include "cdp/texts.h"
#include "support/quote.h"

namespace vorrin::cdp {

namespace {

using support::Status;

// Reads the listed members in order and stops at the first failure.
template <class... Fields>
Status read_all(const Json& object, std::pair<std::string_view, Fields&>... members) {
  // A default Status counts as success, so an empty list succeeds. The && fold skips the remaining
  // reads after a failure, which leaves that error in status and the later outputs untouched.
  Status status;
  (void)((status = read_member(object, members.first, members.second)) && ...);
  return status;
}

// The type of out selects the read_member overload, text or bool here. The pair holds a reference,
// so the record must outlive the read.
template <class T>
std::pair<std::string_view, T&> field(std::string_view key, T& out) {
  return {key, out};
}

support::Result<TargetInfoEvent> decode_target_info(const Json& params) {
  TargetInfoEvent event;
  const auto info = read_object_member(params, "targetInfo");
  if (!info) return support::fail(info.error());
  // A null pointer means the member is absent or JSON null; the event then succeeds with empty
  // texts.
  if (*info != nullptr) {
    TargetInfo& t = event.target_info;
    const Status read = read_all(**info, field("targetId", t.target_id), field("type", t.type),
                                 field("url", t.url));
    if (!read) return support::fail(read.error());
  }
  return event;
}

support::Result<FrameNavigated> decode_frame_navigated(const Json& params) {
  FrameNavigated event;
  const auto frame = read_object_member(params, "frame");
  if (!frame) return support::fail(frame.error());
  if (*frame == nullptr) return event;
  Frame& f = event.frame;
  const Status read = read_all(**frame, field("id", f.id), field("parentId", f.parent_id),
                               field("loaderId", f.loader_id), field("url", f.url),
                               field("unreachableUrl", f.unreachable_url));
  if (!read) return support::fail(read.error());
  // Set only once the frame has been read. With {"frame":{"id":"A"}} parent_id stays empty and
  // is_top_level() is true; with {} it is false, although parent_id is empty there too.
  event.has_frame = true;
  return event;
}

// Fills a record whose members are all plain fields of the params object.
template <class Record, class... Fields>
support::Result<EventRecord> plain(Record& record, const Json& params,
                                   std::pair<std::string_view, Fields&>... members) {
  const Status read = read_all(params, members...);
  if (!read) return support::fail(read.error());
  // The members refer into record, so it may be moved from only after the reads.
  return EventRecord(std::move(record));
}

support::Result<EventRecord> decode_record(std::string_view method, const Json& params) {
  if (method == "Target.targetCreated" || method == "Target.targetInfoChanged") {
    auto event = decode_target_info(params);
    if (!event) return support::fail(event.error());
    return EventRecord(std::move(*event));
  }
  if (method == "Page.frameNavigated") {
    auto event = decode_frame_navigated(params);
    if (!event) return support::fail(event.error());
    return EventRecord(std::move(*event));
  }
  if (method == "Target.detachedFromTarget") {
    DetachedFromTarget e;
    return plain(e, params, field("sessionId", e.session_id), field("targetId", e.target_id));
  }
  if (method == "Network.requestWillBeSent") {
    RequestWillBeSent e;
    return plain(e, params, field("requestId", e.request_id), field("loaderId", e.loader_id),
                 field("type", e.type), field("frameId", e.frame_id));
  }
  if (method == "Network.loadingFailed") {
    LoadingFailed e;
    return plain(e, params, field("requestId", e.request_id), field("errorText", e.error_text),
                 field("canceled", e.canceled));
  }
  if (method == "Page.lifecycleEvent") {
    LifecycleEvent e;
    return plain(e, params, field("frameId", e.frame_id), field("loaderId", e.loader_id),
                 field("name", e.name));
  }
  if (method == "Page.navigatedWithinDocument") {
    NavigatedWithinDocument e;
    return plain(e, params, field("frameId", e.frame_id), field("url", e.url));
  }
  if (method == "Page.loadEventFired") return EventRecord(LoadEventFired{});
  if (method == "Page.frameAttached" || method == "Page.frameDetached" ||
      method == "Page.frameStartedLoading" || method == "Page.frameStoppedLoading") {
    FrameIdEvent e;
    return plain(e, params, field("frameId", e.frame_id));
  }
  // decode_event has already rejected unknown names, so what arrives here is a known event without
  // a typed record.
  return EventRecord(OtherEvent{});
}

}  // namespace

support::Result<Event> decode_event(std::string_view method, Json&& params) {
  if (!is_known_event(method)) {
    return support::fail(std::string(texts::kUnknownMethod) + support::quote(method));
  }
  // Absent params arrive as null; replacing them keeps Event::params an object for every decoded
  // event.
  if (params.is_null()) {
    params = Json::object();
  } else if (!params.is_object()) {
    return support::fail(fmt::format(texts::kRecordNotObject, "params", params.type_name()));
  }
  // Must precede the move of params below, because the record is read from it. The record holds
  // its own strings, so it does not depend on params afterwards.
  auto record = decode_record(method, params);
  if (!record) return support::fail(record.error());
  return Event{std::string(method), std::move(params), std::move(*record)};
}

// The temporary copy selects the rvalue overload; passing params itself would call this function
// again without end.
support::Result<Event> decode_event(std::string_view method, const Json& params) {
  return decode_event(method, Json(params));
}

}  // namespace vorrin::cdp
