#include "browser/browser_channel.h"

#include <fmt/format.h>

#include "browser/texts.h"
#include "cdp/connection.h"
#include "support/quote.h"

namespace vorrin::browser {

OpenTransport open_browser(Launcher& launcher) {
  return [&launcher](
             const support::ScopePtr& run_ctx) -> support::Result<std::unique_ptr<cdp::Transport>> {
    auto endpoint = launcher.launch(run_ctx);
    if (!endpoint) return support::fail(endpoint.error());
    if (endpoint->pipe) return std::move(endpoint->pipe);
    auto connection = cdp::Connection::dial(endpoint->url, *run_ctx, kDialLimit);
    if (!connection) {
      return support::fail(connection.error().wrapped(
          fmt::format(texts::kCouldNotDial, support::quote(endpoint->url))));
    }
    return std::unique_ptr<cdp::Transport>(std::move(*connection));
  };
}

}  // namespace vorrin::browser
