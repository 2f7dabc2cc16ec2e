#pragma once
// Where a started browser can be reached, and the transport opened there: the dial of the
// WebSocket at the endpoint the browser reported, or the debugging pipe the launch made.

#include <chrono>
#include <memory>
#include <string>

#include "cdp/transport.h"
#include "support/error.h"
#include "support/scope.h"

namespace vorrin::browser {

inline constexpr std::chrono::seconds kDialLimit{10};

struct Endpoint {
  std::string url;                       // the WebSocket endpoint to dial; empty over the pipe
  std::unique_ptr<cdp::Transport> pipe;  // the debugging pipe, which has answered; else null
};

// The pipe as it is, or the WebSocket dialled under `run_ctx` within kDialLimit: a failed dial is
// "could not dial URL: CAUSE". Nothing is read or sent yet.
support::Result<std::unique_ptr<cdp::Transport>> open_transport(Endpoint endpoint,
                                                                const support::ScopePtr& run_ctx);

}  // namespace vorrin::browser
