#pragma once
// How the page session reaches the browser that the launcher starts: the launch, then the dial
// of the WebSocket at the endpoint the browser reported, or the debugging pipe the launch made.

#include "browser/launcher.h"
#include "browser/page_session.h"

namespace vorrin::browser {

inline constexpr std::chrono::seconds kDialLimit{10};

// Opens the channel to `launcher`'s browser, which must outlive the session.
OpenTransport open_browser(Launcher& launcher);

}  // namespace vorrin::browser
