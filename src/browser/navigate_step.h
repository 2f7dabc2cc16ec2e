#pragma once
// The navigate-and-wait step: sends Page.navigate with the URL and returns once the document
// that this navigation started has fired its load event, the navigation stayed inside the
// current document, the navigation failed ("page load error %s"), or the run context ended.

#include <string>

#include "browser/tab_channel.h"

namespace vorrin::browser {

support::Status navigate_and_wait(const support::ScopePtr& ctx, TabChannel& tab,
                                  const std::string& url);

}  // namespace vorrin::browser
