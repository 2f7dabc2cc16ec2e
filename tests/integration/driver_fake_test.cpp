// The run flow and the page session against the scripted fake browser: what goes over the wire,
// how each failure reads in the result file, and that every run ends with the browser gone and its
// profile removed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "driver/run.h"
#include "testing/fake_browser.h"
#include "testing/fake_run.h"

namespace vorrin::driver {
namespace {

using cdp::Json;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testkit::error_of;
using testkit::FakeBrowser;
using testkit::reply_error;
using testkit::rule;
using testkit::rules;
using testkit::run_against;

// One successful run is checked from four sides: the outcome, the browser's command line, the
// WebSocket handshake and the first sixteen commands. The address list has two entries, so the
// second location reading differs from the first and ends the run with that second address as its
// result.
TEST(DriverWithFakeBrowser, TakeoverOnTheWireThenNavigateAndWatch) {
  FakeBrowser fake(
      Json{{"addresses", {"http://127.0.0.1:9/start", "http://127.0.0.1:9/done?code=1"}}});
  ::testing::internal::CaptureStderr();
  const auto outcome = run_against(fake);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a success says nothing there";
  EXPECT_EQ(outcome.result, "http://127.0.0.1:9/done?code=1");
  EXPECT_THAT(outcome.out, StartsWith("Successfully wrote the URL to "));

  // 27 switches, then the profile, the port and the first page.
  const auto argv = fake.argv();
  // Index 0 is the program itself, so the 27 switches fill 1 to 27 and the profile sits at 28: 1 +
  // 27 + 3 = 31. The size is asserted first because the fixed indexes below would otherwise read
  // past the end.
  ASSERT_EQ(argv.size(), 31u);
  EXPECT_THAT(argv[28], StartsWith("--user-data-dir="));
  EXPECT_EQ(argv[29], "--remote-debugging-port=0");
  EXPECT_EQ(argv[30], "about:blank");
  EXPECT_THAT(argv, Not(::testing::Contains(HasSubstr("headless"))));

  std::vector<std::string> names;
  for (const auto& [name, value] : fake.handshake_headers()) names.push_back(name);
  // Sorting without regard to letter case keeps the check independent of the order and spelling in
  // which the names were sent. ElementsAre then fails on an extra header as well as on a missing
  // one.
  std::sort(names.begin(), names.end(),
            [](const auto& a, const auto& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
  EXPECT_THAT(names, ElementsAre("Connection", "Host", "Sec-WebSocket-Key", "Sec-WebSocket-Version",
                                 "Upgrade"));

  const auto received = fake.received();
  // The table below has 16 commands, the last being the first location query. A run that saw the
  // address change must have asked at least once more, hence 17; the check also guards the
  // indexing in the loop.
  ASSERT_GE(received.size(), 17u);
  // The order matters, as each entry is compared with the message at the same position. A nullptr
  // stands for a command sent with no params member at all, which is not the same as
  // Json::object(), an empty but present one: Runtime.enable has none, Network.enable has {}.
  const std::vector<std::pair<std::string, Json>> takeover = {
      {"Target.setDiscoverTargets", {{"discover", true}}},
      {"Target.attachToTarget", {{"targetId", "T1"}, {"flatten", true}}},
      {"Runtime.enable", nullptr},
      {"Runtime.evaluate", {{"expression", "self"}}},
      {"Log.enable", nullptr},
      {"Network.enable", Json::object()},
      {"Inspector.enable", nullptr},
      {"Page.enable", nullptr},
      {"DOM.enable", Json::object()},
      {"CSS.enable", nullptr},
      {"Target.setDiscoverTargets", {{"discover", true}}},
      {"Target.setAutoAttach",
       {{"autoAttach", true}, {"waitForDebuggerOnStart", false}, {"flatten", true}}},
      {"Page.setLifecycleEventsEnabled", {{"enabled", true}}},
      {"Page.navigate", {{"url", "http://127.0.0.1:9/start"}}},
      {"Page.bringToFront", nullptr},
      {"Runtime.evaluate",
       {{"expression", "document.location.toString()"},
        {"objectGroup", "console"},
        {"includeCommandLineAPI", true},
        {"returnByValue", true}}},
  };
  for (std::size_t i = 0; i < takeover.size(); ++i) {
    SCOPED_TRACE(i + 1);
    const auto& record = received[i];
    const auto& msg = record["msg"];
    // Ids start at 1 and rise by one over the whole connection, across the browser's and the tab's
    // commands alike, so index 0 carries id 1 and Page.navigate at index 13 carries id 14.
    EXPECT_EQ(msg["id"], i + 1);
    EXPECT_EQ(msg["method"], takeover[i].first);
    // A missing params member reads as null here, which is what makes the nullptr entries of the
    // table match.
    EXPECT_EQ(msg.value("params", Json()), takeover[i].second);
    EXPECT_EQ(msg.contains("sessionId"), i >= 2);  // the first two go to the browser itself
    if (i >= 2) {
      EXPECT_EQ(msg["sessionId"], "S1");
    }
    // Together these three say that the command went out as one complete frame, not as fragments,
    // and that it was masked, as RFC 6455 demands of a client.
    EXPECT_EQ(record["frames"], 1);
    EXPECT_EQ(record["fin"], true);
    EXPECT_EQ(record["masked"], true);
  }
}

// The class name that the fake gives for "self" selects the shorter takeover. Without the page
// commands, Page.navigate moves up from fourteenth place to seventh.
TEST(DriverWithFakeBrowser, WorkerTabGetsOnlyLogAndNetworkEnabled) {
  FakeBrowser fake(
      {{"class_name", "DedicatedWorkerGlobalScope"}, {"addresses", {"http://a/", "http://b/"}}});
  EXPECT_EQ(run_against(fake).result, "http://b/");
  const auto methods = fake.methods();
  ASSERT_GE(methods.size(), 7u);
  // Offset 4 skips discovery, attaching, Runtime.enable and the "self" query, which have to come
  // before the kind of target is known. Entries 4 to 6 are then the whole remainder up to the
  // navigation.
  EXPECT_THAT(std::vector<std::string>(methods.begin() + 4, methods.begin() + 7),
              ElementsAre("Log.enable", "Network.enable", "Page.navigate"));
}

// One scripted way for a run to fail. The text in expected has to begin with "Error: ", since the
// test cuts that prefix off to find the same message on standard error.
struct FailureCase {
  const char* name;
  Json script;
  std::string expected;  // the result file's content
  // Cases that can end only through the time limit shorten it to 1500 ms, so that they don't hold
  // the suite up for the full 20 s. The others should fail well before the limit.
  std::chrono::milliseconds limit = 20000ms;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class DriverFailureTest : public ::testing::TestWithParam<FailureCase> {};

// The same text goes to standard error as a diagnostic line, for a person at a console.
TEST_P(DriverFailureTest, ResultFileNamesTheFailure) {
  FakeBrowser fake(GetParam().script);
  ::testing::internal::CaptureStderr();
  const auto outcome = run_against(fake, GetParam().limit);
  // The capture is taken back before any expectation runs, so that it is closed whatever the
  // checks find. GoogleTest allows one open capture of standard error at a time.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(error_of(outcome), GetParam().expected);
  // Drops the seven characters of "Error: ": "Error: empty target ID" becomes "empty target ID",
  // which the log must show as " ERROR: empty target ID" and a line feed.
  const std::string text = GetParam().expected.substr(std::string_view("Error: ").size());
  EXPECT_THAT(err, HasSubstr(" ERROR: " + text + "\n"));
}

// The cases fall into groups. A refused command reports the browser's message and code, and
// Page.enable also names its parameters type, which Runtime.enable does not. Empty ids get texts
// of their own. Frames the client rejects, a closed socket and a browser that exits all read as
// "context canceled". An empty action list leaves a command unanswered, so that case, like the one
// with no page target, runs into its time limit. Case names become test names, so they must be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverFailureTest,
    ::testing::Values(
        FailureCase{"PageEnableRefused",
                    rules({rule("Page.enable", {reply_error(-32000, "Not allowed")})}),
                    "Error: unable to execute PageEnableParams: Not allowed (-32000)"},
        FailureCase{
            "RuntimeEnableRefused",
            rules({rule("Runtime.enable", {reply_error(-32601, "'Runtime.enable' wasn't found")})}),
            "Error: 'Runtime.enable' wasn't found (-32601)"},
        FailureCase{"NoPageTarget",
                    {{"targets", {{{"targetId", "W1"}, {"type", "service_worker"}, {"url", "x"}}}}},
                    "Error: context deadline exceeded",
                    1500ms},
        FailureCase{"EmptyTargetId",
                    {{"targets", {{{"targetId", ""}, {"type", "page"}, {"url", "about:blank"}}}}},
                    "Error: empty target ID"},
        FailureCase{"EmptySessionId", {{"session_id", ""}}, "Error: empty session ID"},
        FailureCase{"BinaryFrame",
                    rules({rule("Page.navigate", {{{"event", "Page.domContentEventFired"},
                                                   {"params", {{"timestamp", 1}}},
                                                   {"as", "binary"}}})}),
                    "Error: context canceled"},
        FailureCase{"PingAsFirstFrame",
                    rules({rule("Page.navigate", {{{"control", "ping"}, {"payload", "x"}}})}),
                    "Error: context canceled"},
        FailureCase{"MaskedServerFrame",
                    rules({rule("Page.navigate", {{{"reply", Json::object()}, {"as", "masked"}}})}),
                    "Error: context canceled"},
        FailureCase{"SocketClosedDuringNavigation",
                    rules({rule("Page.navigate", {{{"close_socket", true}}})}),
                    "Error: context canceled"},
        FailureCase{"BrowserExitsDuringWatch",
                    rules({rule("Runtime.evaluate", {{{"exit", 0}}}, "tab")}),
                    "Error: context canceled"},
        FailureCase{"NoReplyUntilTheLimit", rules({rule("Page.navigate", Json::array())}),
                    "Error: context deadline exceeded", 1500ms}),
    [](const auto& info) { return info.param.name; });

// A callback that never matches: the time limit ends the run, and a diagnostic says where the
// page was, without what its address carried. Without a callback, or before any reading, no
// such hint.
TEST(DriverWithFakeBrowser, TimeLimitWithACallbackNamesTheLastAddressWithoutItsQuery) {
  const struct {
    const char* name;
    std::optional<std::string> callback;
    bool hint;
  } cases[] = {
      {"mismatched callback", "http://localhost:8765/cb", true},
      {"no callback", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBrowser fake(Json{
        {"addresses",
         {"http://127.0.0.1:8765/start", "http://user:pw@127.0.0.1:8765/cb?code=s3cret#tok3n"}}});
    ::testing::internal::CaptureStderr();
    // Long enough for a few readings under wine too, where a start takes a good part of a second.
    std::optional<browser::CallbackAddress> callback;
    if (c.callback) callback = browser::CallbackAddress::parse(*c.callback).value();
    const auto outcome = run_against(fake, {.callback = callback, .time_limit = 5s});
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.hint) {
      EXPECT_EQ(error_of(outcome), "Error: context deadline exceeded");
      EXPECT_THAT(err, HasSubstr("the page was last at http://127.0.0.1:8765/cb\n"));
    } else {
      EXPECT_THAT(err, Not(HasSubstr("the page was last at")));
    }
    // These three stand outside the branch and look at the whole of standard error, so no other
    // diagnostic may carry the parts either, whether the run failed or succeeded.
    EXPECT_THAT(err, Not(HasSubstr("s3cret")));
    EXPECT_THAT(err, Not(HasSubstr("tok3n")));
    EXPECT_THAT(err, Not(HasSubstr("pw@")));
  }
}

// The launch's two ends short of a channel, over either transport: over the pipe, a browser that
// never answers on it is what one without an endpoint line is over the port.
class LaunchFailureTest : public ::testing::TestWithParam<driver::Transport> {};

// Both streams are reported as one text in the order written, with line ends untouched: "\r\n"
// stays as it is. The last piece, "no line end", never became a full line and is left out of the
// report.
TEST_P(LaunchFailureTest, BrowserThatPrintsAndExitsIsReportedWithItsLines) {
  FakeBrowser fake(Json{{"endpoint", false},
                        {"exit", 1},
                        {"output",
                         {{{"stream", "stderr"}, {"text", "first line\n"}},
                          {{"stream", "stdout"}, {"text", "second\r\n"}},
                          {{"stream", "stderr"}, {"text", "no line end"}}}}});
  EXPECT_EQ(error_of(run_against(fake, 20s, "http://127.0.0.1:9/start", GetParam())),
            "Error: chrome failed to start:\nfirst line\nsecond\r\n");
}

// The launch's own limit, 20 s unless set: a run waits its 2 s here, not the 20.
TEST_P(LaunchFailureTest, SilentBrowserTimesOutAfterTheEndpointLimitAndIsTerminated) {
  // The default is checked as a plain value here, so that no test has to wait it out.
  EXPECT_EQ(driver::Settings{}.endpoint_limit, 20s);
  FakeBrowser fake(Json{{"endpoint", false}});
  // The run's limit of 60 s lies far above the endpoint limit of 2 s, so the launch's own message
  // has to win. Were the run's limit the shorter one, the text would be "context deadline
  // exceeded". The two transports word the timeout differently.
  EXPECT_EQ(
      error_of(run_against(fake, {.time_limit = 60s, .transport = GetParam(), .endpoint_limit = 2s},
                           "http://127.0.0.1:9/start")),
      GetParam() == driver::Transport::kPipe
          ? "Error: the browser did not answer on its debugging pipe within 2 s"
          : "Error: websocket url timeout reached");
}

// A browser that refuses to be debugged says so and runs on without an endpoint: the start fails
// at that line, with the output so far, long before the endpoint's limit; the diagnostic says why
// in the person's words.
TEST_P(LaunchFailureTest, RefusalInTheOutputEndsTheStartAtOnce) {
  // The first line is the bare sentence, the second has a log prefix in front and ends in a
  // carriage return and line feed. Recognising a refusal therefore can't depend on where in the
  // line it begins or how the line ends.
  const struct {
    const char* name;
    const char* line;
    const char* diagnostic;
  } cases[] = {
      {"policy", "DevTools remote debugging is disallowed by the system admin.\n",
       "administrator forbids the remote debugging this tool needs"},
      {"default data directory",
       "[7:7:1218/070835.699233:ERROR:chrome/browser/ui/startup/startup_browser_creator.cc(1010)] "
       "DevTools remote debugging requires a non-default data directory. Specify this using "
       "--user-data-dir.\r\n",
       "must not be the browser's own data directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An unrelated line and a blank one come first, so the refusal has to be picked out of other
    // output and not just taken from the start of it.
    FakeBrowser fake(Json{{"endpoint", false},
                          {"output",
                           {{{"text", "[1:2:ERROR:bus.cc(405)] dbus\n\n"}},
                            {{"stream", "stdout"}, {"text", c.line}, {"delay_ms", 100}}}}});
    ::testing::internal::CaptureStderr();
    // With the endpoint's limit of 20 s the text would be the limit's.
    const auto outcome = run_against(fake, {.time_limit = 60s, .transport = GetParam()});
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The result holds the browser's own output unchanged, blank line included. The explanation in
    // the tool's words is looked for on standard error, and the exact comparison here shows that
    // it is not mixed into the result.
    EXPECT_EQ(
        error_of(outcome),
        std::string("Error: chrome failed to start:\n[1:2:ERROR:bus.cc(405)] dbus\n\n") + c.line);
    EXPECT_THAT(err, HasSubstr(c.diagnostic));
  }
}

// Each launch test runs once per transport.
INSTANTIATE_TEST_SUITE_P(DriverWithFakeBrowser, LaunchFailureTest,
                         ::testing::Values(driver::Transport::kPort, driver::Transport::kPipe),
                         [](const auto& info) {
                           // The names must differ between parameters, or GoogleTest refuses the
                           // suite. A third transport would also come out as "Port" here and needs
                           // a name of its own.
                           return info.param == driver::Transport::kPipe ? "Pipe" : "Port";
                         });

// Two ways for the connection to fail after the launch got as far as an endpoint line: one with
// nothing after its prefix, and a handshake answered with status 403. Only the start of the text
// is compared, because the port changes from run to run and the reason after it comes from the
// layer that failed.
TEST(DriverWithFakeBrowser, FailedDialNamesTheEndpoint) {
  FakeBrowser empty(Json{{"endpoint", {{"text", ""}}}});
  EXPECT_THAT(error_of(run_against(empty)), StartsWith("Error: could not dial \"\": "));
  FakeBrowser refusing(Json{{"handshake_status", 403}});
  EXPECT_THAT(error_of(run_against(refusing)),
              StartsWith("Error: could not dial \"ws://127.0.0.1:"));
}

// What the second location reading returns and how the run must end for it. The expected text is
// the whole result, be it an address or an "Error: " line.
struct LocationCase {
  const char* name;
  Json reply;  // the second location query's reply, as a rule action
  std::string expected;
};

void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

class LocationQueryTest : public ::testing::TestWithParam<LocationCase> {};

// Runtime.evaluate answers "self" first, then the location queries.
TEST_P(LocationQueryTest, SecondReadingDecidesTheOutcome) {
  // The third Runtime.evaluate is the second location reading: number 1 asks for "self", number 2
  // reads the address the page starts with, number 3 gets the scripted reply.
  FakeBrowser fake(
      rules({{{"method", "Runtime.evaluate"}, {"nth", 3}, {"actions", {GetParam().reply}}}}));
  EXPECT_EQ(run_against(fake).result, GetParam().expected);
  // Nothing is asked after a failing or a changed reading.
  const auto methods = fake.methods();
  // One "self" query and two readings make exactly three. A fourth would mean that the watch went
  // on after it had its answer.
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "Runtime.evaluate"), 3);
}

// Two layers are wrapped round the value: "reply" is the fake's script action, and "result" within
// it is the remote object that Runtime.evaluate returns. The type is fixed to "string", so replies
// of other types are written out in their cases.
Json value_reply(Json value) {
  return {{"reply", {{"result", {{"type", "string"}, {"value", std::move(value)}}}}}};
}

// The first three replies differ from the start address in the fragment, one letter's case or a
// trailing slash, and each counts as a change, so addresses are compared exactly. In the exception
// texts the quotes inside the message are escaped, and the numbers are line and column just as the
// browser sent them: 3 and 7 give (3:7), 0 and 1 give (0:1). An object with an explicit null value
// and a reply without a value have separate messages.
INSTANTIATE_TEST_SUITE_P(
    Replies, LocationQueryTest,
    ::testing::Values(
        LocationCase{"FragmentOnly", value_reply("http://127.0.0.1:9/start#x"),
                     "http://127.0.0.1:9/start#x"},
        LocationCase{"LetterCase", value_reply("http://127.0.0.1:9/Start"),
                     "http://127.0.0.1:9/Start"},
        LocationCase{"TrailingSlash", value_reply("http://127.0.0.1:9/start/"),
                     "http://127.0.0.1:9/start/"},
        LocationCase{"ErrorReply", reply_error(-32000, "Cannot find context"),
                     "Error: Cannot find context (-32000)"},
        LocationCase{"Exception",
                     {{"reply",
                       {{"result", {{"type", "object"}}},
                        {"exceptionDetails",
                         {{"text", "Uncaught \"x\""}, {"lineNumber", 3}, {"columnNumber", 7}}}}}},
                     "Error: exception \"Uncaught \\\"x\\\"\" (3:7)"},
        LocationCase{"ExceptionWithDescription",
                     {{"reply",
                       {{"result", {{"type", "object"}}},
                        {"exceptionDetails",
                         {{"text", "Uncaught"},
                          {"lineNumber", 0},
                          {"columnNumber", 1},
                          {"exception", {{"type", "object"}, {"description", "Error: boom"}}}}}}}},
                     "Error: exception \"Uncaught\" (0:1): Error: boom"},
        LocationCase{"Undefined",
                     {{"reply", {{"result", {{"type", "undefined"}}}}}},
                     "Error: encountered an undefined value"},
        LocationCase{"Null",
                     {{"reply", {{"result", {{"type", "object"}, {"value", nullptr}}}}}},
                     "Error: encountered a null value"},
        LocationCase{"NotAString",
                     {{"reply", {{"result", {{"type", "number"}, {"value", 5}}}}}},
                     "Error: json: cannot unmarshal number into a string"}),
    [](const auto& info) { return info.param.name; });

// The address repeats once before it changes, so the run needs three readings and leaves two gaps
// to measure. The times are those the fake recorded for the messages, not the tool's own.
TEST(DriverWithFakeBrowser, SecondQueryComesNoSoonerThanTheIntervalAfterTheFirstReturned) {
  FakeBrowser fake(Json{{"addresses", {"http://a/", "http://a/", "http://b/"}}});
  EXPECT_EQ(run_against(fake).result, "http://b/");
  std::vector<double> query_times;
  for (const auto& record : fake.received()) {
    // The "self" query is a Runtime.evaluate too, so the expression decides and not the method.
    // Commands without params get an empty object here, because calling value() on a null would
    // throw.
    if (record["msg"].value("params", Json::object()).value("expression", "") ==
        "document.location.toString()") {
      query_times.push_back(record["t"].get<double>());
    }
  }
  // Must hold before the indexing below, and shows that the unchanged second reading did not end
  // the run.
  ASSERT_EQ(query_times.size(), 3u);
  // Only a lower bound is checked: a slow machine may stretch the gaps, but nothing may shorten
  // them.
  EXPECT_GE(query_times[1] - query_times[0], 500.0);
  EXPECT_GE(query_times[2] - query_times[1], 500.0);
}

TEST(DriverWithFakeBrowser, ErrorPageReadingCapturesTheAddressThatFailedToLoad) {
  const std::string failed = "http://127.0.0.1:9/callback?code=xyz";
  // The event is listed before the reply so that it is on the wire first. By the time the third
  // evaluate returns the error page's address, the client has been told which address stands
  // behind it.
  FakeBrowser fake(rules({{{"method", "Runtime.evaluate"},
                           {"nth", 3},
                           {"actions",
                            {{{"event", "Page.frameNavigated"},
                              {"params",
                               {{"frame",
                                 {{"id", "T1"},
                                  {"loaderId", "L2"},
                                  {"url", "chrome-error://chromewebdata/"},
                                  {"unreachableUrl", failed}}},
                                {"type", "Navigation"}}}},
                             value_reply("chrome-error://chromewebdata/")}}}}));
  EXPECT_EQ(run_against(fake).result, failed);
}

// The recorded sessions of a real Chromium, replayed: the real browser's behaviour decides.
struct ReplayCase {
  // Names the fixture file without its ".jsonl" ending and also serves as the test's name, so it
  // must be unique and hold nothing but letters, digits and underscores.
  const char* scenario;
  std::string expected;
  std::chrono::milliseconds limit = 20000ms;
  std::optional<std::string> callback = std::nullopt;  // as the recording was made with
};

void PrintTo(const ReplayCase& c, std::ostream* os) { *os << c.scenario; }

class ReplayTest : public ::testing::TestWithParam<ReplayCase> {};

TEST_P(ReplayTest, RecordedSessionEndsAsTheRealBrowserDid) {
  const auto& c = GetParam();
  // Scenarios whose name begins with "l" are told to exit at the end of the recording, and those
  // expect "context canceled". The rest stay up, so a run that is still waiting then ends through
  // its time limit. A new scenario's first letter thus picks its ending.
  FakeBrowser fake(
      Json{{"replay",
            {{"file", std::string(VORRIN_FIXTURES_DIR) + "/" + c.scenario + ".jsonl"},
             {"print_output", true},
             {"at_end", std::string(c.scenario).starts_with("l") ? "exit" : "stay"}}}});
  std::optional<browser::CallbackAddress> callback;
  if (c.callback) callback = browser::CallbackAddress::parse(*c.callback).value();
  // Addresses and "Error: " lines are both read from the result, so one comparison serves both
  // kinds of ending.
  EXPECT_EQ(run_against(fake, {.callback = callback, .time_limit = c.limit}).result, c.expected);
}

// The cases that expect "context deadline exceeded" get 3000 ms, as they always wait their limit
// out. Percent-encoded text must come back exactly as the browser had it: "%C3%BC" stays encoded
// and "s+1%262" is not decoded. In the last group the callback is given without a query and the
// result has the full address, for private schemes as well as http. The address with 64 * 1024
// letters shows that a long one is not cut short.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ReplayTest,
    ::testing::Values(
        ReplayCase{"a", "http://127.0.0.1:38401/done?code=abc123"},
        ReplayCase{"b", "http://127.0.0.1:38401/b#x"},
        ReplayCase{"c", "http://127.0.0.1:38401/pushed"},
        ReplayCase{"d", "http://127.0.0.1:38401/done?code=redirected"},
        ReplayCase{"e", "Error: page load error net::ERR_CONNECTION_REFUSED"},
        ReplayCase{"f1", "Error: Cannot navigate to invalid URL (-32000)"},
        ReplayCase{"f2", "Error: page load error net::ERR_ABORTED"},
        ReplayCase{"f3", "Error: page load error net::ERR_FILE_NOT_FOUND"},
        ReplayCase{"g", "Error: context deadline exceeded", 3000ms},
        ReplayCase{"h", "http://127.0.0.1:38402/callback?code=xyz"},
        ReplayCase{"i1", "Error: page load error net::ERR_ABORTED"},
        ReplayCase{"i2", "Error: page load error net::ERR_ABORTED"},
        ReplayCase{"k", "Error: context deadline exceeded", 3000ms},
        ReplayCase{"l1", "Error: context canceled"}, ReplayCase{"l3", "Error: context canceled"},
        ReplayCase{"m", "Error: page load error net::ERR_NAME_NOT_RESOLVED"},
        ReplayCase{"n", "Error: context deadline exceeded", 3000ms},
        ReplayCase{"u",
                   "http://127.0.0.1:38401/done?name=J%C3%BCrgen&emoji=%F0%9F%98%80#fr%C3%A4g"},
        ReplayCase{"w", "http://127.0.0.1:38401/done?code=w"},
        // With the callback set: caught in the events.
        ReplayCase{"p1", "com.example.app:/oauth2redirect?code=p1&state=s", 20000ms,
                   "com.example.app:/oauth2redirect"},
        ReplayCase{"p2", "com.example.app:/oauth2redirect?code=p2", 20000ms,
                   "com.example.app:/oauth2redirect"},
        ReplayCase{"q1", "http://127.0.0.1:38401/callback?tenant=t&code=q1&state=s+1%262", 20000ms,
                   "http://127.0.0.1:38401/callback"},
        ReplayCase{"q2",
                   "http://127.0.0.1:38401/acs?SAMLResponse=" + std::string(64 * 1024, 'P') +
                       "&RelayState=r",
                   20000ms, "http://127.0.0.1:38401/acs"},
        ReplayCase{"r", "http://127.0.0.1:38401/callback?code=r", 20000ms,
                   "http://127.0.0.1:38401/callback"}),
    [](const auto& info) { return info.param.scenario; });

}  // namespace
}  // namespace vorrin::driver
