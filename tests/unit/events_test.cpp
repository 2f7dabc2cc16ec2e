/*
 * Runs decode_event on an event name and its JSON params and checks the two possible outcomes: a
 * filled typed record, or one exact error text. Two tables of cases carry most of the work, each
 * fed through a single parameterized test, so a new event or error usually needs just a new row.
 * The plain tests cover what a row of JSON text cannot show: a null or moved params value, and the
 * questions asked of a decoded record. The last test checks name lookup by is_known_event, without
 * params.
 */
#include "cdp/events.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "cdp/event_names.h"

namespace vorrin::cdp {
namespace {

// One input and the whole record it must decode to. The JSON of several rows has members that the
// record does not hold, such as "title" or "documentURL"; they must neither fail the decoding nor
// change the typed part.
struct DecodeCase {
  const char* name;
  const char* method;
  const char* params;  // JSON text
  EventRecord expected;

  // GoogleTest finds this by argument-dependent lookup and uses it to print the parameter. Without
  // it a failure would show the raw bytes of the struct instead of the row's name.
  friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
};

// Used by TEST_P alone. The plain TESTs of the same suite name have the default fixture and cannot
// call GetParam(); the table's rows run as Cases/DecodeEventTest.
class DecodeEventTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeEventTest, FillsTheTypedRecord) {
  const DecodeCase& c = GetParam();
  // Const, so the decoder cannot empty it, and the comparison of the params below is against the
  // untouched input.
  const Json params = Json::parse(c.params);
  const auto event = decode_event(c.method, params);
  // Must be an ASSERT: the lines below dereference the result. The error text is read only when
  // the check fails, which is also the only time there is an error to read.
  ASSERT_TRUE(event.has_value()) << event.error().text();
  EXPECT_EQ(event->method, c.method);
  EXPECT_EQ(event->params, params);
  // Variants are equal only if they hold the same alternative with equal contents, so right values
  // in the wrong record type fail too. The index in the message tells which alternative the
  // decoder chose.
  EXPECT_TRUE(event->record == c.expected) << "alternative " << event->record.index();
}

// Each of the five members gets a different text, so a decoder that swaps two of them, say id and
// parent_id, or forgets one, fails the comparison.
Frame child_frame() {
  Frame f;
  f.id = "C";
  f.parent_id = "P";
  f.loader_id = "L";
  f.url = "http://127.0.0.1:8000/frame";
  f.unreachable_url = "http://127.0.0.1:1/";
  return f;
}

// Missing members leave defaults: {"targetInfo":{"type":"service_worker"}} gives the texts "",
// "service_worker", "", and a loadingFailed without "canceled" gives false. A null "frame" counts
// as missing, so both rows expect FrameNavigated{}, while a frame that is there sets the leading
// true. Known events without a record of their own become OtherEvent. The names become test names,
// so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeEventTest,
    ::testing::Values(
        DecodeCase{"TargetCreated", "Target.targetCreated",
                   R"({"targetInfo":{"targetId":"T","type":"page","title":"","url":"about:blank",)"
                   R"("attached":false}})",
                   TargetInfoEvent{{"T", "page", "about:blank"}}},
        DecodeCase{"TargetInfoChangedWithoutInfo", "Target.targetInfoChanged", "{}",
                   TargetInfoEvent{}},
        DecodeCase{"TargetInfoChangedPartial", "Target.targetInfoChanged",
                   R"({"targetInfo":{"type":"service_worker"}})",
                   TargetInfoEvent{{"", "service_worker", ""}}},
        DecodeCase{"DetachedFromTarget", "Target.detachedFromTarget",
                   R"({"sessionId":"S","targetId":"T"})", DetachedFromTarget{"S", "T"}},
        DecodeCase{"RequestWillBeSent", "Network.requestWillBeSent",
                   R"({"requestId":"R","loaderId":"L","documentURL":"http://x/","type":"Document",)"
                   R"("frameId":"F","request":{"url":"http://x/"},"redirectHasExtraInfo":false})",
                   RequestWillBeSent{"R", "L", "Document", "F"}},
        DecodeCase{"RequestWillBeSentWithoutTypeOrFrame", "Network.requestWillBeSent",
                   R"({"requestId":"R","loaderId":"L"})", RequestWillBeSent{"R", "L", "", ""}},
        DecodeCase{"LoadingFailedCanceled", "Network.loadingFailed",
                   R"({"requestId":"R","type":"Document","errorText":"net::ERR_ABORTED",)"
                   R"("canceled":true})",
                   LoadingFailed{"R", "net::ERR_ABORTED", true}},
        DecodeCase{"LoadingFailedWithoutCanceled", "Network.loadingFailed",
                   R"({"requestId":"R","errorText":"net::ERR_CONNECTION_REFUSED"})",
                   LoadingFailed{"R", "net::ERR_CONNECTION_REFUSED", false}},
        DecodeCase{"LifecycleEvent", "Page.lifecycleEvent",
                   R"({"frameId":"F","loaderId":"L","name":"init","timestamp":1.5})",
                   LifecycleEvent{"F", "L", "init"}},
        DecodeCase{"FrameNavigatedChild", "Page.frameNavigated",
                   R"({"frame":{"id":"C","parentId":"P","loaderId":"L",)"
                   R"("url":"http://127.0.0.1:8000/frame","unreachableUrl":"http://127.0.0.1:1/",)"
                   R"("securityOrigin":"x","mimeType":"text/html"},"type":"Navigation"})",
                   FrameNavigated{true, child_frame()}},
        DecodeCase{"FrameNavigatedTopLevel", "Page.frameNavigated",
                   R"({"frame":{"id":"F","loaderId":"L","url":"about:blank"}})",
                   FrameNavigated{true, Frame{"F", "", "L", "about:blank", ""}}},
        DecodeCase{"FrameNavigatedWithoutFrame", "Page.frameNavigated", R"({"type":"Navigation"})",
                   FrameNavigated{}},
        DecodeCase{"FrameNavigatedNullFrame", "Page.frameNavigated", R"({"frame":null})",
                   FrameNavigated{}},
        DecodeCase{"NavigatedWithinDocument", "Page.navigatedWithinDocument",
                   R"({"frameId":"F","url":"http://x/#a","navigationType":"fragment"})",
                   NavigatedWithinDocument{"F", "http://x/#a"}},
        DecodeCase{"LoadEventFired", "Page.loadEventFired", R"({"timestamp":12.5})",
                   LoadEventFired{}},
        DecodeCase{"FrameAttached", "Page.frameAttached", R"({"frameId":"C","parentFrameId":"F"})",
                   FrameIdEvent{"C"}},
        DecodeCase{"FrameDetached", "Page.frameDetached", R"({"frameId":"C","reason":"remove"})",
                   FrameIdEvent{"C"}},
        DecodeCase{"FrameStartedLoading", "Page.frameStartedLoading", R"({"frameId":"F"})",
                   FrameIdEvent{"F"}},
        DecodeCase{"FrameStoppedLoadingWithoutId", "Page.frameStoppedLoading", "{}",
                   FrameIdEvent{""}},
        DecodeCase{"OtherEventKeepsOnlyParams", "Runtime.consoleAPICalled",
                   R"({"type":"log","args":[]})", OtherEvent{}},
        // Members of events that are not read are not checked either.
        DecodeCase{"OtherEventIgnoresMemberTypes", "Page.domContentEventFired",
                   R"({"frameId":5,"timestamp":"soon"})", OtherEvent{}}),
    [](const auto& info) { return std::string(info.param.name); });

// A default-constructed Json is null, not an object, yet it is accepted, unlike the array and the
// string in the failure table. The null is not handed on: the event's params compare equal to {}.
TEST(DecodeEventTest, NullParamsReadAsAnEmptyObject) {
  const auto event = decode_event("Page.loadEventFired", Json());
  ASSERT_TRUE(event.has_value()) << event.error().text();
  EXPECT_EQ(event->params, Json::object());
  EXPECT_TRUE(std::holds_alternative<LoadEventFired>(event->record));
}

// Catches a decoder that moves the params into the event first and then reads the members from the
// emptied source: the params would still match, but name would not be "load".
TEST(DecodeEventTest, TakesOverMovedParams) {
  Json params = Json::parse(R"({"frameId":"F","loaderId":"L","name":"load"})");
  // Taken before the move, since the value of params can't be relied on afterwards.
  const Json copy = params;
  const auto event = decode_event("Page.lifecycleEvent", std::move(params));
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->params, copy);
  EXPECT_EQ(std::get<LifecycleEvent>(event->record).name, "load");
}

// The rules the watchers share, on events as the browser sends them.
TEST(DecodeEventTest, TopLevelFramesAndPageTargets) {
  // The params passed in must decode, as the result is dereferenced directly. The record is
  // returned by value because the decoded event is a temporary that ends with the return
  // statement.
  const auto navigated = [](const char* params) {
    return std::get<FrameNavigated>(
        decode_event("Page.frameNavigated", Json::parse(params))->record);
  };
  EXPECT_TRUE(navigated(R"({"frame":{"id":"F","url":"about:blank"}})").is_top_level());
  // An empty parentId means the same as none: both leave parent_id as "".
  EXPECT_TRUE(navigated(R"({"frame":{"id":"F","parentId":""}})").is_top_level());
  EXPECT_FALSE(navigated(R"({"frame":{"id":"C","parentId":"F"}})").is_top_level());
  // The default record has an empty parent_id as well, so judging by the parent alone would call
  // this top level. The flag that a frame was present has to count too.
  EXPECT_FALSE(navigated(R"({"type":"Navigation"})").is_top_level());  // no frame record

  const auto target = [](const char* type) {
    // The nested pairs build objects: "page" gives {"targetInfo":{"targetId":"T","type":"page"}}.
    const Json params = {{"targetInfo", {{"targetId", "T"}, {"type", type}}}};
    return std::get<TargetInfoEvent>(decode_event("Target.targetCreated", params)->record);
  };
  EXPECT_TRUE(target("page").target_info.is_page());
  // The match is exact and case-sensitive, so "Page" is no page, and neither is the empty type
  // that a missing member leaves.
  for (const char* other : {"iframe", "service_worker", "browser", "other", "", "Page"}) {
    EXPECT_FALSE(target(other).target_info.is_page()) << other;
  }
}

// The error is compared in full, not by a part of it, so a change of wording in the reader has to
// be made in these rows too.
struct FailureCase {
  const char* name;
  const char* method;
  const char* params;  // JSON text
  const char* error;   // the whole error text

  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class DecodeEventFailureTest : public ::testing::TestWithParam<FailureCase> {};

// The params of each row are valid JSON, so parsing succeeds and the failure comes from
// decode_event itself.
TEST_P(DecodeEventFailureTest, FailsWithTheReadersText) {
  const FailureCase& c = GetParam();
  const auto event = decode_event(c.method, Json::parse(c.params));
  ASSERT_FALSE(event.has_value());
  EXPECT_EQ(event.error().text(), c.error);
}

// The rows also fix the order of the checks. The name comes first: "Nope.nope" with [] reports the
// unknown name, not the array. Then params must be an object, even for Page.loadEventFired, which
// reads no members. Then come the members that are read, and the error names the innermost one: a
// number in frame.parentId is reported as member "parentId", without "frame". Names are quoted
// with escapes, so a line break in one shows as \n and the error stays on one line.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeEventFailureTest,
    ::testing::Values(
        FailureCase{"UnknownName", "Page.noSuchEvent", "{}",
                    R"(unknown command or event "Page.noSuchEvent")"},
        FailureCase{"UnknownNameIsQuoted", "Bad\n\"Name\"", "{}",
                    R"(unknown command or event "Bad\n\"Name\"")"},
        FailureCase{"EmptyName", "", "{}", R"(unknown command or event "")"},
        // A command's name is no event name.
        FailureCase{"CommandName", "Page.navigate", "{}",
                    R"(unknown command or event "Page.navigate")"},
        FailureCase{"UnknownBeforeParams", "Nope.nope", "[]",
                    R"(unknown command or event "Nope.nope")"},
        FailureCase{"ParamsArray", "Runtime.consoleAPICalled", "[1]",
                    "params: type must be object, but is array"},
        FailureCase{"ParamsTextForEventWithoutMembers", "Page.loadEventFired", R"("x")",
                    "params: type must be object, but is string"},
        FailureCase{"CanceledText", "Network.loadingFailed",
                    R"({"requestId":"R","canceled":"yes"})",
                    R"(member "canceled": type must be boolean, but is string)"},
        FailureCase{"FrameIdNumber", "Page.frameAttached", R"({"frameId":5})",
                    R"(member "frameId": type must be string, but is number)"},
        FailureCase{"LoaderIdObject", "Network.requestWillBeSent", R"({"loaderId":{}})",
                    R"(member "loaderId": type must be string, but is object)"},
        FailureCase{"LifecycleNameArray", "Page.lifecycleEvent", R"({"name":["init"]})",
                    R"(member "name": type must be string, but is array)"},
        FailureCase{"FrameText", "Page.frameNavigated", R"({"frame":"F"})",
                    R"(member "frame": type must be object, but is string)"},
        FailureCase{"FrameParentIdNumber", "Page.frameNavigated",
                    R"({"frame":{"id":"F","parentId":1}})",
                    R"(member "parentId": type must be string, but is number)"},
        FailureCase{"TargetInfoArray", "Target.targetCreated", R"({"targetInfo":[]})",
                    R"(member "targetInfo": type must be object, but is array)"},
        FailureCase{"TargetTypeBool", "Target.targetInfoChanged",
                    R"({"targetInfo":{"targetId":"T","type":true}})",
                    R"(member "type": type must be string, but is boolean)"},
        FailureCase{"DetachedSessionNumber", "Target.detachedFromTarget", R"({"sessionId":1})",
                    R"(member "sessionId": type must be string, but is number)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the full name with its exact case counts: a domain alone, one letter less, one letter more
// and a command's name are all unknown. "A" and "Zzz.zzz" sort before and after the names expected
// to be known here, so both ends of the order are tried.
TEST(KnownEventsTest, NamesMatchExactly) {
  for (const char* name :
       {"Page.frameNavigated", "Target.attachedToTarget", "Runtime.bindingCalled",
        "Debugger.paused", "Accessibility.loadComplete"}) {
    EXPECT_TRUE(is_known_event(name)) << name;
  }
  for (const char* name : {"", "Page", "Page.", "page.frameNavigated", "Page.frameNavigate",
                           "Page.frameNavigatedX", "Page.navigate", "Zzz.zzz", "A"}) {
    EXPECT_FALSE(is_known_event(name)) << name;
  }
  // Only checked for being there, so a new revision needs no change here.
  EXPECT_FALSE(kProtocolRevision.empty());
}

}  // namespace
}  // namespace vorrin::cdp
