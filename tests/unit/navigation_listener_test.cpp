/*
 * Feeds NavigationListener hand-made sequences of tab items and checks its answer after each one.
 * The listener works in two phases. Until it knows the navigation's loader it holds items back and
 * watches for a document request or an init event that reveals it; then the held items run through
 * the load rules, followed by the later ones. The wait ends on a load event after init, on a
 * canceled failure of the current request, or on a navigation within the document while the loader
 * is still unknown.
 */
#include "browser/steps/navigation_listener.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cdp/json.h"
#include "cdp/message.h"

namespace vorrin::browser {
namespace {

// The frame id the step starts from, the navigation's loader, and a child frame.
constexpr const char* kFrame = "F";
constexpr const char* kLoader = "L";
constexpr const char* kChild = "C";

// The data travels in the typed record alone; the raw params stay an empty object, so a rule that
// read them would find nothing.
TabItem event(std::string method, cdp::EventRecord record) {
  return cdp::Event{std::move(method), cdp::Json::object(), std::move(record)};
}

// The defaults describe a document request of the starting frame. Equal request and loader ids
// reveal the loader; request("R", kLoader) does not, and the replay cases use that to keep the
// listener discovering.
TabItem request(std::string request_id, std::string loader_id, std::string type = "Document",
                std::string frame_id = kFrame) {
  return event("Network.requestWillBeSent",
               cdp::RequestWillBeSent{std::move(request_id), std::move(loader_id), std::move(type),
                                      std::move(frame_id)});
}

TabItem failed(std::string request_id, std::string error_text, bool canceled) {
  return event("Network.loadingFailed",
               cdp::LoadingFailed{std::move(request_id), std::move(error_text), canceled});
}

TabItem lifecycle(std::string frame_id, std::string loader_id, std::string name = "init") {
  return event("Page.lifecycleEvent",
               cdp::LifecycleEvent{std::move(frame_id), std::move(loader_id), std::move(name)});
}

// An empty parent id makes this a top-level frame, the kind that can move the listener to another
// frame while it is discovering.
TabItem navigated(std::string id, std::string parent_id = "") {
  cdp::FrameNavigated record;
  record.has_frame = true;
  record.frame.id = std::move(id);
  record.frame.parent_id = std::move(parent_id);
  return event("Page.frameNavigated", std::move(record));
}

TabItem navigated_without_frame() { return event("Page.frameNavigated", cdp::FrameNavigated{}); }

TabItem within_document(std::string frame_id) {
  return event("Page.navigatedWithinDocument",
               cdp::NavigatedWithinDocument{std::move(frame_id), "about:blank#x"});
}

TabItem load_event() { return event("Page.loadEventFired", cdp::LoadEventFired{}); }

// Replies are mixed into the sequences to show that they neither reveal a loader nor end the wait.
TabItem reply(std::int64_t id) {
  cdp::Message message;
  message.id = id;
  message.result = cdp::Json::object();
  return message;
}

struct Outcome {
  int ends_at;        // index of the item whose delivery ends the wait; -1 when none does
  const char* error;  // the recorded load error; empty for none
  const char* loader_id;
  // The latest document request of the loader before the wait ended; empty when init revealed the
  // loader and no such request came.
  const char* request_id;
  bool init_seen;
  // Differs from kFrame only in the cases where a top-level navigation moves the watched frame.
  const char* frame_id = kFrame;
};

struct Case {
  const char* name;
  std::vector<TabItem> items;
  Outcome want;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class NavigationListenerTest : public ::testing::TestWithParam<Case> {};

TEST_P(NavigationListenerTest, Sequence) {
  const Case& c = GetParam();
  const Outcome& want = c.want;
  NavigationListener listener(kFrame);
  for (std::size_t i = 0; i < c.items.size(); ++i) {
    const bool over = listener.deliver(c.items[i]);
    // The answer must stay true after the end: with ends_at 1, items 1, 2 and 3 all expect true.
    // The check for -1 has to come first, because every index is greater than -1 and would
    // otherwise expect an end.
    EXPECT_EQ(over, want.ends_at >= 0 && static_cast<int>(i) >= want.ends_at) << "after item " << i;
  }
  EXPECT_EQ(listener.finished(), want.ends_at >= 0);
  EXPECT_EQ(listener.load_error() ? listener.load_error()->text() : "", want.error);
  EXPECT_EQ(listener.loader_id(), want.loader_id);
  EXPECT_EQ(listener.request_id(), want.request_id);
  EXPECT_EQ(listener.init_seen(), want.init_seen);
  EXPECT_EQ(listener.frame_id(), want.frame_id);
  // Once the loader is known, nothing may remain held back. A wait that ended during discovery has
  // an empty loader and is left out of this check.
  if (!listener.loader_id().empty()) {
    EXPECT_EQ(listener.buffered(), 0u);
  }
}

// In RedirectChainMatchesLatestRequest the request id goes from L to R2 to R3. The image and the
// request of loader L2 leave it alone, so the failure of R2 is stale and that of R3 ends the wait
// at item 6. In ReplayRunsToTheEndAfterEndingTheWait everything is held until item 3 reveals the
// loader; the replay ends the wait on ERR_A but goes on, so ERR_B becomes the recorded error and
// init is still seen.
const Case kCases[] = {
    {"PlainLoad",
     {request(kLoader, kLoader), reply(14), lifecycle(kFrame, kLoader), load_event()},
     {3, "", kLoader, kLoader, true}},
    {"RedirectChainMatchesLatestRequest",
     {request(kLoader, kLoader), request("R2", kLoader), request("R3", kLoader),
      request("img", kLoader, "Image"), request("other", "L2"),
      failed("R2", "net::ERR_FAILED", true), failed("R3", "net::ERR_ABORTED", true)},
     {6, "page load error net::ERR_ABORTED", kLoader, "R3", false}},
    {"FailureWithoutCanceledWaitsForLoadEvent",
     {request(kLoader, kLoader), failed(kLoader, "net::ERR_CONNECTION_REFUSED", false),
      lifecycle(kFrame, kLoader), lifecycle(kFrame, kLoader, "DOMContentLoaded"), load_event()},
     {4, "page load error net::ERR_CONNECTION_REFUSED", kLoader, kLoader, true}},
    {"LaterFailureReplacesRecordedOne",
     {request(kLoader, kLoader), failed(kLoader, "net::ERR_A", false),
      failed(kLoader, "net::ERR_B", false)},
     {-1, "page load error net::ERR_B", kLoader, kLoader, false}},
    {"CanceledFailureEndsAtOnce",
     {request(kLoader, kLoader), failed(kLoader, "net::ERR_ABORTED", true),
      lifecycle(kFrame, kLoader), load_event()},
     {1, "page load error net::ERR_ABORTED", kLoader, kLoader, false}},
    {"FailureOfAnotherRequestIgnored",
     {request(kLoader, kLoader), failed("favicon", "net::ERR_FAILED", true),
      lifecycle(kFrame, kLoader), load_event()},
     {3, "", kLoader, kLoader, true}},
    {"LoadEventBeforeInitIgnoredInBothPhases",
     {load_event(), request(kLoader, kLoader), load_event(), lifecycle(kFrame, kLoader),
      load_event()},
     {4, "", kLoader, kLoader, true}},
    {"ChildFrameNeitherRevealsNorSetsInit",
     {lifecycle(kChild, "L2"), request("L3", "L3", "Document", kChild), request(kLoader, kLoader),
      lifecycle(kChild, kLoader), load_event()},
     {-1, "", kLoader, kLoader, false}},
    {"EmptyIdsRevealNothing",
     {lifecycle(kFrame, ""), request("", "", "Document"), load_event()},
     {-1, "", "", "", false}},
    {"TopLevelFrameNavigatedMovesFrameOnlyWhileDiscovering",
     {navigated("F2"), lifecycle(kFrame, "L0"), lifecycle("F2", kLoader), navigated("F3"),
      lifecycle("F3", kLoader), load_event()},
     {5, "", kLoader, "", true, "F2"}},
    {"ChildOrMissingFrameRecordLeavesFrame",
     {navigated(kChild, kFrame), navigated_without_frame(), lifecycle(kChild, kLoader),
      lifecycle(kFrame, kLoader), load_event()},
     {4, "", kLoader, "", true}},
    {"WithinDocumentEndsWhileDiscovering",
     {reply(3), within_document(kFrame), request(kLoader, kLoader), navigated("F9")},
     {1, "", "", "", false}},
    {"WithinDocumentOfChildFrameEndsWhileDiscovering",
     {within_document(kChild)},
     {0, "", "", "", false}},
    {"WithinDocumentIgnoredOnceLoaderKnown",
     {request(kLoader, kLoader), within_document(kFrame), navigated("F9")},
     {-1, "", kLoader, kLoader, false}},
    // The replay cases: what was held back goes through the load rules in arrival order.
    {"RevealingRequestBecomesRequestId",
     {lifecycle(kFrame, "L0", "commit"), reply(14), request(kLoader, kLoader)},
     {-1, "", kLoader, kLoader, false}},
    {"RevealingInitSetsInitSeen",
     {request("R", kLoader), lifecycle(kFrame, kLoader), load_event()},
     {2, "", kLoader, "R", true}},
    {"FailureBeforeItsRequestDoesNotCount",
     {failed(kLoader, "net::ERR_FAILED", true), request(kLoader, kLoader)},
     {-1, "", kLoader, kLoader, false}},
    {"ReplayRunsToTheEndAfterEndingTheWait",
     {request("R", kLoader), failed("R", "net::ERR_A", true), failed("R", "net::ERR_B", false),
      lifecycle(kFrame, kLoader)},
     {3, "page load error net::ERR_B", kLoader, "R", true}},
    {"ReplayFollowsMovedFrameAndEndsOnHeldLoadEvent",
     {lifecycle("F2", "L0"), navigated("F2"), load_event(), lifecycle("F2", kLoader)},
     {3, "", kLoader, "", true, "F2"}},
    {"NothingChangesAfterTheEnd",
     {request(kLoader, kLoader), lifecycle(kFrame, kLoader), load_event(), request("R2", kLoader),
      failed("R2", "net::ERR_FAILED", true)},
     {2, "", kLoader, kLoader, true}},
};

// GoogleTest needs test names that are unique within the suite and made of letters, digits and
// underscores, so the name of a new case must keep to that.
INSTANTIATE_TEST_SUITE_P(Rules, NavigationListenerTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorrin::browser
