/*
 * Turns each client command into replies and events on the connection. A command is first matched
 * against the script's rules; the winning rule's actions run in order, and without one the
 * built-in defaults answer. An action can also ask for the default answer, so both paths meet
 * there. Attaching to a target sets the id that navigation later uses as its frame id, and
 * navigation sets the address that is reported when the script lists none. This state has no lock,
 * because commands are handled on one thread.
 */
#include "scripted_browser.h"

#include <chrono>
#include <thread>

#include "system.h"
#include "testing/websocket_frames.h"

namespace vorrin::testkit {

using cdp::Json;

namespace {

std::string session_of(const Json& message) { return message.value("sessionId", std::string()); }
// A command without an id is answered with id 0, so building the reply does not fail on a
// malformed message.
Json id_of(const Json& message) { return message.contains("id") ? message["id"] : Json(0); }

}  // namespace

ScriptedBrowser::ScriptedBrowser(const Json& script, ServerConnection& connection)
    : connection_(connection),
      targets_(script.value(
          "targets",
          Json::array({{{"targetId", "T1"}, {"type", "page"}, {"url", "about:blank"}}}))),
      session_id_(script.value("session_id", "S1")),
      class_name_(script.value("class_name", "Window")),
      addresses_(script.value("addresses", std::vector<std::string>())) {
  for (const Json& rule : script.value("rules", Json::array())) {
    rules_.push_back(Rule{rule.at("method").get<std::string>(), rule.value("on", ""),
                          rule.value("nth", 0), rule.value("actions", Json::array())});
  }
}

void ScriptedBrowser::handle(const Json& command) {
  const std::string method = command.value("method", "");
  const std::string on = session_of(command).empty() ? "browser" : "tab";
  const Rule* chosen = nullptr;
  // Every rule counts its occurrences, also when an earlier rule wins this one.
  for (Rule& rule : rules_) {
    // A command counts as "tab" when it carries a session id that is not empty, whichever id that
    // is.
    if (rule.method != method || (!rule.on.empty() && rule.on != on)) continue;
    ++rule.seen;
    // The first match in script order wins. With a rule for nth 2 followed by one for nth 0 on the
    // same method, the first command goes to the second rule, the second command to the first
    // rule, and the third to the second rule again.
    if (chosen == nullptr && (rule.nth == 0 || rule.nth == rule.seen)) chosen = &rule;
  }
  if (chosen == nullptr) {
    answer_by_default(command);
    return;
  }
  // A chosen rule with no actions sends nothing, which is how a script leaves a command
  // unanswered.
  for (const Json& action : chosen->actions) run_action(action, command);
}

// The keys of one action take effect in the fixed order below, not in the order the script writes
// them: the delay comes first, closing the socket and exiting come last. A different order needs
// separate actions.
void ScriptedBrowser::run_action(const Json& action, const Json& command) {
  const std::string framing = action.value("as", "text");
  if (action.contains("delay_ms")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(action["delay_ms"].get<int>()));
  }
  if (action.contains("reply")) reply(command, action["reply"], framing);
  if (action.contains("error")) {
    Json message = {{"id", id_of(command)}, {"error", action["error"]}};
    if (!session_of(command).empty()) message["sessionId"] = session_of(command);
    connection_.send(message, framing);
  }
  if (action.value("default", false)) answer_by_default(command);
  if (action.contains("event")) {
    // Without "session" the event goes where the command came from. "tab" stands for the
    // configured session id and "browser" for no session at all; other values are sent as they
    // are.
    std::string session = action.value("session", session_of(command));
    if (session == "tab") session = session_id_;
    if (session == "browser") session.clear();
    Json message = {{"method", action["event"]},
                    {"params", action.value("params", Json::object())}};
    if (!session.empty()) message["sessionId"] = session;
    connection_.send_copies(dump(message), framing, action.value("repeat", 1));
  }
  if (action.contains("control")) {
    const std::string kind = action["control"].get<std::string>();
    // Any kind other than "close" and "pong" is sent as a ping.
    const std::uint8_t opcode = kind == "close" ? kClose : kind == "pong" ? kPong : kPing;
    connection_.send_control(opcode, action.value("payload", ""));
  }
  if (action.contains("stream_mib")) {
    connection_.stream_message(action["stream_mib"].get<std::size_t>(), action.value("end", false));
  }
  if (action.value("close_socket", false)) connection_.shut_down();
  if (action.contains("exit")) finish(action["exit"].get<int>());
}

void ScriptedBrowser::answer_by_default(const Json& command) {
  const std::string method = command.value("method", "");
  const Json params = command.value("params", Json::object());
  if (session_of(command).empty()) {
    if (method == "Target.setDiscoverTargets") {
      for (const Json& target : targets_)
        emit("Target.targetCreated", {{"targetInfo", target}}, "");
      reply(command, Json::object());
      return;
    }
    if (method == "Target.attachToTarget") {
      attached_target_ = params.value("targetId", "");
      // A target id the script does not list still attaches, as a blank page under that id; a
      // listed one replaces this whole object.
      Json info = {{"targetId", attached_target_}, {"type", "page"}, {"url", "about:blank"}};
      for (const Json& target : targets_) {
        if (target.value("targetId", "") == attached_target_) info = target;
      }
      info["attached"] = true;
      // The event goes out before the reply, so the client learns of the session from the event
      // first.
      emit("Target.attachedToTarget",
           {{"sessionId", session_id_}, {"targetInfo", info}, {"waitingForDebugger", false}}, "");
      reply(command, {{"sessionId", session_id_}});
      return;
    }
  } else if (method == "Page.navigate") {
    navigate(command);
    return;
  } else if (method == "Runtime.evaluate") {
    const std::string expression = params.value("expression", "");
    if (expression == "self") {
      reply(command, {{"result",
                       {{"type", "object"},
                        {"className", class_name_},
                        {"description", class_name_},
                        {"objectId", "1"}}}});
      return;
    }
    if (expression == "document.location.toString()") {
      reply(command, {{"result", {{"type", "string"}, {"value", next_address()}}}});
      return;
    }
  }
  // Every command not handled above succeeds with an empty result, including other expressions for
  // Runtime.evaluate.
  reply(command, Json::object());
}

// A load that succeeds at once: the events a real browser sends for a new document in the
// top-level frame, reduced to those a client needs to follow it.
void ScriptedBrowser::navigate(const Json& command) {
  const std::string url = command.value("params", Json::object()).value("url", "");
  // The first navigation gets "L1", the next "L2". The same id serves as request id and loader id,
  // which ties the events below to this reply.
  const std::string loader = "L" + std::to_string(++navigations_);
  const std::string& frame = attached_target_;
  // The events go to the configured session, while the reply goes to the session the command
  // named.
  const std::string& session = session_id_;
  current_url_ = url;
  reply(command, {{"frameId", frame}, {"loaderId", loader}});
  emit("Network.requestWillBeSent",
       {{"requestId", loader},
        {"loaderId", loader},
        {"documentURL", url},
        {"request", {{"url", url}, {"method", "GET"}}},
        {"type", "Document"},
        {"frameId", frame}},
       session);
  emit("Page.lifecycleEvent", {{"frameId", frame}, {"loaderId", loader}, {"name", "init"}},
       session);
  emit("Page.frameNavigated",
       {{"frame", {{"id", frame}, {"loaderId", loader}, {"url", url}, {"mimeType", "text/html"}}},
        {"type", "Navigation"}},
       session);
  emit("Page.loadEventFired", {{"timestamp", 1.0}}, session);
}

void ScriptedBrowser::reply(const Json& command, Json result, std::string_view framing) {
  Json message = {{"id", id_of(command)}, {"result", std::move(result)}};
  if (!session_of(command).empty()) message["sessionId"] = session_of(command);
  connection_.send(message, framing);
}

void ScriptedBrowser::emit(const std::string& method, Json params, const std::string& session,
                           std::string_view framing) {
  Json message = {{"method", method}, {"params", std::move(params)}};
  if (!session.empty()) message["sessionId"] = session;
  connection_.send(message, framing);
}

std::string ScriptedBrowser::next_address() {
  if (addresses_.empty()) return current_url_;
  // The last address repeats once the list is used up: with two addresses the indexes are 0, 1, 1
  // and so on. The early return for an empty list keeps size() - 1 from wrapping around.
  const std::size_t index = std::min(addresses_read_++, addresses_.size() - 1);
  return addresses_[index];
}

}  // namespace vorrin::testkit
