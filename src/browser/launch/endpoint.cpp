/*
 * Turns an endpoint into an open transport, handing over the pipe if there is one and dialling the
 * URL otherwise.
 */
#include "browser/launch/endpoint.h"

#include <fmt/format.h>

#include "browser/launch/texts.h"
#include "cdp/connection.h"
#include "support/quote.h"

namespace vorrin::browser {

support::Result<std::unique_ptr<cdp::Transport>> open_transport(Endpoint endpoint,
                                                                const support::ScopePtr& run_ctx) {
  // A member is not moved implicitly on return, and a unique_ptr cannot be copied.
  if (endpoint.pipe) return std::move(endpoint.pipe);
  auto connection = cdp::Connection::dial(endpoint.url, *run_ctx, kDialLimit);
  if (!connection) {
    return support::fail(connection.error().wrapped(
        fmt::format(texts::kCouldNotDial, support::quote(endpoint.url))));
  }
  return std::unique_ptr<cdp::Transport>(std::move(*connection));
}

}  // namespace vorrin::browser
