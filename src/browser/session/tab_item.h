#pragma once
// What the page session delivers to a tab listener: a decoded event of the tab, or a reply to a
// command sent to the tab.

#include <functional>
#include <variant>

#include "cdp/events.h"
#include "cdp/message.h"

namespace vorrin::browser {

using TabItem = std::variant<cdp::Event, cdp::Message>;

// Called on the delivering thread with the listener list's mutex held: it must return promptly
// and must neither send a command nor register a listener.
using TabListener = std::function<void(const TabItem&)>;

}  // namespace vorrin::browser
