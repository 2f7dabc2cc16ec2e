/*
 * Checks that DomDocument, a local copy of a page's node tree, stays equal to the browser's tree
 * while events change it. A test loads a tree with reset(), feeds events to apply() and looks at
 * the result. outline() writes the tree as one line of text to compare, and expect_consistent()
 * checks that the index by node id and the links between nodes agree. The last test replays a
 * recorded session and compares the copy, node by node, with the tree the browser sent later.
 */
#include "browser/session/dom_document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vorrin::browser {
namespace {

using cdp::Json;
using Applied = DomDocument::Applied;

// Carries the method name and the parsed parameters, with OtherEvent as the typed part, so apply()
// has just the name and the JSON to work from. Text that is not valid JSON makes parse throw,
// which fails the test.
cdp::Event event(std::string method, std::string_view params) {
  return cdp::Event{std::move(method), Json::parse(params), cdp::OtherEvent{}};
}

// One line per tree: id, [attributes], 'value', /count when it differs from the length of
// the children list (children never pushed, or a count out of step), then the node's lists.
void outline_node(const DomDocument& doc, NodeId id, std::string& out) {
  // An id that is linked but not indexed prints as "?" and the id, so a dangling link shows up in
  // the compared text instead of crashing the helper.
  const DomNode* node = doc.find(id);
  if (!node) {
    out += "?" + std::to_string(id);
    return;
  }
  out += std::to_string(id);
  if (!node->attributes.empty()) {
    out += "[";
    for (std::size_t i = 0; i < node->attributes.size(); ++i) {
      // An attribute with an empty value still prints its equals sign, as in [class=x,dir=], so it
      // differs from one that is absent.
      out += (i ? "," : "") + node->attributes[i].first + "=" + node->attributes[i].second;
    }
    out += "]";
  }
  if (!node->node_value.empty()) out += "'" + node->node_value + "'";
  // Shows a count only where it tells something. Node 9 of kTree has a count of 1 and no pushed
  // children, so it prints as 9/1; node 4 has a count of 3 and three children, so it prints no
  // count. A node without any count prints none either.
  if (node->child_node_count &&
      *node->child_node_count != static_cast<std::int64_t>(node->children.size())) {
    out += "/" + std::to_string(*node->child_node_count);
  }
  // These are backend ids, not node ids, so they cannot be looked up with find() and are printed
  // as they are: slot 13 holding backend node 77 gives 13~77.
  for (const std::int64_t backend_id : node->distributed_nodes) {
    out += "~" + std::to_string(backend_id);
  }
  // Prints nothing for an empty list. The first character of the label picks the closing bracket:
  // "(" is closed by ")", and the labels that end in "{" by "}".
  auto list = [&](const char* label, const std::vector<NodeId>& ids) {
    if (ids.empty()) return;
    out += label;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i) out += ",";
      // Recursive, so it suits the small trees here; the test with 100000 nested nodes checks
      // size() and find() instead.
      outline_node(doc, ids[i], out);
    }
    out += label[0] == '(' ? ")" : "}";
  };
  // The order is fixed: children, shadow roots, pseudo elements, content document, template
  // content. The expected texts depend on it.
  list("(", node->children);
  list(" shadow{", node->shadow_roots);
  list(" pseudo{", node->pseudo_elements);
  // Id 0 means there is no such node. The single id is wrapped in a vector so that the same lambda
  // can print it.
  if (node->content_document) list(" content{", {node->content_document});
  if (node->template_content) list(" template{", {node->template_content});
}

std::string outline(const DomDocument& doc) {
  std::string out;
  // An empty copy has no root to find and gives an empty string.
  if (doc.find(doc.root_id())) outline_node(doc, doc.root_id(), out);
  return out;
}

// Index matches tree: every node reachable from the root exactly once, each held by the node its
// parent_id names, and nothing in the index that the tree does not reach.
void expect_consistent(const DomDocument& doc) {
  // Without a root nothing can be reachable, so any node still indexed would be a leftover of an
  // earlier tree.
  if (!doc.find(doc.root_id())) {
    EXPECT_EQ(doc.size(), 0u);
    return;
  }
  std::set<NodeId> seen;
  // Pairs of a node and the node that holds it, worked off as a stack instead of by recursion. The
  // root starts with holder 0, so its parent_id has to be 0.
  std::vector<std::pair<NodeId, NodeId>> pending{{doc.root_id(), 0}};
  while (!pending.empty()) {
    const auto [id, holder] = pending.back();
    pending.pop_back();
    const DomNode* node = doc.find(id);
    // ASSERT leaves this helper only, not the calling test. It must come before the lines that use
    // node.
    ASSERT_NE(node, nullptr) << "linked but not indexed: " << id;
    // Holds for shadow roots, pseudo elements and template contents as well. Their records in
    // kTree have no parentId, so the copy has to set the link from the node that holds them.
    EXPECT_EQ(node->parent_id, holder) << "node " << id;
    // insert() reports false for an id seen before, which means two places in the tree link the
    // same node.
    EXPECT_TRUE(seen.insert(id).second) << "linked twice: " << id;
    for (const auto* ids : {&node->children, &node->shadow_roots, &node->pseudo_elements}) {
      for (NodeId related : *ids) pending.push_back({related, id});
    }
    if (node->content_document) pending.push_back({node->content_document, id});
    if (node->template_content) pending.push_back({node->template_content, id});
  }
  // Each node seen was found in the index, so a larger index means that a removal or replacement
  // unlinked nodes without deleting them.
  EXPECT_EQ(seen.size(), doc.size()) << "indexed nodes the tree does not reach";
}

// A small document in the browser's shape: P:7 hosts a shadow root, DIV:5 has a ::before, the
// template's content was never expanded.
constexpr std::string_view kTree = R"({
  "nodeId": 1, "backendNodeId": 101, "nodeType": 9, "nodeName": "#document", "localName": "",
  "nodeValue": "", "childNodeCount": 1, "children": [{
    "nodeId": 2, "parentId": 1, "nodeType": 1, "nodeName": "HTML", "localName": "html",
    "nodeValue": "", "childNodeCount": 2, "attributes": [], "children": [
      {"nodeId": 3, "parentId": 2, "nodeType": 1, "nodeName": "HEAD", "childNodeCount": 0,
       "children": []},
      {"nodeId": 4, "parentId": 2, "nodeType": 1, "nodeName": "BODY", "childNodeCount": 3,
       "attributes": ["class", "x"], "children": [
        {"nodeId": 5, "parentId": 4, "nodeType": 1, "nodeName": "DIV", "childNodeCount": 1,
         "attributes": ["id", "a", "title", "t"],
         "children": [{"nodeId": 6, "parentId": 5, "nodeType": 3, "nodeName": "#text",
                       "nodeValue": "hi"}],
         "pseudoElements": [{"nodeId": 14, "nodeType": 1, "nodeName": "::before",
                             "pseudoType": "before", "childNodeCount": 0}]},
        {"nodeId": 7, "parentId": 4, "nodeType": 1, "nodeName": "P", "childNodeCount": 0,
         "children": [],
         "shadowRoots": [{"nodeId": 12, "nodeType": 11, "nodeName": "#document-fragment",
                          "shadowRootType": "open", "childNodeCount": 1,
                          "children": [{"nodeId": 13, "parentId": 12, "nodeType": 1,
                                        "nodeName": "SLOT", "childNodeCount": 0,
                                        "children": []}]}]},
        {"nodeId": 8, "parentId": 4, "nodeType": 1, "nodeName": "TEMPLATE", "childNodeCount": 0,
         "children": [],
         "templateContent": {"nodeId": 9, "nodeType": 11, "nodeName": "#document-fragment",
                             "childNodeCount": 1}}]}]}]})";

// Node 5 reads as: attributes id=a and title=t, child 6 with the text hi, pseudo element 14. Node
// 7 has no children but a shadow root 12 that holds 13. Node 8 has a template content 9 whose one
// child was not pushed.
constexpr std::string_view kTreeOutline =
    "1(2(3,4[class=x](5[id=a,title=t](6'hi') "
    "pseudo{14},7 shadow{12(13)},8 "
    "template{9/1})))";

TEST(DomDocument, ResetHoldsTheReplyAndReplacesTheOldCopy) {
  DomDocument doc;
  doc.reset(Json::parse(kTree));
  EXPECT_EQ(outline(doc), kTreeOutline);
  // Counts every node of the tree, not just those in children lists: the shadow root 12 with its
  // slot 13, the pseudo element 14 and the template content 9 are among the twelve.
  EXPECT_EQ(doc.size(), 12u);
  expect_consistent(doc);

  doc.reset(Json::parse(R"({"nodeId": 40, "nodeName": "#document", "children": []})"));
  // Just the id: the record has no childNodeCount, and a missing count is kept as missing rather
  // than as 0.
  EXPECT_EQ(outline(doc), "40");
  EXPECT_EQ(doc.size(), 1u);
  // Node 4 belonged to the first tree. A hit here would mean that reset() added to the old index
  // instead of replacing it.
  EXPECT_EQ(doc.find(4), nullptr);

  doc.reset(Json::parse(R"({"nodeName": "#document"})"));  // no usable nodeId
  // A root without an id cannot be stored. The copy ends up empty and does not fall back to the
  // tree it had before.
  EXPECT_EQ(doc.find(doc.root_id()), nullptr);
  EXPECT_EQ(doc.size(), 0u);
}

// One event applied to a fresh kTree, with the result it must give. The name doubles as the test's
// name, so it has to be unique and fit for an identifier.
struct EventCase {
  const char* name;
  const char* method;
  const char* params;
  // kUpdated means the event concerned nodes the copy holds, even if nothing visible changed.
  // kIgnored means it did not fit the copy, and kNotANodeEvent that apply() does not handle this
  // method.
  Applied applied;
  const char* outline;  // nullptr: the tree is unchanged
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages,
// instead of the raw bytes of the struct.
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class DomEventTest : public ::testing::TestWithParam<EventCase> {};

// Every case loads its own copy, so the cases do not depend on each other or on their order.
// Inserts and removals must also keep the parent's count in step: after an insert under node 4 its
// count goes from 3 to 4 and the outline shows no "/", which it would if just the list had grown.
TEST_P(DomEventTest, UpdatesTheCopyAndKeepsTheIndexInStep) {
  const EventCase& c = GetParam();
  DomDocument doc;
  doc.reset(Json::parse(kTree));
  // One known node is enough for an update: inlineStyleInvalidated with the ids 99 and 5 gives
  // kUpdated, with 98 and 99 it gives kIgnored. A previous sibling that belongs to another parent
  // makes an insert fail as a whole; the node is not put at some other place.
  EXPECT_EQ(doc.apply(event(c.method, c.params)), c.applied);
  // Compared as text, not as pointers. For ignored events this proves that the tree was left as it
  // was, with no part of the event applied.
  EXPECT_EQ(outline(doc), c.outline ? std::string_view(c.outline) : kTreeOutline);
  // Matters most where ids are used again. Inserting a new node 7 under node 3 first drops the old
  // 7 with its shadow root 12 and slot 13, so twelve nodes become ten: three go and one comes. A
  // setChildNodes record that names an ancestor of the parent is skipped, as linking it would
  // close a loop, while the other records are kept.
  expect_consistent(doc);
}

// Each outline is the whole tree after the event; compare with kTreeOutline to see the change.
const EventCase kEventCases[] = {
    {"InsertAfterPreviousSibling", "DOM.childNodeInserted",
     R"({"parentNodeId": 4, "previousNodeId": 5, "node": {"nodeId": 20, "nodeName": "B",
         "childNodeCount": 1, "children": [{"nodeId": 21, "nodeName": "#text", "nodeValue": "n"}]}})",
     Applied::kUpdated,
     "1(2(3,4[class=x](5[id=a,title=t](6'hi') "
     "pseudo{14},20(21'n'),7 shadow{12(13)},8 "
     "template{9/1})))"},
    {"InsertAsFirstChildWithChildrenNotPushed", "DOM.childNodeInserted",
     R"({"parentNodeId": 3, "previousNodeId": 0,
         "node": {"nodeId": 20, "nodeName": "TITLE", "childNodeCount": 1}})",
     Applied::kUpdated,
     "1(2(3(20/1),4[class=x](5[id=a,title=t](6'hi') "
     "pseudo{14},7 shadow{12(13)},8 "
     "template{9/1})))"},
    {"InsertAfterASiblingOfAnotherParent", "DOM.childNodeInserted",
     R"({"parentNodeId": 4, "previousNodeId": 6, "node": {"nodeId": 20, "nodeName": "B"}})",
     Applied::kIgnored, nullptr},
    {"InsertReusingTheIdOfANodeElsewhere", "DOM.childNodeInserted",
     R"({"parentNodeId": 3, "previousNodeId": 0, "node": {"nodeId": 7, "nodeName": "META"}})",
     Applied::kUpdated,
     "1(2(3(7),4[class=x](5[id=a,title=t](6'hi') "
     "pseudo{14},8 template{9/1})))"},
    {"InsertOfARecordWithoutNodeId", "DOM.childNodeInserted",
     R"({"parentNodeId": 4, "previousNodeId": 0, "node": {"nodeName": "B"}})", Applied::kIgnored,
     nullptr},
    {"RemoveDropsTheSubtreeWithShadowRoots", "DOM.childNodeRemoved",
     R"({"parentNodeId": 4, "nodeId": 7})", Applied::kUpdated,
     "1(2(3,4[class=x](5[id=a,title=t](6'hi') "
     "pseudo{14},8 template{9/1})))"},
    {"RemoveFromTheWrongParent", "DOM.childNodeRemoved", R"({"parentNodeId": 2, "nodeId": 5})",
     Applied::kIgnored, nullptr},
    {"SetChildNodesReplacesKnownChildren", "DOM.setChildNodes",
     R"({"parentId": 4, "nodes": [
         {"nodeId": 5, "parentId": 4, "nodeName": "DIV", "childNodeCount": 1},
         {"nodeId": 30, "parentId": 4, "nodeName": "SPAN", "children": []}]})",
     Applied::kUpdated, "1(2(3,4[class=x](5/1,30)))"},
    {"SetChildNodesThatWouldHoldItsOwnAncestor", "DOM.setChildNodes",
     R"({"parentId": 3, "nodes": [{"nodeId": 2, "nodeName": "HTML"},
                                  {"nodeId": 31, "nodeName": "BASE"}]})",
     Applied::kUpdated,
     "1(2(3(31),4[class=x](5[id=a,title=t](6'hi') "
     "pseudo{14},7 shadow{12(13)},8 "
     "template{9/1})))"},
    {"AttributeModifiedKeepsTheOrder", "DOM.attributeModified",
     R"({"nodeId": 5, "name": "id", "value": "b"})", Applied::kUpdated,
     "1(2(3,4[class=x](5[id=b,title=t](6'hi') "
     "pseudo{14},7 shadow{12(13)},8 "
     "template{9/1})))"},
    {"AttributeModifiedAddsANewOneLast", "DOM.attributeModified",
     R"({"nodeId": 4, "name": "dir", "value": ""})", Applied::kUpdated,
     "1(2(3,4[class=x,dir=](5[id=a,title=t](6'hi') "
     "pseudo{14},7 shadow{12(13)},8 "
     "template{9/1})))"},
    {"AttributeModifiedWithoutValue", "DOM.attributeModified", R"({"nodeId": 4, "name": "dir"})",
     Applied::kIgnored, nullptr},
    {"AttributeRemoved", "DOM.attributeRemoved", R"({"nodeId": 5, "name": "id"})",
     Applied::kUpdated,
     "1(2(3,4[class=x](5[title=t](6'hi') "
     "pseudo{14},7 shadow{12(13)},8 "
     "template{9/1})))"},
    {"CharacterDataModified", "DOM.characterDataModified",
     R"({"nodeId": 6, "characterData": "bye"})", Applied::kUpdated,
     "1(2(3,4[class=x](5[id=a,title=t](6'bye') "
     "pseudo{14},7 shadow{12(13)},8 "
     "template{9/1})))"},
    {"ChildNodeCountUpdated", "DOM.childNodeCountUpdated", R"({"nodeId": 9, "childNodeCount": 4})",
     Applied::kUpdated,
     "1(2(3,4[class=x](5[id=a,title=t](6'hi') "
     "pseudo{14},7 shadow{12(13)},8 "
     "template{9/4})))"},
    {"ShadowRootPushed", "DOM.shadowRootPushed",
     R"({"hostId": 5, "root": {"nodeId": 40, "nodeName": "#document-fragment",
         "shadowRootType": "closed", "childNodeCount": 0, "children": []}})",
     Applied::kUpdated,
     "1(2(3,4[class=x](5[id=a,title=t](6'hi') "
     "shadow{40} pseudo{14},7 "
     "shadow{12(13)},8 template{9/1})))"},
    {"ShadowRootPopped", "DOM.shadowRootPopped", R"({"hostId": 7, "rootId": 12})",
     Applied::kUpdated,
     "1(2(3,4[class=x](5[id=a,title=t](6'hi') "
     "pseudo{14},7,8 template{9/1})))"},
    {"ShadowRootPoppedFromAnotherHost", "DOM.shadowRootPopped", R"({"hostId": 5, "rootId": 12})",
     Applied::kIgnored, nullptr},
    {"PseudoElementAdded", "DOM.pseudoElementAdded",
     R"({"parentId": 5, "pseudoElement": {"nodeId": 41, "nodeName": "::after",
         "pseudoType": "after"}})",
     Applied::kUpdated,
     "1(2(3,4[class=x](5[id=a,title=t](6'hi') "
     "pseudo{14,41},7 shadow{12(13)},8 "
     "template{9/1})))"},
    {"PseudoElementRemoved", "DOM.pseudoElementRemoved",
     R"({"parentId": 5, "pseudoElementId": 14})", Applied::kUpdated,
     "1(2(3,4[class=x](5[id=a,title=t](6'hi'),7 "
     "shadow{12(13)},8 template{9/1})))"},
    {"DistributedNodesUpdated", "DOM.distributedNodesUpdated",
     R"({"insertionPointId": 13, "distributedNodes": [
         {"nodeType": 3, "nodeName": "#text", "backendNodeId": 77}]})",
     Applied::kUpdated,
     "1(2(3,4[class=x](5[id=a,title=t](6'hi') "
     "pseudo{14},7 shadow{12(13~77)},8 "
     "template{9/1})))"},
    {"InlineStyleInvalidatedChangesNothing", "DOM.inlineStyleInvalidated",
     R"({"nodeIds": [99, 5]})", Applied::kUpdated, nullptr},
    // Events about nodes the copy does not hold.
    {"InsertUnderUnknownParent", "DOM.childNodeInserted",
     R"({"parentNodeId": 99, "previousNodeId": 0, "node": {"nodeId": 20, "nodeName": "B"}})",
     Applied::kIgnored, nullptr},
    {"RemoveUnknownNode", "DOM.childNodeRemoved", R"({"parentNodeId": 4, "nodeId": 99})",
     Applied::kIgnored, nullptr},
    {"SetChildNodesOfUnknownParent", "DOM.setChildNodes",
     R"({"parentId": 99, "nodes": [{"nodeId": 20, "nodeName": "B"}]})", Applied::kIgnored, nullptr},
    {"AttributeOfUnknownNode", "DOM.attributeModified",
     R"({"nodeId": 99, "name": "id", "value": "b"})", Applied::kIgnored, nullptr},
    {"AttributeRemovedOfUnknownNode", "DOM.attributeRemoved", R"({"nodeId": 99, "name": "id"})",
     Applied::kIgnored, nullptr},
    {"CharacterDataOfUnknownNode", "DOM.characterDataModified",
     R"({"nodeId": 99, "characterData": "x"})", Applied::kIgnored, nullptr},
    {"CountOfUnknownNode", "DOM.childNodeCountUpdated", R"({"nodeId": 99, "childNodeCount": 1})",
     Applied::kIgnored, nullptr},
    {"ShadowRootOnUnknownHost", "DOM.shadowRootPushed",
     R"({"hostId": 99, "root": {"nodeId": 40, "nodeName": "#document-fragment"}})",
     Applied::kIgnored, nullptr},
    {"PseudoElementOnUnknownParent", "DOM.pseudoElementAdded",
     R"({"parentId": 99, "pseudoElement": {"nodeId": 41, "nodeName": "::after"}})",
     Applied::kIgnored, nullptr},
    {"PseudoElementRemovedUnknown", "DOM.pseudoElementRemoved",
     R"({"parentId": 5, "pseudoElementId": 99})", Applied::kIgnored, nullptr},
    {"DistributedNodesOfUnknownSlot", "DOM.distributedNodesUpdated",
     R"({"insertionPointId": 99, "distributedNodes": []})", Applied::kIgnored, nullptr},
    {"InlineStyleOfUnknownNodes", "DOM.inlineStyleInvalidated", R"({"nodeIds": [98, 99]})",
     Applied::kIgnored, nullptr},
    // DOM events that are not node events: the tracking handles documentUpdated itself and
    // reports the rest.
    {"DocumentUpdated", "DOM.documentUpdated", "{}", Applied::kNotANodeEvent, nullptr},
    {"TopLayerElementsUpdated", "DOM.topLayerElementsUpdated", "{}", Applied::kNotANodeEvent,
     nullptr},
    {"ScrollableFlagUpdated", "DOM.scrollableFlagUpdated", R"({"nodeId": 5, "isScrollable": true})",
     Applied::kNotANodeEvent, nullptr},
};

// The lambda turns the case's name into the test's name. GoogleTest accepts letters, digits and
// underscores there and refuses duplicates, which is why the names in the table are written
// without blanks.
INSTANTIATE_TEST_SUITE_P(Events, DomEventTest, ::testing::ValuesIn(kEventCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DomDocument, UnhandledEventTypeNameIsTheMethod) {
  // An event without a type of its own can still be told apart in a report, because its method
  // name is used.
  EXPECT_EQ(node_event_type_name(event("DOM.topLayerElementsUpdated", "{}")),
            "DOM.topLayerElementsUpdated");
}

TEST(DomDocument, EventsOnAnEmptyCopyAreIgnored) {
  DomDocument doc;
  // Id 0 is what the root's parent_id holds and stands for no node. An empty copy must not take it
  // for a parent it knows.
  EXPECT_EQ(doc.apply(event("DOM.setChildNodes", R"({"parentId": 0, "nodes": []})")),
            Applied::kIgnored);
  // An insert cannot create a root. Just reset() can fill an empty copy, so the node must not be
  // indexed either.
  EXPECT_EQ(doc.apply(event("DOM.childNodeInserted",
                            R"({"parentNodeId": 0, "previousNodeId": 0, "node": {"nodeId": 1}})")),
            Applied::kIgnored);
  EXPECT_EQ(doc.size(), 0u);
}

// Pages can nest elements far deeper than a thread's stack would allow a recursive walk.
TEST(DomDocument, DeeplyNestedTreeIsBuiltAndRemovedWholly) {
  // Also the highest id, since the nodes are numbered from 1 without gaps. The expected size is
  // therefore the same number.
  constexpr NodeId kDepth = 100000;
  Json root = {{"nodeId", 1}, {"nodeName", "#document"}};
  // Points at the deepest node so far. Each step gives it a single child and moves on to that
  // child. The pointer stays valid because an array is not changed again after its one element was
  // added.
  Json* tip = &root;
  for (NodeId id = 2; id <= kDepth; ++id) {
    (*tip)["children"] = Json::array({{{"nodeId", id}, {"nodeName", "DIV"}}});
    tip = &(*tip)["children"][0];
  }
  DomDocument doc;
  doc.reset(root);
  EXPECT_EQ(doc.size(), static_cast<std::size_t>(kDepth));
  // Checks the far end of the chain: node 100000 must hang under node 99999.
  EXPECT_EQ(doc.find(kDepth)->parent_id, kDepth - 1);
  // Removes node 2 and with it the 99998 nodes below it, so just the root is left. Deleting only
  // the named node would leave the rest in the index, and size() would show it.
  EXPECT_EQ(doc.apply(event("DOM.childNodeRemoved", R"({"parentNodeId": 1, "nodeId": 2})")),
            Applied::kUpdated);
  EXPECT_EQ(doc.size(), 1u);
}

// A session recorded from Chromium 156: DOM.getDocument (depth 2), DOM.requestChildNodes of the
// body (depth -1, pierce) and a script that inserts, moves and removes nodes, edits attributes
// and text, attaches a shadow root, toggles a ::before, edits a declarative shadow root and an
// iframe's document, then removes the shadow host; last a DOM.getDocument of the whole tree.
// Same line format as the recorded sessions in VORRIN_FIXTURES_DIR.
constexpr std::string_view kRecordedSession = R"jsonl(
{"t":2824.5,"dir":"in","msg":"{\"method\":\"DOM.documentUpdated\",\"params\":{},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":2912.5,"dir":"in","msg":"{\"method\":\"DOM.documentUpdated\",\"params\":{},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":3389.7,"dir":"out","msg":"{\"id\":8,\"method\":\"DOM.getDocument\",\"params\":{\"depth\":2},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":3393.4,"dir":"in","msg":"{\"id\":8,\"result\":{\"root\":{\"nodeId\":1,\"backendNodeId\":3,\"nodeType\":9,\"nodeName\":\"#document\",\"localName\":\"\",\"nodeValue\":\"\",\"childNodeCount\":2,\"children\":[{\"nodeId\":2,\"parentId\":1,\"backendNodeId\":7,\"nodeType\":10,\"nodeName\":\"html\",\"localName\":\"\",\"nodeValue\":\"\",\"publicId\":\"\",\"systemId\":\"\"},{\"nodeId\":3,\"parentId\":1,\"backendNodeId\":8,\"nodeType\":1,\"nodeName\":\"HTML\",\"localName\":\"html\",\"nodeValue\":\"\",\"childNodeCount\":2,\"children\":[{\"nodeId\":4,\"parentId\":3,\"backendNodeId\":9,\"nodeType\":1,\"nodeName\":\"HEAD\",\"localName\":\"head\",\"nodeValue\":\"\",\"childNodeCount\":2,\"attributes\":[]},{\"nodeId\":5,\"parentId\":3,\"backendNodeId\":6,\"nodeType\":1,\"nodeName\":\"BODY\",\"localName\":\"body\",\"nodeValue\":\"\",\"childNodeCount\":6,\"attributes\":[]}],\"attributes\":[],\"frameId\":\"BB99B1FDC966C4AF368411A6AB543B31\"}],\"documentURL\":\"file:///tmp/dom-rec/page.html\",\"baseURL\":\"file:///tmp/dom-rec/page.html\",\"xmlVersion\":\"\",\"compatibilityMode\":\"NoQuirksMode\"}},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":3590.4,"dir":"out","msg":"{\"id\":9,\"method\":\"DOM.requestChildNodes\",\"params\":{\"nodeId\":5,\"depth\":-1,\"pierce\":true},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":3593.3,"dir":"in","msg":"{\"method\":\"DOM.setChildNodes\",\"params\":{\"parentId\":5,\"nodes\":[{\"nodeId\":6,\"parentId\":5,\"backendNodeId\":10,\"nodeType\":1,\"nodeName\":\"DIV\",\"localName\":\"div\",\"nodeValue\":\"\",\"childNodeCount\":2,\"children\":[{\"nodeId\":7,\"parentId\":6,\"backendNodeId\":11,\"nodeType\":1,\"nodeName\":\"P\",\"localName\":\"p\",\"nodeValue\":\"\",\"childNodeCount\":1,\"children\":[{\"nodeId\":8,\"parentId\":7,\"backendNodeId\":12,\"nodeType\":3,\"nodeName\":\"#text\",\"localName\":\"\",\"nodeValue\":\"one\"}],\"attributes\":[\"id\",\"one\"]},{\"nodeId\":9,\"parentId\":6,\"backendNodeId\":13,\"nodeType\":1,\"nodeName\":\"P\",\"localName\":\"p\",\"nodeValue\":\"\",\"childNodeCount\":1,\"children\":[{\"nodeId\":10,\"parentId\":9,\"backendNodeId\":14,\"nodeType\":3,\"nodeName\":\"#text\",\"localName\":\"\",\"nodeValue\":\"two\"}],\"attributes\":[\"id\",\"two\"]}],\"attributes\":[\"id\",\"list\",\"class\",\"a\"]},{\"nodeId\":11,\"parentId\":5,\"backendNodeId\":15,\"nodeType\":1,\"nodeName\":\"DIV\",\"localName\":\"div\",\"nodeValue\":\"\",\"childNodeCount\":0,\"children\":[],\"attributes\":[\"id\",\"host\"]},{\"nodeId\":12,\"parentId\":5,\"backendNodeId\":16,\"nodeType\":1,\"nodeName\":\"DIV\",\"localName\":\"div\",\"nodeValue\":\"\",\"childNodeCount\":1,\"children\":[{\"nodeId\":17,\"parentId\":12,\"backendNodeId\":19,\"nodeType\":3,\"nodeName\":\"#text\",\"localName\":\"\",\"nodeValue\":\"x\"}],\"attributes\":[\"id\",\"dsd\"],\"shadowRoots\":[{\"nodeId\":13,\"backendNodeId\":17,\"nodeType\":11,\"nodeName\":\"#document-fragment\",\"localName\":\"\",\"nodeValue\":\"\",\"childNodeCount\":2,\"children\":[{\"nodeId\":14,\"parentId\":13,\"backendNodeId\":18,\"nodeType\":1,\"nodeName\":\"SLOT\",\"localName\":\"slot\",\"nodeValue\":\"\",\"childNodeCount\":0,\"children\":[],\"attributes\":[],\"distributedNodes\":[{\"nodeType\":3,\"nodeName\":\"#text\",\"backendNodeId\":19}]},{\"nodeId\":15,\"parentId\":13,\"backendNodeId\":20,\"nodeType\":1,\"nodeName\":\"U\",\"localName\":\"u\",\"nodeValue\":\"\",\"childNodeCount\":1,\"children\":[{\"nodeId\":16,\"parentId\":15,\"backendNodeId\":21,\"nodeType\":3,\"nodeName\":\"#text\",\"localName\":\"\",\"nodeValue\":\"s\"}],\"attributes\":[]}],\"shadowRootType\":\"open\"}]},{\"nodeId\":18,\"parentId\":5,\"backendNodeId\":22,\"nodeType\":1,\"nodeName\":\"TEMPLATE\",\"localName\":\"template\",\"nodeValue\":\"\",\"childNodeCount\":0,\"children\":[],\"attributes\":[\"id\",\"tpl\"],\"templateContent\":{\"nodeId\":19,\"backendNodeId\":23,\"nodeType\":11,\"nodeName\":\"#document-fragment\",\"localName\":\"\",\"nodeValue\":\"\",\"childNodeCount\":1}},{\"nodeId\":20,\"parentId\":5,\"backendNodeId\":24,\"nodeType\":1,\"nodeName\":\"SPAN\",\"localName\":\"span\",\"nodeValue\":\"\",\"childNodeCount\":1,\"children\":[{\"nodeId\":21,\"parentId\":20,\"backendNodeId\":25,\"nodeType\":3,\"nodeName\":\"#text\",\"localName\":\"\",\"nodeValue\":\"old\"}],\"attributes\":[\"id\",\"txt\"]},{\"nodeId\":22,\"parentId\":5,\"backendNodeId\":26,\"nodeType\":1,\"nodeName\":\"IFRAME\",\"localName\":\"iframe\",\"nodeValue\":\"\",\"childNodeCount\":0,\"children\":[],\"attributes\":[\"srcdoc\",\"<p>in frame</p>\"],\"frameId\":\"4A00D4E9B5734BAC1D40B6B81E1E24EC\",\"contentDocument\":{\"nodeId\":23,\"backendNodeId\":5,\"nodeType\":9,\"nodeName\":\"#document\",\"localName\":\"\",\"nodeValue\":\"\",\"childNodeCount\":1,\"children\":[{\"nodeId\":24,\"parentId\":23,\"backendNodeId\":27,\"nodeType\":1,\"nodeName\":\"HTML\",\"localName\":\"html\",\"nodeValue\":\"\",\"childNodeCount\":2,\"children\":[{\"nodeId\":25,\"parentId\":24,\"backendNodeId\":28,\"nodeType\":1,\"nodeName\":\"HEAD\",\"localName\":\"head\",\"nodeValue\":\"\",\"childNodeCount\":0,\"children\":[],\"attributes\":[]},{\"nodeId\":26,\"parentId\":24,\"backendNodeId\":29,\"nodeType\":1,\"nodeName\":\"BODY\",\"localName\":\"body\",\"nodeValue\":\"\",\"childNodeCount\":1,\"children\":[{\"nodeId\":27,\"parentId\":26,\"backendNodeId\":30,\"nodeType\":1,\"nodeName\":\"P\",\"localName\":\"p\",\"nodeValue\":\"\",\"childNodeCount\":1,\"children\":[{\"nodeId\":28,\"parentId\":27,\"backendNodeId\":31,\"nodeType\":3,\"nodeName\":\"#text\",\"localName\":\"\",\"nodeValue\":\"in frame\"}],\"attributes\":[]}],\"attributes\":[]}],\"attributes\":[],\"frameId\":\"4A00D4E9B5734BAC1D40B6B81E1E24EC\"}],\"documentURL\":\"about:srcdoc\",\"baseURL\":\"file:///tmp/dom-rec/page.html\",\"xmlVersion\":\"\",\"compatibilityMode\":\"NoQuirksMode\"}}]},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":3595.9,"dir":"in","msg":"{\"id\":9,\"result\":{},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":4119.2,"dir":"in","msg":"{\"method\":\"DOM.childNodeInserted\",\"params\":{\"parentNodeId\":6,\"previousNodeId\":9,\"node\":{\"nodeId\":29,\"backendNodeId\":32,\"nodeType\":1,\"nodeName\":\"P\",\"localName\":\"p\",\"nodeValue\":\"\",\"childNodeCount\":1,\"children\":[{\"nodeId\":30,\"parentId\":29,\"backendNodeId\":33,\"nodeType\":3,\"nodeName\":\"#text\",\"localName\":\"\",\"nodeValue\":\"three\"}],\"attributes\":[\"id\",\"three\"]}},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":4169.0,"dir":"in","msg":"{\"method\":\"DOM.childNodeInserted\",\"params\":{\"parentNodeId\":6,\"previousNodeId\":0,\"node\":{\"nodeId\":31,\"backendNodeId\":34,\"nodeType\":1,\"nodeName\":\"P\",\"localName\":\"p\",\"nodeValue\":\"\",\"childNodeCount\":1,\"attributes\":[]}},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":4219.0,"dir":"in","msg":"{\"method\":\"DOM.childNodeRemoved\",\"params\":{\"parentNodeId\":6,\"nodeId\":9},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":4271.4,"dir":"in","msg":"{\"method\":\"DOM.attributeModified\",\"params\":{\"nodeId\":6,\"name\":\"data-x\",\"value\":\"1\"},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":4271.5,"dir":"in","msg":"{\"method\":\"DOM.attributeModified\",\"params\":{\"nodeId\":6,\"name\":\"class\",\"value\":\"a b\"},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":4320.9,"dir":"in","msg":"{\"method\":\"DOM.attributeRemoved\",\"params\":{\"nodeId\":6,\"name\":\"data-x\"},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":4371.9,"dir":"in","msg":"{\"method\":\"DOM.characterDataModified\",\"params\":{\"nodeId\":21,\"characterData\":\"new\"},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":4423.8,"dir":"in","msg":"{\"method\":\"DOM.shadowRootPushed\",\"params\":{\"hostId\":11,\"root\":{\"nodeId\":32,\"backendNodeId\":35,\"nodeType\":11,\"nodeName\":\"#document-fragment\",\"localName\":\"\",\"nodeValue\":\"\",\"childNodeCount\":0,\"shadowRootType\":\"open\"}},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":4424.9,"dir":"in","msg":"{\"method\":\"DOM.childNodeCountUpdated\",\"params\":{\"nodeId\":32,\"childNodeCount\":1},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":4424.9,"dir":"in","msg":"{\"method\":\"DOM.childNodeCountUpdated\",\"params\":{\"nodeId\":32,\"childNodeCount\":2},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":4475.3,"dir":"in","msg":"{\"method\":\"DOM.attributeModified\",\"params\":{\"nodeId\":7,\"name\":\"class\",\"value\":\"mark\"},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":4478.5,"dir":"in","msg":"{\"method\":\"DOM.pseudoElementAdded\",\"params\":{\"parentId\":7,\"pseudoElement\":{\"nodeId\":33,\"backendNodeId\":36,\"nodeType\":1,\"nodeName\":\"::before\",\"localName\":\"::before\",\"nodeValue\":\"\",\"childNodeCount\":0,\"attributes\":[],\"pseudoType\":\"before\"}},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":4530.3,"dir":"in","msg":"{\"method\":\"DOM.inlineStyleInvalidated\",\"params\":{\"nodeIds\":[11]},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":4578.4,"dir":"in","msg":"{\"method\":\"DOM.attributeModified\",\"params\":{\"nodeId\":7,\"name\":\"class\",\"value\":\"\"},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":4582.4,"dir":"in","msg":"{\"method\":\"DOM.pseudoElementRemoved\",\"params\":{\"parentId\":7,\"pseudoElementId\":33},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":4629.2,"dir":"in","msg":"{\"method\":\"DOM.childNodeRemoved\",\"params\":{\"parentNodeId\":6,\"nodeId\":7},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":4629.2,"dir":"in","msg":"{\"method\":\"DOM.childNodeInserted\",\"params\":{\"parentNodeId\":6,\"previousNodeId\":29,\"node\":{\"nodeId\":34,\"backendNodeId\":11,\"nodeType\":1,\"nodeName\":\"P\",\"localName\":\"p\",\"nodeValue\":\"\",\"childNodeCount\":1,\"children\":[{\"nodeId\":35,\"parentId\":34,\"backendNodeId\":12,\"nodeType\":3,\"nodeName\":\"#text\",\"localName\":\"\",\"nodeValue\":\"one\"}],\"attributes\":[\"id\",\"one\",\"class\",\"\"]}},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":4680.0,"dir":"in","msg":"{\"method\":\"DOM.childNodeRemoved\",\"params\":{\"parentNodeId\":5,\"nodeId\":11},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":4730.3,"dir":"in","msg":"{\"method\":\"DOM.childNodeRemoved\",\"params\":{\"parentNodeId\":13,\"nodeId\":15},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":4730.4,"dir":"in","msg":"{\"method\":\"DOM.childNodeInserted\",\"params\":{\"parentNodeId\":13,\"previousNodeId\":14,\"node\":{\"nodeId\":36,\"backendNodeId\":37,\"nodeType\":1,\"nodeName\":\"S\",\"localName\":\"s\",\"nodeValue\":\"\",\"childNodeCount\":0,\"attributes\":[]}},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":4782.5,"dir":"in","msg":"{\"method\":\"DOM.childNodeInserted\",\"params\":{\"parentNodeId\":26,\"previousNodeId\":27,\"node\":{\"nodeId\":37,\"backendNodeId\":38,\"nodeType\":3,\"nodeName\":\"#text\",\"localName\":\"\",\"nodeValue\":\"more\"}},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":4786.3,"dir":"in","msg":"{\"method\":\"DOM.attributeModified\",\"params\":{\"nodeId\":27,\"name\":\"title\",\"value\":\"f\"},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":5908.8,"dir":"out","msg":"{\"id\":11,\"method\":\"DOM.getDocument\",\"params\":{\"depth\":-1,\"pierce\":true},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
{"t":5915.9,"dir":"in","msg":"{\"id\":11,\"result\":{\"root\":{\"nodeId\":38,\"backendNodeId\":3,\"nodeType\":9,\"nodeName\":\"#document\",\"localName\":\"\",\"nodeValue\":\"\",\"childNodeCount\":2,\"children\":[{\"nodeId\":39,\"parentId\":38,\"backendNodeId\":7,\"nodeType\":10,\"nodeName\":\"html\",\"localName\":\"\",\"nodeValue\":\"\",\"publicId\":\"\",\"systemId\":\"\"},{\"nodeId\":40,\"parentId\":38,\"backendNodeId\":8,\"nodeType\":1,\"nodeName\":\"HTML\",\"localName\":\"html\",\"nodeValue\":\"\",\"childNodeCount\":2,\"children\":[{\"nodeId\":41,\"parentId\":40,\"backendNodeId\":9,\"nodeType\":1,\"nodeName\":\"HEAD\",\"localName\":\"head\",\"nodeValue\":\"\",\"childNodeCount\":2,\"children\":[{\"nodeId\":42,\"parentId\":41,\"backendNodeId\":39,\"nodeType\":1,\"nodeName\":\"TITLE\",\"localName\":\"title\",\"nodeValue\":\"\",\"childNodeCount\":1,\"children\":[{\"nodeId\":43,\"parentId\":42,\"backendNodeId\":40,\"nodeType\":3,\"nodeName\":\"#text\",\"localName\":\"\",\"nodeValue\":\"t\"}],\"attributes\":[]},{\"nodeId\":44,\"parentId\":41,\"backendNodeId\":2,\"nodeType\":1,\"nodeName\":\"STYLE\",\"localName\":\"style\",\"nodeValue\":\"\",\"childNodeCount\":1,\"children\":[{\"nodeId\":45,\"parentId\":44,\"backendNodeId\":41,\"nodeType\":3,\"nodeName\":\"#text\",\"localName\":\"\",\"nodeValue\":\".mark::before{content:\\\"*\\\"} #host{color:red}\"}],\"attributes\":[]}],\"attributes\":[]},{\"nodeId\":46,\"parentId\":40,\"backendNodeId\":6,\"nodeType\":1,\"nodeName\":\"BODY\",\"localName\":\"body\",\"nodeValue\":\"\",\"childNodeCount\":5,\"children\":[{\"nodeId\":47,\"parentId\":46,\"backendNodeId\":10,\"nodeType\":1,\"nodeName\":\"DIV\",\"localName\":\"div\",\"nodeValue\":\"\",\"childNodeCount\":3,\"children\":[{\"nodeId\":48,\"parentId\":47,\"backendNodeId\":34,\"nodeType\":1,\"nodeName\":\"P\",\"localName\":\"p\",\"nodeValue\":\"\",\"childNodeCount\":1,\"children\":[{\"nodeId\":49,\"parentId\":48,\"backendNodeId\":42,\"nodeType\":1,\"nodeName\":\"I\",\"localName\":\"i\",\"nodeValue\":\"\",\"childNodeCount\":1,\"children\":[{\"nodeId\":50,\"parentId\":49,\"backendNodeId\":43,\"nodeType\":3,\"nodeName\":\"#text\",\"localName\":\"\",\"nodeValue\":\"zero\"}],\"attributes\":[]}],\"attributes\":[]},{\"nodeId\":51,\"parentId\":47,\"backendNodeId\":32,\"nodeType\":1,\"nodeName\":\"P\",\"localName\":\"p\",\"nodeValue\":\"\",\"childNodeCount\":1,\"children\":[{\"nodeId\":52,\"parentId\":51,\"backendNodeId\":33,\"nodeType\":3,\"nodeName\":\"#text\",\"localName\":\"\",\"nodeValue\":\"three\"}],\"attributes\":[\"id\",\"three\"]},{\"nodeId\":53,\"parentId\":47,\"backendNodeId\":11,\"nodeType\":1,\"nodeName\":\"P\",\"localName\":\"p\",\"nodeValue\":\"\",\"childNodeCount\":1,\"children\":[{\"nodeId\":54,\"parentId\":53,\"backendNodeId\":12,\"nodeType\":3,\"nodeName\":\"#text\",\"localName\":\"\",\"nodeValue\":\"one\"}],\"attributes\":[\"id\",\"one\",\"class\",\"\"]}],\"attributes\":[\"id\",\"list\",\"class\",\"a b\"]},{\"nodeId\":55,\"parentId\":46,\"backendNodeId\":16,\"nodeType\":1,\"nodeName\":\"DIV\",\"localName\":\"div\",\"nodeValue\":\"\",\"childNodeCount\":1,\"children\":[{\"nodeId\":59,\"parentId\":55,\"backendNodeId\":19,\"nodeType\":3,\"nodeName\":\"#text\",\"localName\":\"\",\"nodeValue\":\"x\"}],\"attributes\":[\"id\",\"dsd\"],\"shadowRoots\":[{\"nodeId\":56,\"backendNodeId\":17,\"nodeType\":11,\"nodeName\":\"#document-fragment\",\"localName\":\"\",\"nodeValue\":\"\",\"childNodeCount\":2,\"children\":[{\"nodeId\":57,\"parentId\":56,\"backendNodeId\":18,\"nodeType\":1,\"nodeName\":\"SLOT\",\"localName\":\"slot\",\"nodeValue\":\"\",\"childNodeCount\":0,\"children\":[],\"attributes\":[],\"distributedNodes\":[{\"nodeType\":3,\"nodeName\":\"#text\",\"backendNodeId\":19}]},{\"nodeId\":58,\"parentId\":56,\"backendNodeId\":37,\"nodeType\":1,\"nodeName\":\"S\",\"localName\":\"s\",\"nodeValue\":\"\",\"childNodeCount\":0,\"children\":[],\"attributes\":[]}],\"shadowRootType\":\"open\"}]},{\"nodeId\":60,\"parentId\":46,\"backendNodeId\":22,\"nodeType\":1,\"nodeName\":\"TEMPLATE\",\"localName\":\"template\",\"nodeValue\":\"\",\"childNodeCount\":0,\"children\":[],\"attributes\":[\"id\",\"tpl\"],\"templateContent\":{\"nodeId\":61,\"backendNodeId\":23,\"nodeType\":11,\"nodeName\":\"#document-fragment\",\"localName\":\"\",\"nodeValue\":\"\",\"childNodeCount\":1}},{\"nodeId\":62,\"parentId\":46,\"backendNodeId\":24,\"nodeType\":1,\"nodeName\":\"SPAN\",\"localName\":\"span\",\"nodeValue\":\"\",\"childNodeCount\":1,\"children\":[{\"nodeId\":63,\"parentId\":62,\"backendNodeId\":25,\"nodeType\":3,\"nodeName\":\"#text\",\"localName\":\"\",\"nodeValue\":\"new\"}],\"attributes\":[\"id\",\"txt\"]},{\"nodeId\":64,\"parentId\":46,\"backendNodeId\":26,\"nodeType\":1,\"nodeName\":\"IFRAME\",\"localName\":\"iframe\",\"nodeValue\":\"\",\"childNodeCount\":0,\"children\":[],\"attributes\":[\"srcdoc\",\"<p>in frame</p>\"],\"frameId\":\"4A00D4E9B5734BAC1D40B6B81E1E24EC\",\"contentDocument\":{\"nodeId\":65,\"backendNodeId\":5,\"nodeType\":9,\"nodeName\":\"#document\",\"localName\":\"\",\"nodeValue\":\"\",\"childNodeCount\":1,\"children\":[{\"nodeId\":66,\"parentId\":65,\"backendNodeId\":27,\"nodeType\":1,\"nodeName\":\"HTML\",\"localName\":\"html\",\"nodeValue\":\"\",\"childNodeCount\":2,\"children\":[{\"nodeId\":67,\"parentId\":66,\"backendNodeId\":28,\"nodeType\":1,\"nodeName\":\"HEAD\",\"localName\":\"head\",\"nodeValue\":\"\",\"childNodeCount\":0,\"children\":[],\"attributes\":[]},{\"nodeId\":68,\"parentId\":66,\"backendNodeId\":29,\"nodeType\":1,\"nodeName\":\"BODY\",\"localName\":\"body\",\"nodeValue\":\"\",\"childNodeCount\":2,\"children\":[{\"nodeId\":69,\"parentId\":68,\"backendNodeId\":30,\"nodeType\":1,\"nodeName\":\"P\",\"localName\":\"p\",\"nodeValue\":\"\",\"childNodeCount\":1,\"children\":[{\"nodeId\":70,\"parentId\":69,\"backendNodeId\":31,\"nodeType\":3,\"nodeName\":\"#text\",\"localName\":\"\",\"nodeValue\":\"in frame\"}],\"attributes\":[\"title\",\"f\"]},{\"nodeId\":71,\"parentId\":68,\"backendNodeId\":38,\"nodeType\":3,\"nodeName\":\"#text\",\"localName\":\"\",\"nodeValue\":\"more\"}],\"attributes\":[]}],\"attributes\":[],\"frameId\":\"4A00D4E9B5734BAC1D40B6B81E1E24EC\"}],\"documentURL\":\"about:srcdoc\",\"baseURL\":\"file:///tmp/dom-rec/page.html\",\"xmlVersion\":\"\",\"compatibilityMode\":\"NoQuirksMode\"}}],\"attributes\":[]}],\"attributes\":[],\"frameId\":\"BB99B1FDC966C4AF368411A6AB543B31\"}],\"documentURL\":\"file:///tmp/dom-rec/page.html\",\"baseURL\":\"file:///tmp/dom-rec/page.html\",\"xmlVersion\":\"\",\"compatibilityMode\":\"NoQuirksMode\"}},\"sessionId\":\"411BC03AEE5A2C0D7951C024F7C1C8A9\"}"}
)jsonl";

// Compares the copy with a later getDocument reply of the same document. A new getDocument binds
// the nodes to new ids, so nodes are matched by place; children the copy never had pushed are not
// compared.
void expect_matches(const DomDocument& doc, NodeId id, const Json& json, const std::string& path) {
  // Walks the copy and the browser's reply side by side: id names the node in the copy, json is
  // the record at the same place in the reply. The ids in the reply are not compared.
  const DomNode* node = doc.find(id);
  ASSERT_NE(node, nullptr) << path;
  // Grows by one node name per level, such as /#document/HTML/BODY, so a failure tells where in
  // the tree it happened. The key is read with a default, which also covers a record without a
  // name.
  const std::string here = path + "/" + json.value("nodeName", "");
  // A record without nodeValue counts as one with an empty value.
  EXPECT_EQ(node->node_value, json.value("nodeValue", "")) << here;
  // A missing count has to be missing in the copy too, not 0; the recorded text nodes have none.
  // The copy must keep the counts itself on inserts and removals: the body starts with 6 children,
  // loses node 11 without an event about its count, and the later reply says 5.
  EXPECT_EQ(node->child_node_count, json.contains("childNodeCount")
                                        ? std::optional<std::int64_t>(json["childNodeCount"])
                                        : std::nullopt)
      << here;
  std::vector<std::pair<std::string, std::string>> attributes;
  // The protocol sends names and values in one flat list: ["id", "list", "class", "a b"] becomes
  // the pairs (id, list) and (class, a b).
  const Json flat = json.value("attributes", Json::array());
  // Testing i + 1 keeps both reads of a step inside the list, and it also holds for an empty list,
  // where size() - 1 would wrap around.
  for (std::size_t i = 0; i + 1 < flat.size(); i += 2)
    attributes.emplace_back(flat[i], flat[i + 1]);
  // Compares the order as well as the contents, so a modified attribute must keep its place and a
  // new one must go last.
  EXPECT_EQ(node->attributes, attributes) << here;
  std::vector<std::int64_t> distributed;
  // Backend ids stay the same across getDocument calls while node ids do not: the slot lists
  // backend node 19 in both recorded trees. They can therefore be compared directly.
  for (const Json& ref : json.value("distributedNodes", Json::array())) {
    distributed.push_back(ref.value("backendNodeId", std::int64_t{0}));
  }
  EXPECT_EQ(node->distributed_nodes, distributed) << here;

  auto compare_list = [&](const std::vector<NodeId>& ids, const char* key) {
    const Json list = json.value(key, Json::array());
    // Ends the lambda when the lengths differ, so the loop below does not read past the end of the
    // reply's list. The rest of the node is still compared.
    ASSERT_EQ(ids.size(), list.size()) << here << " " << key;
    // Matches by position, so children in the wrong order fail even if all of them are there.
    for (std::size_t i = 0; i < ids.size(); ++i) expect_matches(doc, ids[i], list[i], here);
  };
  // Some children are unknown for good reason. The first reply goes two levels deep, so the HEAD
  // comes with a count of 2 but without its TITLE and STYLE, which the later reply contains. The
  // count was compared above; an empty list must not be taken for "no children" here.
  if (node->children_known) compare_list(node->children, "children");
  // These two are compared without such a condition, so a shadow root or pseudo element that one
  // side has and the other lacks is an error.
  compare_list(node->shadow_roots, "shadowRoots");
  compare_list(node->pseudo_elements, "pseudoElements");
  if (node->content_document) {
    // at() throws if the reply has no such document, so a frame that the copy still holds and the
    // browser has dropped fails the test.
    expect_matches(doc, node->content_document, json.at("contentDocument"), here);
  }
  if (node->template_content) {
    expect_matches(doc, node->template_content, json.at("templateContent"), here);
  }
}

TEST(DomDocument, ReplayOfARecordedSessionMatchesTheBrowsersLaterTree) {
  std::istringstream lines{std::string(kRecordedSession)};
  // Ids of the getDocument commands sent. A reply carries only an id, so this is the way to know
  // which replies hold a tree.
  std::set<std::int64_t> get_document_ids;
  // Kept as a list because the number of trees matters: the first one fills the copy, the second
  // one is what the copy is measured against.
  std::vector<Json> replies;
  DomDocument doc;
  int node_events = 0;
  for (std::string line; std::getline(lines, line);) {
    // The raw string starts with a line break, so the first line read is empty.
    if (line.empty()) continue;
    const Json record = Json::parse(line);
    // The message is JSON text stored inside a JSON string, so it takes a second parse.
    const Json msg = Json::parse(record.at("msg").get<std::string>());
    // Events have no id and get 0 here, which tells them apart from replies; the recorded commands
    // have ids from 8 on.
    const std::int64_t id = msg.value("id", std::int64_t{0});
    if (record.at("dir") == "out") {
      // Just the request is noted here, since the tree comes with the reply. The requestChildNodes
      // command is not noted: its reply is empty and passes both branches below, and its nodes
      // come in a setChildNodes event.
      if (msg.at("method") == "DOM.getDocument") get_document_ids.insert(id);
      continue;
    }
    if (get_document_ids.contains(id)) {
      replies.push_back(msg.at("result").at("root"));
      // The first reply has nothing to be compared with. For the second, the copy has lived on
      // events alone since the first, so any event applied wrongly shows as a difference.
      if (replies.size() > 1) {
        SCOPED_TRACE("before the last getDocument reply");
        // Must run before the reset below, which would replace the copy with the very tree it is
        // compared to.
        expect_matches(doc, doc.root_id(), replies.back(), "");
      }
      // Also needed after the comparison: the new reply binds the nodes to new ids, so the old
      // copy could not follow later events.
      doc.reset(replies.back());
    } else if (id == 0 && msg.at("method") != "DOM.documentUpdated") {
      // Every event of this session is about a node the browser pushed to us, so each must
      // find its node in the copy.
      SCOPED_TRACE(line.substr(0, 200));
      // A moved node comes as two events. The P with the text one is removed as node 7 and
      // inserted again as node 34 with the same backend id, so the copy has to delete the old id
      // and index the new one. The parameters are turned back into text because event() parses
      // them itself.
      EXPECT_EQ(doc.apply(event(msg.at("method"), msg.at("params").dump())), Applied::kUpdated);
      ++node_events;
    }
    // Runs after every incoming message, not just at the end, so a broken link is reported at the
    // event that caused it. The two documentUpdated events before the first reply meet an empty
    // copy, which is consistent too.
    expect_consistent(doc);
  }
  // Two trees mean that the comparison above ran once. With a single one the test would pass
  // without comparing anything.
  EXPECT_EQ(replies.size(), 2u);
  // The session has 23 events that reach apply(). The bound keeps the test from passing if the
  // loop skipped them.
  EXPECT_GE(node_events, 20);
  EXPECT_NE(doc.find(doc.root_id()), nullptr);
}

}  // namespace
}  // namespace vorrin::browser
