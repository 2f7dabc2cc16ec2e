// The page session's reading side as it runs after the takeover, with the socket replaced: each
// line of the input is one incoming WebSocket text message, fed to the session's own router;
// after each, delivery hands out what the tab inbox holds and the tracking handles what delivery
// passed on (frames, and the document copy with its DOM node events). The DOM.getDocument that a
// DOM.documentUpdated makes the tracking send is answered by the next line of the input, taken as
// the members of the reply after its id and session id: `"result":{"root":{...}}` or
// `"error":{...}`, or anything else. No line left: the command is cancelled, as at the run's end.
//
// Delivery and tracking run here one after the other on one thread, which is one of the orders
// their threads can take. What must hold, whatever the browser sends:
// - nothing throws (an exception would end the run through the threads' guards);
// - a message that does not decode ends the reading, as it ends the connection's;
// - a command's id rises by one per command;
// - the document copy stays a tree: every node linked from the root is held once, under the
//   holder it names, and the copy holds nothing else;
// - whatever the callback's rules see in the tab's events, in those of an attached popup (the
//   session "P") or in the target events, an address they report starts with the callback.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "browser/callback_rules.h"
#include "browser/router.h"
#include "browser/tab_tracking.h"
#include "browser/target_events.h"
#include "cdp/message.h"
#include "fuzz/fuzz_check.h"
#include "support/scope.h"

namespace vorrin::testkit {
namespace {

using browser::DomDocument;
using browser::NodeId;
using support::Scope;
using support::ScopePtr;

constexpr std::string_view kSession = "S";
constexpr std::string_view kTarget = "T";
constexpr std::string_view kPopup = "P";
constexpr std::string_view kCallback = "com.example.app:/cb";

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
  const browser::DomNode* root = document.root();
  if (!root) {
    FUZZ_CHECK(document.size() == 0);
    return;
  }
  FUZZ_CHECK(root->parent_id == 0);
  std::unordered_set<NodeId> seen;
  std::vector<NodeId> pending{root->node_id};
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
    FUZZ_CHECK(node.node_id == id);
    for (NodeId child : node.children) link(id, child);
    for (NodeId child : node.shadow_roots) link(id, child);
    for (NodeId child : node.pseudo_elements) link(id, child);
    if (node.content_document != 0) link(id, node.content_document);
    if (node.template_content != 0) link(id, node.template_content);
  }
  FUZZ_CHECK(seen.size() == document.size());
}

class Session {
 public:
  explicit Session(Lines& lines) : lines_(lines) {
    drained_->cancel();
    FUZZ_CHECK(router_.route_tab(*root_, std::string(kSession)).has_value());
    tracking_.start(std::string(kTarget));
    // Listeners as the steps register them: one for the whole run, one that ends its own scope
    // at the first reply, and the takeover's browser listener that ends at the first target.
    router_.add_tab_listener(root_, [this](const browser::TabItem&) { ++delivered_; });
    auto first_reply = root_->make_child();
    router_.add_tab_listener(first_reply, [first_reply](const browser::TabItem& item) {
      if (std::holds_alternative<cdp::Message>(item)) first_reply->cancel();
    });
    // The callback watch's listeners: the tab, the browser's target events, an attached popup.
    router_.add_tab_listener(root_, [this](const browser::TabItem& item) {
      if (const auto* event = std::get_if<cdp::Event>(&item)) {
        check_sighting(rules_.see_page_event(kTarget, *event));
      }
    });
    router_.add_browser_listener(root_, [this](const cdp::Event& event) {
      check_sighting(rules_.see_target_event(kTarget, event));
      (void)browser::ends_tab(event, kTarget, kSession);
    });
    router_.route_session(std::string(kPopup), root_, [this](const cdp::Event& event) {
      check_sighting(rules_.see_page_event(kPopup, event));
    });
    auto first_target = root_->make_child();
    router_.add_browser_listener(first_target, [first_target](const cdp::Event& event) {
      if (std::holds_alternative<cdp::TargetInfoEvent>(event.record)) first_target->cancel();
    });
  }

  // False once the reading has ended.
  bool feed(std::string_view text) {
    if (!router_.route(text)) {
      // The connection is lost: the run context ends, and what the inboxes hold still goes out.
      root_->cancel();
      settle();
      return false;
    }
    settle();
    return true;
  }

 private:
  static void check_sighting(const std::optional<browser::CallbackSighting>& sighting) {
    if (sighting) FUZZ_CHECK(sighting->address.starts_with(kCallback));
  }

  void settle() {
    while (router_.deliver_next(*drained_)) {
    }
    while (auto event = router_.next_tracked(*drained_)) {
      // A context per event: the reply that send() feeds is taken, and a command with no reply
      // is cancelled without ending the run.
      const ScopePtr ctx = root_->make_child();
      command_ctx_ = ctx.get();
      tracking_.track(*ctx, *event);
      command_ctx_ = nullptr;
      check_tree(tracking_.document());
    }
  }

  void send(std::string text) {
    const auto command = cdp::decode_message(text);
    FUZZ_CHECK(command.has_value());
    FUZZ_CHECK(command->id == ++last_id_);
    FUZZ_CHECK(command->session_id == kSession);
    FUZZ_CHECK(command->method == "DOM.getDocument");
    FUZZ_CHECK(command_ctx_ != nullptr);
    std::string_view members;
    if (!lost_ && lines_.next(members)) {
      const std::string reply = "{\"id\":" + std::to_string(command->id) + ",\"sessionId\":\"" +
                                std::string(kSession) + "\"," + std::string(members) + "}";
      if (router_.route(reply)) {
        while (router_.deliver_next(*drained_)) {
        }
      } else {
        lost_ = true;
        root_->cancel();
      }
    }
    // The reply, if it came, is already in the command's slot.
    command_ctx_->cancel();
  }

  Lines& lines_;
  ScopePtr root_ = Scope::make_root();
  ScopePtr drained_ = Scope::make_root();
  browser::Router router_{[this](std::string text) { send(std::move(text)); }};
  browser::TabTracking tracking_{router_};
  browser::CallbackRules rules_{std::string(kCallback)};
  Scope* command_ctx_ = nullptr;
  std::int64_t last_id_ = 0;
  std::size_t delivered_ = 0;

 public:
  bool lost_ = false;
};

}  // namespace
}  // namespace vorrin::testkit

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorrin::testkit::Lines lines(data, size);
  vorrin::testkit::Session session(lines);
  std::string_view line;
  while (!session.lost_ && lines.next(line)) {
    if (!session.feed(line)) break;
  }
  return 0;
}
