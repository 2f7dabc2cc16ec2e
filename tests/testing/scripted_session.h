#pragma once
// The real page session on a scripted peer (scripted_transport.h), with a run context that ends
// long after any case needs: the takeover, then the steps, as the driver runs them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser/session/page_session.h"
#include "testing/scripted_transport.h"

namespace vorrin::testkit {

// What the driver runs on the taken-over tab, one after the other.
using Step = std::function<support::Status(const support::ScopePtr& ctx, browser::TabChannel& tab)>;

class ScriptedSession {
 public:
  explicit ScriptedSession(std::chrono::nanoseconds limit = std::chrono::seconds(60)) {
    auto transport = std::make_unique<ScriptedTransport>();
    peer_ = transport.get();
    transport_ = std::move(transport);
    session_ = std::make_unique<browser::PageSession>(root_);
    run_ctx_ = session_->scope()->make_child_for(limit);
  }

  ScriptedTransport& peer() { return *peer_; }
  browser::PageSession& session() { return *session_; }
  const support::ScopePtr& run_ctx() { return run_ctx_; }
  // The takeover, then each step in turn, as the driver runs them.
  support::Status run(const std::vector<Step>& steps = {}, browser::Takeover takeover = {}) {
    if (auto started = session_->start(run_ctx_, std::move(transport_), std::move(takeover));
        !started) {
      return started;
    }
    for (const auto& step : steps) {
      if (auto done = step(run_ctx_, *session_); !done) return done;
    }
    return {};
  }

  // "method" or "method@session" of every command sent, in order, checking that ids rise by one.
  std::vector<std::string> wire() {
    std::vector<std::string> commands;
    std::int64_t id = 0;
    for (const cdp::Json& command : peer_->sent()) {
      EXPECT_EQ(command.at("id").get<std::int64_t>(), ++id) << command.dump();
      commands.push_back(
          command.value("method", "") +
          (command.contains("sessionId") ? "@" + command["sessionId"].get<std::string>() : ""));
    }
    return commands;
  }

 private:
  support::ScopePtr root_ = support::Scope::make_root();
  ScriptedTransport* peer_ = nullptr;
  std::unique_ptr<cdp::Transport> transport_;  // the session's from its start
  std::unique_ptr<browser::PageSession> session_;
  support::ScopePtr run_ctx_;
};

}  // namespace vorrin::testkit
