#include "browser/session/dom_document.h"

#include <algorithm>

namespace vorrin::browser {
namespace {

using cdp::Json;
using internal::erase_id;

// The protocol sends attributes flat: [name1, value1, name2, value2, ...].
std::vector<std::pair<std::string, std::string>> read_attributes(const Json& flat) {
  std::vector<std::pair<std::string, std::string>> attributes;
  for (std::size_t i = 0; i + 1 < flat.size(); i += 2) {
    if (!flat[i].is_string()) continue;
    attributes.emplace_back(flat[i].get<std::string>(),
                            flat[i + 1].is_string() ? flat[i + 1].get<std::string>() : "");
  }
  return attributes;
}

}  // namespace

namespace internal {

// NodeId 0 is never assigned by the browser; it stands for "none" (as in previousNodeId). Members
// of the wrong type read as absent: one odd record must not end the tracking.
NodeId read_id(const cdp::Json& object, const char* key) {
  return cdp::lenient_integer(object, key).value_or(0);
}

std::vector<std::int64_t> read_backend_ids(const Json& list) {
  std::vector<std::int64_t> ids;
  for (const Json& item : list) {
    if (item.is_object()) ids.push_back(cdp::lenient_integer(item, "backendNodeId").value_or(0));
  }
  return ids;
}

bool erase_id(std::vector<NodeId>& ids, NodeId id) {
  auto it = std::find(ids.begin(), ids.end(), id);
  if (it == ids.end()) return false;
  ids.erase(it);
  return true;
}

}  // namespace internal

void DomDocument::reset(const cdp::Json& root) {
  clear();
  root_id_ = add_subtree(root, 0);
}

void DomDocument::clear() {
  nodes_.clear();
  root_id_ = 0;
}

const DomNode* DomDocument::find(NodeId id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

DomNode* DomDocument::find_mutable(NodeId id) {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

NodeId DomDocument::add_subtree(const cdp::Json& top, NodeId top_holder) {
  enum class Slot { kNone, kChild, kShadowRoot, kPseudoElement, kContentDocument, kTemplate };
  struct Pending {
    const Json* json;
    NodeId holder;
    Slot slot;
  };
  // Iterative, so that a deeply nested page cannot exhaust the tracking thread's stack. Nodes
  // are taken in preorder: a pending node's holder is always on the path to the current one.
  std::vector<Pending> pending{{&top, top_holder, Slot::kNone}};
  NodeId top_id = 0;
  while (!pending.empty()) {
    // Plain variables, not a structured binding: the lambda below captures `json`.
    const Json* const json = pending.back().json;
    const NodeId holder = pending.back().holder;
    const Slot slot = pending.back().slot;
    pending.pop_back();
    if (!json->is_object()) continue;
    const NodeId id = internal::read_id(*json, "nodeId");
    if (id == 0) continue;
    if (nodes_.contains(id)) {
      // The browser binds a node to one id for as long as it is in the tree, so a repeated id
      // means the old record is stale. It must not stay linked twice; a record that would
      // contain itself is dropped instead.
      if (is_self_or_ancestor(id, holder)) continue;
      remove(id);
    }

    DomNode& node = nodes_[id];
    node.parent_id = holder;
    node.node_value = cdp::lenient_text(*json, "nodeValue");
    node.child_node_count = cdp::lenient_integer(*json, "childNodeCount");
    if (const Json* flat = cdp::lenient_array(*json, "attributes"))
      node.attributes = read_attributes(*flat);
    if (const Json* list = cdp::lenient_array(*json, "distributedNodes")) {
      node.distributed_nodes = internal::read_backend_ids(*list);
    }

    if (slot == Slot::kNone) {
      top_id = id;
    } else if (DomNode* owner = find_mutable(holder)) {
      switch (slot) {
        case Slot::kChild:
          owner->children.push_back(id);
          break;
        case Slot::kShadowRoot:
          owner->shadow_roots.push_back(id);
          break;
        case Slot::kPseudoElement:
          owner->pseudo_elements.push_back(id);
          break;
        case Slot::kContentDocument:
          owner->content_document = id;
          break;
        case Slot::kTemplate:
          owner->template_content = id;
          break;
        case Slot::kNone:
          break;
      }
    }

    if (const Json* doc = cdp::lenient_object(*json, "templateContent")) {
      pending.push_back({doc, id, Slot::kTemplate});
    }
    if (const Json* doc = cdp::lenient_object(*json, "contentDocument")) {
      pending.push_back({doc, id, Slot::kContentDocument});
    }
    auto push_list = [&](const char* key, Slot list_slot) {
      const Json* list = cdp::lenient_array(*json, key);
      if (!list) return false;
      // Reversed, so that the list's first node is taken first and the order is kept.
      for (auto it = list->rbegin(); it != list->rend(); ++it) {
        pending.push_back({&*it, id, list_slot});
      }
      return true;
    };
    push_list("pseudoElements", Slot::kPseudoElement);
    push_list("shadowRoots", Slot::kShadowRoot);
    node.children_known = push_list("children", Slot::kChild);
  }
  return top_id;
}

void DomDocument::remove(NodeId id) {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return;
  if (DomNode* owner = find_mutable(it->second.parent_id)) {
    if (erase_id(owner->children, id)) {
      if (owner->child_node_count > 0) --*owner->child_node_count;
    } else if (!erase_id(owner->shadow_roots, id)) {
      erase_id(owner->pseudo_elements, id);
    }
    if (owner->content_document == id) owner->content_document = 0;
    if (owner->template_content == id) owner->template_content = 0;
  }
  if (id == root_id_) root_id_ = 0;
  erase_subtree(id);
}

void DomDocument::erase_subtree(NodeId id) {
  std::vector<NodeId> pending{id};
  while (!pending.empty()) {
    auto it = nodes_.find(pending.back());
    pending.pop_back();
    if (it == nodes_.end()) continue;
    const DomNode& node = it->second;
    pending.insert(pending.end(), node.children.begin(), node.children.end());
    pending.insert(pending.end(), node.shadow_roots.begin(), node.shadow_roots.end());
    pending.insert(pending.end(), node.pseudo_elements.begin(), node.pseudo_elements.end());
    if (node.content_document != 0) pending.push_back(node.content_document);
    if (node.template_content != 0) pending.push_back(node.template_content);
    nodes_.erase(it);
  }
}

bool DomDocument::is_self_or_ancestor(NodeId id, NodeId of) const {
  // Bounded by the node count, in case a malformed record ever linked a cycle.
  for (std::size_t steps = 0; of != 0 && steps <= nodes_.size(); ++steps) {
    if (of == id) return true;
    const DomNode* node = find(of);
    if (!node) return false;
    of = node->parent_id;
  }
  return false;
}

}  // namespace vorrin::browser
