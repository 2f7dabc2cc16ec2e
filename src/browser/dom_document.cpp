#include "browser/dom_document.h"

#include <algorithm>
#include <array>
#include <limits>

namespace vorrin::browser {
namespace {

using cdp::Json;

// Members of the wrong type read as absent: one odd record must not end the tracking.
std::optional<std::int64_t> read_int(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// NodeId 0 is never assigned by the browser; it stands for "none" (as in previousNodeId).
NodeId read_id(const Json& object, const char* key) { return read_int(object, key).value_or(0); }

const std::string* read_string(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

std::string string_or_empty(const Json& object, const char* key) {
  const std::string* text = read_string(object, key);
  return text ? *text : std::string();
}

const Json* read_member(const Json& object, const char* key, bool (Json::*is_kind)() const) {
  auto it = object.find(key);
  if (it == object.end() || !((*it).*is_kind)()) return nullptr;
  return &*it;
}

const Json* read_array(const Json& object, const char* key) {
  return read_member(object, key, &Json::is_array);
}

const Json* read_object(const Json& object, const char* key) {
  return read_member(object, key, &Json::is_object);
}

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

std::vector<BackendNodeRef> read_backend_nodes(const Json& list) {
  std::vector<BackendNodeRef> refs;
  for (const Json& item : list) {
    if (!item.is_object()) continue;
    refs.push_back({static_cast<int>(read_int(item, "nodeType").value_or(0)),
                    string_or_empty(item, "nodeName"),
                    read_int(item, "backendNodeId").value_or(0)});
  }
  return refs;
}

bool erase_id(std::vector<NodeId>& ids, NodeId id) {
  auto it = std::find(ids.begin(), ids.end(), id);
  if (it == ids.end()) return false;
  ids.erase(it);
  return true;
}

bool holds(const std::vector<NodeId>& ids, NodeId id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

void DomDocument::reset(const cdp::Json& root) {
  clear();
  root_id_ = add_subtree(root, 0);
}

void DomDocument::clear() {
  nodes_.clear();
  root_id_ = 0;
}

const DomNode* DomDocument::root() const { return find(root_id_); }

const DomNode* DomDocument::find(NodeId id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

DomNode* DomDocument::find_mutable(NodeId id) {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

DomDocument::Applied DomDocument::apply(const cdp::Event& event) {
  using Handler = Applied (DomDocument::*)(const cdp::Json&);
  static constexpr std::array<std::pair<std::string_view, Handler>, 13> kHandlers{{
      {"DOM.setChildNodes", &DomDocument::set_child_nodes},
      {"DOM.attributeModified", &DomDocument::attribute_modified},
      {"DOM.attributeRemoved", &DomDocument::attribute_removed},
      {"DOM.inlineStyleInvalidated", &DomDocument::inline_style_invalidated},
      {"DOM.characterDataModified", &DomDocument::character_data_modified},
      {"DOM.childNodeCountUpdated", &DomDocument::child_node_count_updated},
      {"DOM.childNodeInserted", &DomDocument::child_node_inserted},
      {"DOM.childNodeRemoved", &DomDocument::child_node_removed},
      {"DOM.shadowRootPushed", &DomDocument::shadow_root_pushed},
      {"DOM.shadowRootPopped", &DomDocument::shadow_root_popped},
      {"DOM.pseudoElementAdded", &DomDocument::pseudo_element_added},
      {"DOM.pseudoElementRemoved", &DomDocument::pseudo_element_removed},
      {"DOM.distributedNodesUpdated", &DomDocument::distributed_nodes_updated},
  }};
  for (const auto& [method, handler] : kHandlers) {
    if (method != event.method) continue;
    if (!event.params.is_object()) return Applied::kIgnored;
    return (this->*handler)(event.params);
  }
  return Applied::kNotANodeEvent;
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
    const NodeId id = read_id(*json, "nodeId");
    if (id == 0) continue;
    if (nodes_.contains(id)) {
      // The browser binds a node to one id for as long as it is in the tree, so a repeated id
      // means the old record is stale. It must not stay linked twice; a record that would
      // contain itself is dropped instead.
      if (is_self_or_ancestor(id, holder)) continue;
      remove(id);
    }

    DomNode& node = nodes_[id];
    node.node_id = id;
    node.parent_id = holder;
    node.backend_node_id = read_int(*json, "backendNodeId").value_or(0);
    node.node_type = static_cast<int>(read_int(*json, "nodeType").value_or(0));
    node.node_name = string_or_empty(*json, "nodeName");
    node.local_name = string_or_empty(*json, "localName");
    node.node_value = string_or_empty(*json, "nodeValue");
    node.pseudo_type = string_or_empty(*json, "pseudoType");
    node.shadow_root_type = string_or_empty(*json, "shadowRootType");
    node.child_node_count = read_int(*json, "childNodeCount");
    if (const Json* flat = read_array(*json, "attributes"))
      node.attributes = read_attributes(*flat);
    if (const Json* list = read_array(*json, "distributedNodes")) {
      node.distributed_nodes = read_backend_nodes(*list);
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

    if (const Json* doc = read_object(*json, "templateContent")) {
      pending.push_back({doc, id, Slot::kTemplate});
    }
    if (const Json* doc = read_object(*json, "contentDocument")) {
      pending.push_back({doc, id, Slot::kContentDocument});
    }
    auto push_list = [&](const char* key, Slot list_slot) {
      const Json* list = read_array(*json, key);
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

DomDocument::Applied DomDocument::set_child_nodes(const cdp::Json& params) {
  const NodeId parent_id = read_id(params, "parentId");
  DomNode* parent = find_mutable(parent_id);
  const Json* nodes = read_array(params, "nodes");
  if (!parent || !nodes) return Applied::kIgnored;
  // The list replaces whatever was known of the parent's children; the browser re-sends nodes
  // it had pushed before under their old ids.
  for (NodeId child : std::exchange(parent->children, {})) erase_subtree(child);
  for (const Json& child : *nodes) {
    const NodeId id = add_subtree(child, parent_id);
    if (id != 0) find_mutable(parent_id)->children.push_back(id);
  }
  parent = find_mutable(parent_id);
  parent->children_known = true;
  parent->child_node_count = static_cast<std::int64_t>(parent->children.size());
  return Applied::kUpdated;
}

DomDocument::Applied DomDocument::child_node_inserted(const cdp::Json& params) {
  const NodeId parent_id = read_id(params, "parentNodeId");
  const std::optional<NodeId> previous_id = read_int(params, "previousNodeId");
  const Json* node = read_object(params, "node");
  DomNode* parent = find_mutable(parent_id);
  if (!parent || !previous_id || !node) return Applied::kIgnored;
  if (*previous_id != 0 && !holds(parent->children, *previous_id)) return Applied::kIgnored;

  const NodeId id = add_subtree(*node, parent_id);
  if (id == 0) return Applied::kIgnored;
  parent = find_mutable(parent_id);
  auto& children = parent->children;
  auto at = children.begin();  // previousNodeId 0: the new first child
  if (*previous_id != 0) {
    at = std::find(children.begin(), children.end(), *previous_id);
    // Gone only if the inserted record itself re-used the sibling's id.
    if (at != children.end()) ++at;
  }
  children.insert(at, id);
  // The count is the browser's; one it sent at the top of the range stays there.
  if (parent->child_node_count &&
      *parent->child_node_count < std::numeric_limits<std::int64_t>::max()) {
    ++*parent->child_node_count;
  }
  return Applied::kUpdated;
}

DomDocument::Applied DomDocument::child_node_removed(const cdp::Json& params) {
  DomNode* parent = find_mutable(read_id(params, "parentNodeId"));
  const NodeId id = read_id(params, "nodeId");
  if (!parent || !erase_id(parent->children, id)) return Applied::kIgnored;
  if (parent->child_node_count > 0) --*parent->child_node_count;
  erase_subtree(id);
  return Applied::kUpdated;
}

DomDocument::Applied DomDocument::attribute_modified(const cdp::Json& params) {
  DomNode* node = find_mutable(read_id(params, "nodeId"));
  const std::string* name = read_string(params, "name");
  const std::string* value = read_string(params, "value");
  if (!node || !name || !value) return Applied::kIgnored;
  auto it = std::find_if(node->attributes.begin(), node->attributes.end(),
                         [&](const auto& attribute) { return attribute.first == *name; });
  if (it != node->attributes.end()) {
    it->second = *value;
  } else {
    node->attributes.emplace_back(*name, *value);
  }
  return Applied::kUpdated;
}

DomDocument::Applied DomDocument::attribute_removed(const cdp::Json& params) {
  DomNode* node = find_mutable(read_id(params, "nodeId"));
  const std::string* name = read_string(params, "name");
  if (!node || !name) return Applied::kIgnored;
  std::erase_if(node->attributes, [&](const auto& attribute) { return attribute.first == *name; });
  return Applied::kUpdated;
}

DomDocument::Applied DomDocument::character_data_modified(const cdp::Json& params) {
  DomNode* node = find_mutable(read_id(params, "nodeId"));
  const std::string* data = read_string(params, "characterData");
  if (!node || !data) return Applied::kIgnored;
  node->node_value = *data;
  return Applied::kUpdated;
}

DomDocument::Applied DomDocument::child_node_count_updated(const cdp::Json& params) {
  DomNode* node = find_mutable(read_id(params, "nodeId"));
  const std::optional<std::int64_t> count = read_int(params, "childNodeCount");
  if (!node || !count) return Applied::kIgnored;
  node->child_node_count = *count;
  return Applied::kUpdated;
}

DomDocument::Applied DomDocument::shadow_root_pushed(const cdp::Json& params) {
  const NodeId host_id = read_id(params, "hostId");
  const Json* root = read_object(params, "root");
  if (!find(host_id) || !root) return Applied::kIgnored;
  const NodeId id = add_subtree(*root, host_id);
  if (id == 0) return Applied::kIgnored;
  find_mutable(host_id)->shadow_roots.push_back(id);
  return Applied::kUpdated;
}

DomDocument::Applied DomDocument::shadow_root_popped(const cdp::Json& params) {
  DomNode* host = find_mutable(read_id(params, "hostId"));
  const NodeId id = read_id(params, "rootId");
  if (!host || !erase_id(host->shadow_roots, id)) return Applied::kIgnored;
  erase_subtree(id);
  return Applied::kUpdated;
}

DomDocument::Applied DomDocument::pseudo_element_added(const cdp::Json& params) {
  const NodeId parent_id = read_id(params, "parentId");
  const Json* element = read_object(params, "pseudoElement");
  if (!find(parent_id) || !element) return Applied::kIgnored;
  const NodeId id = add_subtree(*element, parent_id);
  if (id == 0) return Applied::kIgnored;
  find_mutable(parent_id)->pseudo_elements.push_back(id);
  return Applied::kUpdated;
}

DomDocument::Applied DomDocument::pseudo_element_removed(const cdp::Json& params) {
  DomNode* parent = find_mutable(read_id(params, "parentId"));
  const NodeId id = read_id(params, "pseudoElementId");
  if (!parent || !erase_id(parent->pseudo_elements, id)) return Applied::kIgnored;
  erase_subtree(id);
  return Applied::kUpdated;
}

DomDocument::Applied DomDocument::distributed_nodes_updated(const cdp::Json& params) {
  DomNode* node = find_mutable(read_id(params, "insertionPointId"));
  const Json* list = read_array(params, "distributedNodes");
  if (!node || !list) return Applied::kIgnored;
  node->distributed_nodes = read_backend_nodes(*list);
  return Applied::kUpdated;
}

DomDocument::Applied DomDocument::inline_style_invalidated(const cdp::Json& params) {
  // The copy holds no style, so there is nothing to change; the event still counts as handled
  // when it is about a node the copy holds.
  const Json* ids = read_array(params, "nodeIds");
  if (!ids) return Applied::kIgnored;
  const bool held = std::any_of(ids->begin(), ids->end(), [&](const Json& id) {
    return id.is_number_integer() && find(id.get<NodeId>()) != nullptr;
  });
  return held ? Applied::kUpdated : Applied::kIgnored;
}

std::string_view node_event_type_name(const cdp::Event& event) { return event.method; }

}  // namespace vorrin::browser
