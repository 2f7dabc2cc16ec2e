// The real page session, as it runs after the takeover, over the in-memory transport: each line
// of the input is one incoming message on the tab's session or the browser's, handed to the
// session by the transport's reading thread; the session's own router, delivery thread and
// tracking thread (frames, and the document copy with its DOM node events) take it from there.
// The DOM.getDocument that a DOM.documentUpdated makes the tracking send is answered by the line
// after that DOM.documentUpdated, taken as the members of the reply after its id and session id:
// `"result":{"root":{...}}` or `"error":{...}`, or anything else. No such line: an error reply.
//
// What must hold, whatever the browser sends:
// - nothing escapes a thread's guard (delivery would end the session as if the channel were
//   lost, the tracking would write its diagnostic);
// - a message that does not decode ends the reading, and only that (or one past the transports'
//   size bound, cdp::kMaxMessageBytes, which the in-memory transport keeps too) or the tab's end
//   (its target destroyed, its session detached) ends the session;
// - a command's id rises by one per command;
// - the document copy stays a tree: every node linked from the root is held once, under the
//   holder it names, and the copy holds nothing else;
// - whatever the callback's rules see in the tab's events or in the target events, an address
//   they report starts with the callback;
// - with the callback watch on, held by the browser from the start: the window "P" (attached
//   paused before the input) and every window the input attaches; each one that is set up is let
//   go only after its setup commands, and the watch sends nothing else but the auto-attach, the
//   detaches, the resumes and the reading of a form's body.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "browser/session/held_windows.h"
#include "browser/session/page_session.h"
#include "browser/session/target_events.h"
#include "browser/watch/callback_rules.h"
#include "browser/watch/callback_watch.h"
#include "cdp/message.h"
#include "fuzz/fuzz_check.h"
#include "support/scope.h"
#include "testing/scripted_transport.h"

namespace vorrin::testkit {
namespace {

using browser::DomDocument;
using browser::NodeId;
using support::Scope;
using support::ScopePtr;

constexpr std::string_view kSession = "S";
constexpr std::string_view kTarget = "T";
constexpr std::string_view kCallback = "com.example.app:/cb";

void check_sighting(const std::optional<browser::CallbackSighting>& sighting) {
  if (sighting) FUZZ_CHECK(sighting->address.starts_with(kCallback));
}

class Lines {
 public:
  Lines(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}
  bool next(std::string_view& line) {
    if (done_) return false;
    const auto newline = rest_.find('\n');
    line = rest_.substr(0, newline);
    if (newline == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(newline + 1);
    }
    return true;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

void check_tree(const DomDocument& document) {
  const browser::DomNode* root = document.find(document.root_id());
  if (!root) {
    FUZZ_CHECK(document.size() == 0);
    return;
  }
  FUZZ_CHECK(root->parent_id == 0);
  std::unordered_set<NodeId> seen;
  std::vector<NodeId> pending{document.root_id()};
  auto link = [&](NodeId holder, NodeId id) {
    const browser::DomNode* node = document.find(id);
    FUZZ_CHECK(node != nullptr);
    FUZZ_CHECK(node->parent_id == holder);
    pending.push_back(id);
  };
  while (!pending.empty()) {
    const NodeId id = pending.back();
    pending.pop_back();
    FUZZ_CHECK(seen.insert(id).second);
    const browser::DomNode& node = *document.find(id);
    for (NodeId child : node.children) link(id, child);
    for (NodeId child : node.shadow_roots) link(id, child);
    for (NodeId child : node.pseudo_elements) link(id, child);
    if (node.content_document != 0) link(id, node.content_document);
    if (node.template_content != 0) link(id, node.template_content);
  }
  FUZZ_CHECK(seen.size() == document.size());
}

// The members of the DOM.getDocument replies to come, in the order of their DOM.documentUpdated.
class Replies {
 public:
  void reserve(std::string_view members) {
    std::lock_guard lock(mu_);
    members_.emplace_back(members);
  }
  std::optional<std::string> take() {
    std::lock_guard lock(mu_);
    if (members_.empty()) return std::nullopt;
    std::string next = std::move(members_.front());
    members_.pop_front();
    return next;
  }

 private:
  std::mutex mu_;
  std::deque<std::string> members_;
};

bool is_document_update(std::string_view line) {
  const auto message = cdp::decode_message(line);
  return message && message->method == "DOM.documentUpdated" && message->session_id == kSession;
}

// The last thing said: once the tracking has made it the top-level frame, it has handled
// everything before it.
constexpr std::string_view kEndFrame = "fuzz-end";

void run(Lines& lines) {
  auto owned = std::make_unique<ScriptedTransport>(std::string(kTarget), std::string(kSession));
  ScriptedTransport& peer = *owned;
  auto replies = std::make_shared<Replies>();
  peer.on("DOM.getDocument", [replies](const cdp::Json& command, ScriptedTransport& peer) {
    FUZZ_CHECK(command.value("sessionId", "") == kSession);
    if (auto members = replies->take()) {
      peer.say("{\"id\":" + std::to_string(command["id"].get<std::int64_t>()) +
               ",\"sessionId\":\"" + std::string(kSession) + "\"," + *members + "}");
    } else {
      peer.reply_error(command, -32000, "no reply in the input");
    }
  });
  const ScopePtr root = Scope::make_root();
  browser::PageSession session(root);
  const ScopePtr run_ctx = session.scope()->make_child();
  FUZZ_CHECK(session.start(run_ctx, std::move(owned)).has_value());
  const std::size_t takeover_commands = peer.sent().size();

  // Listeners as the steps register them: one for the whole run, one that ends its own scope at
  // the first reply.
  session.add_tab_listener(run_ctx, [](const browser::TabItem&) {});
  // The callback watch's listeners, each with rules of its own: the tab's run on the delivery
  // thread, the browser's on the reading thread.
  browser::CallbackRules tab_rules{browser::CallbackAddress::parse(kCallback).value()};
  browser::CallbackRules target_rules{browser::CallbackAddress::parse(kCallback).value()};
  session.add_tab_listener(run_ctx, [&tab_rules](const browser::TabItem& item) {
    if (const auto* event = std::get_if<cdp::Event>(&item)) {
      check_sighting(tab_rules.see_page_event(kTarget, *event));
    }
  });
  session.add_browser_listener(run_ctx, [&target_rules](const cdp::Event& event) {
    check_sighting(target_rules.see_target_event(kTarget, event));
  });
  // The tab's end ends the session by the session's own rule; this listener, which outlives the
  // session's scope, hears the same event right after that rule, in the same dispatch.
  auto tab_ended = std::make_shared<std::atomic<bool>>(false);
  session.add_browser_listener(root, [tab_ended](const cdp::Event& event) {
    if (browser::ends_tab(event, kTarget, kSession)) *tab_ended = true;
  });
  // The watch, and a window that the browser holds until the watch lets it go.
  browser::HeldWindows windows(run_ctx, session);
  auto watch = std::make_unique<browser::CallbackWatch>(
      browser::CallbackAddress::parse(kCallback).value(), run_ctx, windows);
  peer.event("Target.attachedToTarget",
             {{"sessionId", "P"},
              {"targetInfo", {{"targetId", "P"}, {"type", "page"}, {"url", ""}}},
              {"waitingForDebugger", true}});
  auto first_reply = run_ctx->make_child();
  session.add_tab_listener(first_reply, [first_reply](const browser::TabItem& item) {
    if (std::holds_alternative<cdp::Message>(item)) first_reply->cancel();
  });

  std::string_view line;
  while (lines.next(line)) {
    peer.say(std::string(line));
    if (is_document_update(line)) {
      std::string_view members;
      if (lines.next(members)) replies->reserve(members);
    }
  }
  peer.event("Page.frameNavigated", {{"frame", {{"id", kEndFrame}}}}, std::string(kSession));
  // A getDocument reply that names another id or session leaves the tracking waiting; the run's
  // end then cancels it, as it would in a run.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (session.top_frame_id() != kEndFrame && !session.scope()->done() &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  if (session.scope()->done() && !peer.refused()) {
    const auto heard_by = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!*tab_ended && std::chrono::steady_clock::now() < heard_by) std::this_thread::yield();
  }
  FUZZ_CHECK(!session.scope()->done() || peer.refused() || *tab_ended);

  if (auto address = watch->wait_for_address()) FUZZ_CHECK(address->starts_with(kCallback));
  watch.reset();

  const auto sent = peer.sent();
  const auto setup = browser::window_setup_commands();
  std::unordered_map<std::string, std::size_t> set_up;  // setup commands seen, by session
  for (std::size_t i = 0; i < sent.size(); ++i) {
    FUZZ_CHECK(sent[i].value("id", std::int64_t{0}) == static_cast<std::int64_t>(i) + 1);
    if (i < takeover_commands) continue;
    const std::string method = sent[i].value("method", "");
    const std::string to = sent[i].value("sessionId", "");
    const bool is_setup = std::any_of(
        setup.begin(), setup.end(), [&](const auto& command) { return command.method == method; });
    if (is_setup && to != kSession) {
      ++set_up[to];
    } else if (method == "Runtime.runIfWaitingForDebugger") {
      // A window that was set up is let go after all of it; others (not watched) at once.
      FUZZ_CHECK(set_up[to] == 0 || set_up[to] == setup.size());
    } else {
      FUZZ_CHECK(method == "DOM.getDocument" || method == "Target.setAutoAttach" ||
                 method == "Target.detachFromTarget" || method == "Network.getRequestPostData");
    }
  }
  // The window's attach was dispatched before the tab's last frame, in the order they came: once
  // the session tracks that frame, every setup command of the window was sent. Short of it (the
  // wait above gave up on a loaded machine, or the input ended the session), there is nothing to
  // hold the window's count to.
  if (session.top_frame_id() == kEndFrame) FUZZ_CHECK(set_up["P"] == setup.size());
  session.release();
  check_tree(browser::internal::document_copy(session));
}

}  // namespace
}  // namespace vorrin::testkit

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorrin::testkit::Lines lines(data, size);
  vorrin::testkit::run(lines);
  return 0;
}
