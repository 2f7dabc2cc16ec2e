/*
 * Plays the browser's side of a transport in memory. send() records a command and runs its rule,
 * or the default answer, on the caller's thread; whatever is said back goes into a queue that
 * read_loop() drains on the reader thread, calling the handlers. Rules, recorded commands and the
 * pending write failure are shared under mu_, while the queue carries the order of messages and
 * loss.
 */
#include "testing/scripted_transport.h"

#include <utility>

namespace vorrin::testkit {

using cdp::Json;

ScriptedTransport::~ScriptedTransport() {
  // Queues an item that ends read_loop(), which could otherwise wait in pop() forever and block
  // the join.
  lose();
  if (reader_.joinable()) reader_.join();
}

void ScriptedTransport::on(const std::string& method, Rule rule) {
  std::lock_guard lock(mu_);
  rules_[method] = std::move(rule);
}

void ScriptedTransport::otherwise(Rule rule) {
  std::lock_guard lock(mu_);
  otherwise_ = std::move(rule);
}

ScriptedTransport::Rule ScriptedTransport::hold() {
  return [](const Json& command, ScriptedTransport& peer) {
    // Can take the lock only because send() has released it before running the rule.
    std::lock_guard lock(peer.mu_);
    peer.held_.push_back(command);
  };
}

void ScriptedTransport::answer_by_default(const Json& command) {
  const std::string method = command.value("method", "");
  const std::string expression = command.value("params", Json::object()).value("expression", "");
  if (method == "Target.setDiscoverTargets" && !command.contains("sessionId")) {
    // The event is queued before the reply, so the session knows of the tab by the time its
    // command completes.
    event("Target.targetCreated",
          {{"targetInfo", {{"targetId", target_id_}, {"type", "page"}, {"url", "about:blank"}}}});
    reply(command, Json::object());
  } else if (method == "Target.attachToTarget") {
    reply(command, {{"sessionId", session_id_}});
  } else if (method == "Runtime.evaluate" && expression == "self") {
    reply(command, {{"result", {{"type", "object"}, {"className", "Window"}}}});
  } else {
    reply(command, Json::object());
  }
}

void ScriptedTransport::reply(const Json& command, Json result) {
  Json message = {{"id", command.at("id")}, {"result", std::move(result)}};
  if (command.contains("sessionId")) message["sessionId"] = command["sessionId"];
  say(message.dump());
}

void ScriptedTransport::reply_error(const Json& command, int code, const std::string& text) {
  Json message = {{"id", command.at("id")}, {"error", {{"code", code}, {"message", text}}}};
  if (command.contains("sessionId")) message["sessionId"] = command["sessionId"];
  say(message.dump());
}

void ScriptedTransport::event(const std::string& method, Json params, const std::string& session) {
  Json message = {{"method", method}, {"params", std::move(params)}};
  if (!session.empty()) message["sessionId"] = session;
  say(message.dump());
}

void ScriptedTransport::say(std::string text) {
  incoming_.push({Incoming::Kind::kMessage, std::move(text)});
}

void ScriptedTransport::lose() { incoming_.push({Incoming::Kind::kLost, {}}); }

void ScriptedTransport::fail_next_write(std::string text) {
  std::lock_guard lock(mu_);
  write_failure_ = std::move(text);
}

std::vector<Json> ScriptedTransport::sent() {
  std::lock_guard lock(mu_);
  return sent_;
}

std::vector<Json> ScriptedTransport::held() {
  std::lock_guard lock(mu_);
  return held_;
}

void ScriptedTransport::start(cdp::TransportHandlers handlers) {
  // Stored before the thread starts, so the reader can use the handlers without a lock.
  handlers_ = std::move(handlers);
  reader_ = std::jthread([this] { read_loop(); });
}

void ScriptedTransport::send(std::string text) {
  const Json command = Json::parse(text);
  Rule rule;
  std::string failure;
  {
    std::lock_guard lock(mu_);
    sent_.push_back(command);
    // Taking the text clears it, so just one send fails. That command is still in sent_, and an
    // empty text means no failure.
    failure = std::exchange(write_failure_, {});
    if (auto found = rules_.find(command.value("method", "")); found != rules_.end()) {
      // Copied so that it runs outside the lock: a rule may call on(), sent() or hold's lambda,
      // which lock mu_ themselves.
      rule = found->second;
    } else {
      rule = otherwise_;
    }
  }
  if (!failure.empty()) {
    // As the real transports do: the reading thread reports the write error once, then the loss.
    incoming_.push({Incoming::Kind::kWriteError, std::move(failure)});
    return;
  }
  if (rule) {
    rule(command, *this);
  } else {
    answer_by_default(command);
  }
}

// Does not join, so on_lost still runs on the reader thread, after the messages queued earlier.
void ScriptedTransport::close() { lose(); }

void ScriptedTransport::read_loop() {
  while (auto item = incoming_.pop()) {
    if (item->kind == Incoming::Kind::kWriteError && handlers_.on_write_error) {
      handlers_.on_write_error(item->text);
    }
    // A loss and a write error both stop here; the write error has been reported just above.
    if (item->kind != Incoming::Kind::kMessage) break;
    // The real transports' bound: a message past it ends the reading there too.
    if (item->text.size() > cdp::kMaxMessageBytes) {
      refused_ = true;
      break;
    }
    if (!handlers_.on_message(item->text)) {
      refused_ = true;
      break;
    }
  }
  // Every way out of the loop, refusals included, leads here, so the loss is reported once; items
  // still queued are not delivered.
  if (handlers_.on_lost) handlers_.on_lost();
}

}  // namespace vorrin::testkit
