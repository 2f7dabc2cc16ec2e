#pragma once
// What the browser's target events say about the tab that was taken over.

#include <string_view>

#include "cdp/events.h"

namespace vorrin::browser {

// The tab is gone: its target destroyed (closed by the person, or by a script) or its session
// detached, while the rest of the browser may live on.
bool ends_tab(const cdp::Event& event, std::string_view target_id, std::string_view session_id);

}  // namespace vorrin::browser
