#pragma once
// Why the session keeps this copy, which nothing in the tool reads: it answers each
// DOM.documentUpdated with DOM.getDocument, and the DOM node events that follow name the nodes of
// that reply by id, so the copy holds what those events change, under the ids they use.
//
// A node holds only that, and the links that place it. The browser reports changes only for
// nodes it has pushed to this client, so an event naming a node missing here is about a node the
// client never saw (or already saw removed) and is ignored. Not thread-safe: the tab's tracking
// is its only writer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cdp/events.h"
#include "cdp/json.h"

namespace vorrin::browser {

using NodeId = std::int64_t;

// One node of the copy. Related nodes are held by id; 0 means none.
struct DomNode {
  // The node that holds this one, whichever of its lists or slots; the browser sends no parentId
  // for inserted nodes, shadow roots, pseudo elements and content documents.
  NodeId parent_id = 0;
  std::string node_value;
  std::optional<std::int64_t> child_node_count;
  std::vector<std::pair<std::string, std::string>> attributes;  // in the browser's order
  // False when the browser sent no children list: the node's children (child_node_count of
  // them) were never pushed, and `children` holds only those inserted since.
  bool children_known = false;
  std::vector<NodeId> children;
  std::vector<NodeId> shadow_roots;
  std::vector<NodeId> pseudo_elements;
  NodeId content_document = 0;
  NodeId template_content = 0;
  std::vector<std::int64_t> distributed_nodes;  // their backend node ids
};

class DomDocument {
 public:
  enum class Applied {
    kUpdated,
    kIgnored,        // a node event about a node the copy does not hold, or with unusable params
    kNotANodeEvent,  // not one of the DOM node events: the caller reports it
  };

  // Replaces the whole copy with `root` and its subtree. A root without a usable nodeId leaves
  // the copy empty.
  void reset(const cdp::Json& root);
  void clear();

  Applied apply(const cdp::Event& event);

  NodeId root_id() const { return root_id_; }
  const DomNode* find(NodeId id) const;
  std::size_t size() const { return nodes_.size(); }

 private:
  // Builds `json` and its subtree under `holder` and returns its id, or 0 if it has no usable id.
  // The returned node is not yet linked into any of the holder's lists; its descendants are.
  NodeId add_subtree(const cdp::Json& json, NodeId holder);
  // Unlinks `id` from its holder and drops it with its subtree from the index.
  void remove(NodeId id);
  void erase_subtree(NodeId id);
  bool is_self_or_ancestor(NodeId id, NodeId of) const;
  DomNode* find_mutable(NodeId id);

  Applied set_child_nodes(const cdp::Json& params);
  Applied child_node_inserted(const cdp::Json& params);
  Applied child_node_removed(const cdp::Json& params);
  Applied attribute_modified(const cdp::Json& params);
  Applied attribute_removed(const cdp::Json& params);
  Applied character_data_modified(const cdp::Json& params);
  Applied child_node_count_updated(const cdp::Json& params);
  Applied shadow_root_pushed(const cdp::Json& params);
  Applied shadow_root_popped(const cdp::Json& params);
  Applied pseudo_element_added(const cdp::Json& params);
  Applied pseudo_element_removed(const cdp::Json& params);
  Applied distributed_nodes_updated(const cdp::Json& params);
  Applied inline_style_invalidated(const cdp::Json& params);

  NodeId root_id_ = 0;
  std::unordered_map<NodeId, DomNode> nodes_;
};

namespace internal {
// Shared by the tree and the node events. Members of the wrong type read as absent.
NodeId read_id(const cdp::Json& object, const char* key);  // 0, never a browser's id, if none
// The backend node ids of a list of BackendNode records, as in a slot's distributed nodes.
std::vector<std::int64_t> read_backend_ids(const cdp::Json& list);
// False when `id` is not in `ids`.
bool erase_id(std::vector<NodeId>& ids, NodeId id);
}  // namespace internal

// The name "unhandled node event %T" prints for an event: its protocol method name.
std::string_view node_event_type_name(const cdp::Event& event);

}  // namespace vorrin::browser
