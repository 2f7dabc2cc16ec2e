#pragma once
// The address watcher (wait_for_url_change): reads the page's address, then again every 500 ms
// until it differs from the first reading, and returns that address.

#include <chrono>
#include <optional>
#include <string>

#include "browser/address/callback_address.h"
#include "browser/session/tab_channel.h"

namespace vorrin::browser {

inline constexpr std::chrono::milliseconds kPollingInterval{500};

// How long after the browser's server error to a reading the tab's new document may still be
// reported for the reading to count as cut off by the page's own move. Chromium reports it 1 to
// 100 ms after the reply (a page that moves itself every few milliseconds, on an idle machine).
inline constexpr std::chrono::milliseconds kCutOffCommitWait{500};

// What document.location reads on the browser's own error page, shown for an address that failed
// to load (a sign-in callback on localhost with nothing listening, typically).
inline constexpr std::string_view kErrorPageAddress = "chrome-error://chromewebdata/";

// A reading the page's own move cut off (the browser's server error, either with its cut-off text
// or with the tab's new document reported since it was sent or within kCutOffCommitWait of the
// reply) is read again after the interval; any other error ends the watch. With a `callback`, the
// watch ends at the first reading (the first one included) at it, and every other move of the page
// is passed over. With `last_reading`, each reading goes there as it comes (the error page's stands
// for the address that failed). `interval` is the wait between one reading's reply and the next
// reading; the run's is kPollingInterval.
support::Result<std::string> wait_for_url_change(
    const support::ScopePtr& ctx, TabChannel& tab,
    const std::optional<CallbackAddress>& callback = std::nullopt,
    std::string* last_reading = nullptr, std::chrono::nanoseconds interval = kPollingInterval);

// One location query: Runtime.evaluate of document.location.toString().
support::Result<std::string> query_location(const support::ScopePtr& ctx, TabChannel& tab);

}  // namespace vorrin::browser
