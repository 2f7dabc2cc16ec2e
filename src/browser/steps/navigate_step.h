#pragma once
// The navigate-and-wait step: sends Page.navigate with the URL and returns once the document
// that this navigation started has fired its load event, the navigation stayed inside the
// current document, the navigation failed ("page load error %s"), or the run context ended.

#include <string>

#include "browser/session/tab_channel.h"

namespace vorrin::browser {

// Once the page has loaded it is brought to the front (bring_to_front()), unless `to_front` is
// false: a window kept out of sight would come up with it.
support::Status navigate_and_wait(const support::ScopePtr& ctx, TabChannel& tab,
                                  const std::string& url, bool to_front = true);

// Gives the tab's page the keyboard: Page.bringToFront. A tab that starts at about:blank leaves
// the keyboard in the address bar, and neither Page.navigate nor the page's own focus() moves
// it, so what a person types would go to the browser instead of the page. A failure is a
// diagnostic (none once `ctx` has ended): the run goes on.
void bring_to_front(const support::ScopePtr& ctx, TabChannel& tab);

}  // namespace vorrin::browser
