#pragma once
// Typed records for the events whose members this client reads, and the decoding of an event by
// its method name. A member the browser leaves out reads as empty text, false or 0; a member of
// the wrong type fails the decoding.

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
};

// Target.targetCreated and Target.targetInfoChanged.
struct TargetInfoEvent {
  TargetInfo target_info;
};

struct DetachedFromTarget {
  std::string session_id;
  std::string target_id;
};

struct RequestWillBeSent {
  std::string request_id;
  std::string loader_id;
  std::string type;
  std::string frame_id;
};

struct LoadingFailed {
  std::string request_id;
  std::string error_text;
  bool canceled = false;
};

struct LifecycleEvent {
  std::string frame_id;
  std::string loader_id;
  std::string name;
};

// The protocol's Frame record: the members read here, and the whole record as sent.
struct Frame {
  std::string id;
  std::string parent_id;
  std::string loader_id;
  std::string url;
  std::string unreachable_url;
  Json raw;
};

struct FrameNavigated {
  bool has_frame = false;  // false when the event carries no frame record
  Frame frame;
};

struct NavigatedWithinDocument {
  std::string frame_id;
  std::string url;
};

struct LoadEventFired {};

// Page.frameAttached, Page.frameDetached, Page.frameStartedLoading, Page.frameStoppedLoading.
struct FrameIdEvent {
  std::string frame_id;
};

// Events known to the protocol whose members this client reads nowhere: only `params` is kept.
struct OtherEvent {};

using EventRecord = std::variant<OtherEvent, TargetInfoEvent, DetachedFromTarget, RequestWillBeSent,
                                 LoadingFailed, LifecycleEvent, FrameNavigated,
                                 NavigatedWithinDocument, LoadEventFired, FrameIdEvent>;

struct Event {
  std::string method;
  Json params;  // the params object as sent (an empty object when absent)
  EventRecord record;
};

// Decodes an event by its method name. An unknown name fails with
// "unknown command or event %q"; params that are present but not an object, or a read member of
// the wrong type, fail with the JSON reader's text.
support::Result<Event> decode_event(std::string_view method, const Json& params);
// The same, taking over `params` instead of copying it (a console event can carry megabytes).
support::Result<Event> decode_event(std::string_view method, Json&& params);

}  // namespace vorrin::cdp
