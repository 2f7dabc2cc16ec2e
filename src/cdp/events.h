#pragma once
// Typed records for the events whose members this client reads, and the decoding of an event by
// its method name. A member the browser leaves out reads as empty text, false or 0; a member of
// the wrong type fails the decoding.

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "cdp/json.h"
#include "support/error.h"

namespace vorrin::cdp {

struct TargetInfo {
  std::string target_id;
  std::string type;
  std::string url;
  // A tab or a popup: the one kind of target whose address is watched and that can be taken over
  // (not a worker, an iframe's own target or the browser's internal ones).
  bool is_page() const { return type == "page"; }
  friend bool operator==(const TargetInfo&, const TargetInfo&) = default;
};

// Target.targetCreated and Target.targetInfoChanged.
struct TargetInfoEvent {
  TargetInfo target_info;
  friend bool operator==(const TargetInfoEvent&, const TargetInfoEvent&) = default;
};

struct DetachedFromTarget {
  std::string session_id;
  std::string target_id;
  friend bool operator==(const DetachedFromTarget&, const DetachedFromTarget&) = default;
};

struct RequestWillBeSent {
  std::string request_id;
  std::string loader_id;
  std::string type;
  std::string frame_id;
  friend bool operator==(const RequestWillBeSent&, const RequestWillBeSent&) = default;
};

struct LoadingFailed {
  std::string request_id;
  std::string error_text;
  bool canceled = false;
  friend bool operator==(const LoadingFailed&, const LoadingFailed&) = default;
};

struct LifecycleEvent {
  std::string frame_id;
  std::string loader_id;
  std::string name;
  friend bool operator==(const LifecycleEvent&, const LifecycleEvent&) = default;
};

// The protocol's Frame record: the members read here.
struct Frame {
  std::string id;
  std::string parent_id;
  std::string loader_id;
  std::string url;
  std::string unreachable_url;
  friend bool operator==(const Frame&, const Frame&) = default;
};

struct FrameNavigated {
  bool has_frame = false;  // false when the event carries no frame record
  Frame frame;
  // The navigation of a target's main frame: a frame record without a parent. An iframe's has
  // one; so does an out-of-process iframe attached as a target of its own.
  bool is_top_level() const { return has_frame && frame.parent_id.empty(); }
  friend bool operator==(const FrameNavigated&, const FrameNavigated&) = default;
};

struct NavigatedWithinDocument {
  std::string frame_id;
  std::string url;
  friend bool operator==(const NavigatedWithinDocument&, const NavigatedWithinDocument&) = default;
};

struct LoadEventFired {
  friend bool operator==(const LoadEventFired&, const LoadEventFired&) = default;
};

// Page.frameAttached, Page.frameDetached, Page.frameStartedLoading, Page.frameStoppedLoading.
struct FrameIdEvent {
  std::string frame_id;
  friend bool operator==(const FrameIdEvent&, const FrameIdEvent&) = default;
};

// Events known to the protocol whose members this client reads nowhere: only `params` is kept.
struct OtherEvent {
  friend bool operator==(const OtherEvent&, const OtherEvent&) = default;
};

using EventRecord = std::variant<OtherEvent, TargetInfoEvent, DetachedFromTarget, RequestWillBeSent,
                                 LoadingFailed, LifecycleEvent, FrameNavigated,
                                 NavigatedWithinDocument, LoadEventFired, FrameIdEvent>;

struct Event {
  std::string method;
  Json params;  // the params object as sent (an empty object when absent)
  EventRecord record;

  friend bool operator==(const Event&, const Event&) = default;
};

// Receives decoded events, browser-level or of one session, on the transport's reading thread: it
// must return promptly and must not wait for a reply. It may route a session and post commands
// (both never block).
using EventListener = std::function<void(const Event&)>;

// The domain of a method name: "Page" of "Page.frameNavigated".
inline std::string_view domain_of(std::string_view method) {
  return method.substr(0, method.find('.'));
}

// Decodes an event by its method name. An unknown name fails with
// "unknown command or event %q"; params that are present but not an object, or a read member of
// the wrong type, fail with the JSON reader's text.
support::Result<Event> decode_event(std::string_view method, const Json& params);
// The same, taking over `params` instead of copying it (a console event can carry megabytes).
support::Result<Event> decode_event(std::string_view method, Json&& params);

}  // namespace vorrin::cdp
