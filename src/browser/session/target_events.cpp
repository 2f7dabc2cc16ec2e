/*
 * Matches a detach by session id alone and a destroyed target by target id, so events about other
 * tabs give false.
 */
#include "browser/session/target_events.h"

namespace vorrin::browser {

bool ends_tab(const cdp::Event& event, std::string_view target_id, std::string_view session_id) {
  if (const auto* detached = std::get_if<cdp::DetachedFromTarget>(&event.record)) {
    return detached->session_id == session_id;
  }
  return event.method == "Target.targetDestroyed" &&
         cdp::lenient_text(event.params, "targetId") == target_id;
}

}  // namespace vorrin::browser
