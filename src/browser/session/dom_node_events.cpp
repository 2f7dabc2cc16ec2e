/*
 * Applies the browser's DOM node events to the copy, so that it keeps matching the tree the
 * browser describes. apply() picks a handler by the event's method name; the handler looks up the
 * node concerned and reads the params it needs, and a missing one ends it with kIgnored and the
 * copy unchanged. Handlers that bring in nodes build them with add_subtree(), which sets the
 * parent but leaves linking the top node into a list to them. Handlers that take nodes out unlink
 * the id from its list first and then drop the subtree from the index. Events must be applied in
 * the order they arrived, since each one refers to ids as the earlier ones left them.
 */
#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "browser/session/dom_document.h"

namespace vorrin::browser {
namespace {

using cdp::Json;
using internal::erase_id;
using internal::read_id;

bool holds(const std::vector<NodeId>& ids, NodeId id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

DomDocument::Applied DomDocument::apply(const cdp::Event& event) {
  using Handler = Applied (DomDocument::*)(const cdp::Json&);
  // The size must equal the number of rows: a spare row would hold an empty name and a null
  // handler. An event without a row here is reported as kNotANodeEvent, even if a handler for it
  // exists.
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
    // Checked after the name matched, so a known event with unusable params is kIgnored rather
    // than reported as unknown.
    if (!event.params.is_object()) return Applied::kIgnored;
    return (this->*handler)(event.params);
  }
  return Applied::kNotANodeEvent;
}

DomDocument::Applied DomDocument::set_child_nodes(const cdp::Json& params) {
  // A missing or mistyped id reads as 0, which is never a key in the index, so the null check
  // below covers it too.
  const NodeId parent_id = read_id(params, "parentId");
  DomNode* parent = find_mutable(parent_id);
  const Json* nodes = cdp::lenient_array(params, "nodes");
  if (!parent || !nodes) return Applied::kIgnored;
  // The list replaces whatever was known of the parent's children; the browser re-sends nodes
  // it had pushed before under their old ids.
  for (NodeId child : std::exchange(parent->children, {})) erase_subtree(child);
  for (const Json& child : *nodes) {
    const NodeId id = add_subtree(child, parent_id);
    // Looked up afresh, because add_subtree() may have changed the index. It cannot be null:
    // add_subtree() drops a record that re-uses the id of its holder or of an ancestor. Linking at
    // once also lets a repeated id be unlinked again: nodes 5, 6, 5 end as children 6, 5.
    if (id != 0) find_mutable(parent_id)->children.push_back(id);
  }
  parent = find_mutable(parent_id);
  parent->children_known = true;
  // Taken from the finished list, so skipped records and repeated ids do not count; the 5, 6, 5
  // above give 2.
  parent->child_node_count = static_cast<std::int64_t>(parent->children.size());
  return Applied::kUpdated;
}

DomDocument::Applied DomDocument::child_node_inserted(const cdp::Json& params) {
  const NodeId parent_id = read_id(params, "parentNodeId");
  const std::optional<NodeId> previous_id = cdp::lenient_integer(params, "previousNodeId");
  const Json* node = cdp::lenient_object(params, "node");
  DomNode* parent = find_mutable(parent_id);
  if (!parent || !previous_id || !node) return Applied::kIgnored;
  // Checked before anything is built, so an unknown sibling leaves no unlinked subtree in the
  // index. An absent previousNodeId is ignored above, while an explicit 0 means the first place.
  if (*previous_id != 0 && !holds(parent->children, *previous_id)) return Applied::kIgnored;

  const NodeId id = add_subtree(*node, parent_id);
  if (id == 0) return Applied::kIgnored;
  parent = find_mutable(parent_id);
  auto& children = parent->children;
  auto at = children.begin();  // previousNodeId 0: the new first child
  if (*previous_id != 0) {
    // Searched only now, since add_subtree() may remove an old record from this list and so
    // invalidate earlier iterators. With children 4, 7 and previous 4, a new node 9 gives 4, 9, 7.
    at = std::find(children.begin(), children.end(), *previous_id);
    // Gone only if the inserted record itself re-used the sibling's id.
    if (at != children.end()) ++at;
  }
  children.insert(at, id);
  // The count is the browser's; one it sent at the top of the range stays there.
  if (parent->child_node_count &&
      *parent->child_node_count < std::numeric_limits<std::int64_t>::max()) {
    // If the id was already a child here, add_subtree() removed it and lowered the count, so a
    // move within the parent leaves the count as it was. An unset count stays unset.
    ++*parent->child_node_count;
  }
  return Applied::kUpdated;
}

DomDocument::Applied DomDocument::child_node_removed(const cdp::Json& params) {
  DomNode* parent = find_mutable(read_id(params, "parentNodeId"));
  const NodeId id = read_id(params, "nodeId");
  // The id must be among this parent's children; a shadow root, a pseudo element or another node's
  // child does not match and is left alone.
  if (!parent || !erase_id(parent->children, id)) return Applied::kIgnored;
  // An unset count compares as less than 0, so it is not dereferenced, and a count of 0 does not
  // turn negative.
  if (parent->child_node_count > 0) --*parent->child_node_count;
  erase_subtree(id);
  return Applied::kUpdated;
}

DomDocument::Applied DomDocument::attribute_modified(const cdp::Json& params) {
  DomNode* node = find_mutable(read_id(params, "nodeId"));
  const std::string* name = cdp::lenient_string(params, "name");
  const std::string* value = cdp::lenient_string(params, "value");
  if (!node || !name || !value) return Applied::kIgnored;
  auto it = std::find_if(node->attributes.begin(), node->attributes.end(),
                         [&](const auto& attribute) { return attribute.first == *name; });
  if (it != node->attributes.end()) {
    // Overwritten in place, which keeps the attribute's position; a new name goes to the end.
    it->second = *value;
  } else {
    node->attributes.emplace_back(*name, *value);
  }
  return Applied::kUpdated;
}

DomDocument::Applied DomDocument::attribute_removed(const cdp::Json& params) {
  DomNode* node = find_mutable(read_id(params, "nodeId"));
  const std::string* name = cdp::lenient_string(params, "name");
  if (!node || !name) return Applied::kIgnored;
  std::erase_if(node->attributes, [&](const auto& attribute) { return attribute.first == *name; });
  // Also returned when the node had no such attribute: the copy already agrees with the event.
  return Applied::kUpdated;
}

DomDocument::Applied DomDocument::character_data_modified(const cdp::Json& params) {
  DomNode* node = find_mutable(read_id(params, "nodeId"));
  const std::string* data = cdp::lenient_string(params, "characterData");
  if (!node || !data) return Applied::kIgnored;
  node->node_value = *data;
  return Applied::kUpdated;
}

DomDocument::Applied DomDocument::child_node_count_updated(const cdp::Json& params) {
  DomNode* node = find_mutable(read_id(params, "nodeId"));
  const std::optional<std::int64_t> count = cdp::lenient_integer(params, "childNodeCount");
  if (!node || !count) return Applied::kIgnored;
  // Only the number changes. The children list and children_known stay, so the count may exceed
  // the nodes held.
  node->child_node_count = *count;
  return Applied::kUpdated;
}

DomDocument::Applied DomDocument::shadow_root_pushed(const cdp::Json& params) {
  const NodeId host_id = read_id(params, "hostId");
  const Json* root = cdp::lenient_object(params, "root");
  if (!find(host_id) || !root) return Applied::kIgnored;
  const NodeId id = add_subtree(*root, host_id);
  if (id == 0) return Applied::kIgnored;
  // Shadow roots are kept apart from the children, so child_node_count does not change. Pushing a
  // root again does not list it twice, as add_subtree() unlinks the old record first.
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
  const Json* element = cdp::lenient_object(params, "pseudoElement");
  if (!find(parent_id) || !element) return Applied::kIgnored;
  const NodeId id = add_subtree(*element, parent_id);
  if (id == 0) return Applied::kIgnored;
  // As with shadow roots, the parent is looked up again after the build and its child count is
  // left alone.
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
  const Json* list = cdp::lenient_array(params, "distributedNodes");
  if (!node || !list) return Applied::kIgnored;
  // Replaces the whole list, so an empty one clears it. These are backend ids, which find() cannot
  // look up.
  node->distributed_nodes = internal::read_backend_ids(*list);
  return Applied::kUpdated;
}

DomDocument::Applied DomDocument::inline_style_invalidated(const cdp::Json& params) {
  // The copy holds no style, so there is nothing to change; the event still counts as handled
  // when it is about a node the copy holds.
  const Json* ids = cdp::lenient_array(params, "nodeIds");
  if (!ids) return Applied::kIgnored;
  const bool held = std::any_of(ids->begin(), ids->end(), [&](const Json& id) {
    // The type is tested first because ids come straight from the event, and one that is not an
    // integer must be passed over. One held node is enough; an empty list gives kIgnored.
    return id.is_number_integer() && find(id.get<NodeId>()) != nullptr;
  });
  return held ? Applied::kUpdated : Applied::kIgnored;
}

// The view does not own its text, so it must not be used after the event's method is gone.
std::string_view node_event_type_name(const cdp::Event& event) { return event.method; }

}  // namespace vorrin::browser
