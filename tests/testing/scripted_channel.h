#pragma once
// A tab channel that answers the steps' commands from a script, one answer per command in
// order, and delivers the events that each answer names to the tab listeners, as the page
// session's delivery would: one at a time, after the reply, before execute() returns.

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "browser/session/tab_channel.h"
#include "cdp/events.h"

namespace vorrin::testkit {

struct ScriptedEvent {
  std::string method;
  cdp::Json params;
};

struct ScriptedAnswer {
  std::string method;  // the command this answer expects
  support::Result<cdp::Json> reply;
  std::vector<ScriptedEvent> events = {};
};

// A Runtime.evaluate reply whose value is the text `address`, as the location query gets it.
inline ScriptedAnswer location_reply(std::string address, std::vector<ScriptedEvent> events = {}) {
  return {"Runtime.evaluate",
          cdp::Json{{"result", {{"type", "string"}, {"value", std::move(address)}}}},
          std::move(events)};
}

class ScriptedChannel : public browser::TabChannel {
 public:
  ScriptedChannel(std::string frame_id, std::deque<ScriptedAnswer> script)
      : frame_id_(std::move(frame_id)), script_(std::move(script)) {}

  support::Result<cdp::Json> execute(const support::ScopePtr& ctx, std::string_view method,
                                     const cdp::Json& params) override {
    calls_.push_back({std::string(method), params});
    if (script_.empty()) {
      // Out of script: a command that is never answered, as a browser that went quiet.
      ctx->wait();
      return support::fail(support::scope_error(*ctx));
    }
    auto answer = std::move(script_.front());
    script_.pop_front();
    EXPECT_EQ(method, answer.method) << "command " << calls_.size();
    for (const auto& event : answer.events) {
      auto decoded = cdp::decode_event(event.method, event.params);
      EXPECT_TRUE(decoded) << event.method;
      if (decoded) deliver(browser::TabItem(std::move(*decoded)));
    }
    return std::move(answer.reply);
  }

  void add_tab_listener(support::ScopePtr scope, browser::TabListener listener) override {
    std::lock_guard lock(mu_);
    listeners_.push_back({std::move(scope), std::move(listener)});
  }

  std::string top_frame_id() const override { return frame_id_; }

  // Every command the steps sent, in order: method and params.
  const std::vector<std::pair<std::string, cdp::Json>>& calls() const { return calls_; }
  // Listeners whose scope has not ended.
  std::size_t live_listeners() {
    std::lock_guard lock(mu_);
    std::size_t live = 0;
    for (const auto& [scope, listener] : listeners_) live += scope->done() ? 0 : 1;
    return live;
  }

 private:
  void deliver(const browser::TabItem& item) {
    std::lock_guard lock(mu_);
    for (const auto& [scope, listener] : listeners_) {
      if (!scope->done()) listener(item);
    }
  }

  std::string frame_id_;
  std::deque<ScriptedAnswer> script_;
  std::vector<std::pair<std::string, cdp::Json>> calls_;
  std::mutex mu_;
  std::vector<std::pair<support::ScopePtr, browser::TabListener>> listeners_;
};

}  // namespace vorrin::testkit
