#pragma once
// What a browser step gets of the tab, and all it gets: commands and their replies, tab
// listeners, and the tab's current top-level frame. The page session is the real channel; unit
// tests hand the steps a scripted one. A step runs under a context that lies inside the page
// session scope.

#include <functional>
#include <string>
#include <string_view>

#include "browser/session/tab_item.h"
#include "cdp/json.h"
#include "support/error.h"
#include "support/scope.h"

namespace vorrin::browser {

class TabChannel {
 public:
  virtual ~TabChannel() = default;

  // Sends a command to the tab and waits for its reply under `ctx`. `params` null: no params
  // member. An error reply fails with "MESSAGE (CODE)". On success the reply's result.
  virtual support::Result<cdp::Json> execute(const support::ScopePtr& ctx, std::string_view method,
                                             const cdp::Json& params) = 0;

  // From now until `scope` ends, `listener` receives every decoded event of the tab and every
  // reply to a tab command. Blocks while a delivery is in progress.
  virtual void add_tab_listener(support::ScopePtr scope, TabListener listener) = 0;

  // The tab's current top-level frame id.
  virtual std::string top_frame_id() const = 0;
};

}  // namespace vorrin::browser
