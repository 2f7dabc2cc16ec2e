/*
 * Follows protocol messages between text and struct: decode_message parses and checks member
 * types, classify decides where a message goes, encode_command writes commands, and
 * describe_message prints a message for a reader. Absent and null members decode to empty values,
 * so for routing an id of 0, an empty method and an empty session all count as not there. Outgoing
 * text is compared byte for byte, which fixes member order and spacing as well as content.
 */
#include "cdp/message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace vorrin::cdp {
namespace {

using ::testing::HasSubstr;

struct ClassifyCase {
  const char* name;
  const char* text;
  MessageClass expected;

  // Lets GoogleTest print a failing case by its name; without this it would dump the bytes of the
  // struct.
  friend void PrintTo(const ClassifyCase& c, std::ostream* os) { *os << c.name; }
};

class ClassifyTest : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyTest, FollowsTheRoutingOrder) {
  // Decoding must succeed for the kMalformed rows too: they are valid JSON objects, and it is the
  // routing that finds no place for them.
  const auto message = decode_message(GetParam().text);
  ASSERT_TRUE(message.has_value()) << message.error().text();
  EXPECT_EQ(classify(*message), GetParam().expected);
}

// A session wins when an id or a method comes with it: id 5 or -1 goes to the tab, but id 0
// without a method is malformed. With no session, a method makes a browser event even beside id 3,
// and after that a nonzero id makes a browser reply. A message with neither is malformed. An empty
// session counts as none, which is why EmptySessionWithMethod is a browser event.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyTest,
    ::testing::Values(
        ClassifyCase{"TabEvent", R"({"method":"Page.loadEventFired","params":{},"sessionId":"S"})",
                     MessageClass::kTab},
        ClassifyCase{"TabReply", R"({"id":5,"result":{},"sessionId":"S"})", MessageClass::kTab},
        ClassifyCase{"TabErrorReply",
                     R"({"id":5,"error":{"code":-32000,"message":"x"},"sessionId":"S"})",
                     MessageClass::kTab},
        ClassifyCase{"TabNegativeId", R"({"id":-1,"sessionId":"S"})", MessageClass::kTab},
        ClassifyCase{"SessionWithIdZeroAndNoMethod", R"({"id":0,"sessionId":"S"})",
                     MessageClass::kMalformed},
        ClassifyCase{"SessionAlone", R"({"sessionId":"S","params":{}})", MessageClass::kMalformed},
        ClassifyCase{"SessionWithEmptyMethodAndIdZero", R"({"id":0,"method":"","sessionId":"S"})",
                     MessageClass::kMalformed},
        ClassifyCase{"BrowserEvent", R"({"method":"Target.targetCreated","params":{}})",
                     MessageClass::kBrowserEvent},
        ClassifyCase{"EmptySessionWithMethod",
                     R"({"method":"Target.attachedToTarget","params":{},"sessionId":""})",
                     MessageClass::kBrowserEvent},
        // A method wins over an id when no session is named.
        ClassifyCase{"MethodAndId", R"({"id":3,"method":"Target.targetCreated"})",
                     MessageClass::kBrowserEvent},
        ClassifyCase{"BrowserReply", R"({"id":1,"result":{}})", MessageClass::kBrowserReply},
        ClassifyCase{"BrowserReplyEmptySession", R"({"id":1,"result":{},"sessionId":""})",
                     MessageClass::kBrowserReply},
        ClassifyCase{"BrowserReplyEmptyMethod", R"({"id":2,"method":""})",
                     MessageClass::kBrowserReply},
        ClassifyCase{"IdZeroWithoutMethod", R"({"id":0,"result":{}})", MessageClass::kMalformed},
        ClassifyCase{"NullMembersAreAbsent", R"({"id":null,"method":null,"sessionId":null})",
                     MessageClass::kMalformed},
        ClassifyCase{"EmptyObject", "{}", MessageClass::kMalformed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeMessageTest, ReadsEveryMember) {
  // Result and error are both present here, and decoding keeps both; it does not treat one as
  // ruling out the other.
  const auto message = decode_message(
      R"({"id":14,"sessionId":"S1","method":"M","params":{"a":[1,2]},"result":{"frameId":"F"},)"
      R"("error":{"code":-32000,"message":"Cannot navigate to invalid URL","data":"x"}})");
  ASSERT_TRUE(message.has_value()) << message.error().text();
  EXPECT_EQ(message->id, 14);
  EXPECT_EQ(message->session_id, "S1");
  EXPECT_EQ(message->method, "M");
  EXPECT_EQ(message->params, Json::parse(R"({"a":[1,2]})"));
  EXPECT_EQ(message->result, Json::parse(R"({"frameId":"F"})"));
  ASSERT_TRUE(message->error.has_value());
  EXPECT_EQ(message->error->code, -32000);
  EXPECT_EQ(message->error->message, "Cannot navigate to invalid URL");
}

TEST(DecodeMessageTest, AbsentMembersReadAsEmpty) {
  const auto message = decode_message(R"({"id":1,"result":{}})");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->session_id, "");
  EXPECT_EQ(message->method, "");
  EXPECT_TRUE(message->params.is_null());
  EXPECT_FALSE(message->error.has_value());

  // An empty error object is still an error, with code 0 and no text. Code that uses the message
  // must therefore ask whether error is set, not whether its code is nonzero.
  const auto empty_error = decode_message(R"({"id":1,"error":{}})");
  ASSERT_TRUE(empty_error.has_value());
  ASSERT_TRUE(empty_error->error.has_value());
  EXPECT_EQ(empty_error->error->code, 0);
  EXPECT_EQ(empty_error->error->message, "");
}

struct DecodeFailureCase {
  const char* name;
  const char* text;
  const char* error;  // a part of the error text

  friend void PrintTo(const DecodeFailureCase& c, std::ostream* os) { *os << c.name; }
};

class DecodeFailureTest : public ::testing::TestWithParam<DecodeFailureCase> {};

TEST_P(DecodeFailureTest, Fails) {
  const auto message = decode_message(GetParam().text);
  ASSERT_FALSE(message.has_value());
  EXPECT_THAT(message.error().text(), HasSubstr(GetParam().error));
}

// An id must be written as an integer: 1.5, true and "1" all fail, and 9223372036854775808 fails
// because it is 2^63, one above the int64 maximum. A wrong type inside the error object is
// reported under the inner member's name, so the text speaks of "code" or "message".
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeFailureTest,
    ::testing::Values(
        DecodeFailureCase{"NotJson", "{\"id\":1", "parse error"},
        DecodeFailureCase{"Array", "[1]", "message: type must be object, but is array"},
        DecodeFailureCase{"String", R"("id")", "message: type must be object, but is string"},
        DecodeFailureCase{"IdText", R"({"id":"1"})", R"(member "id": type must be integer)"},
        DecodeFailureCase{"IdFloat", R"({"id":1.5})", R"(member "id": type must be integer)"},
        DecodeFailureCase{"IdBool", R"({"id":true})", R"(member "id": type must be integer)"},
        DecodeFailureCase{"IdTooLarge", R"({"id":9223372036854775808})", R"(member "id")"},
        DecodeFailureCase{"MethodNumber", R"({"method":5})",
                          R"(member "method": type must be string, but is number)"},
        DecodeFailureCase{"SessionObject", R"({"id":1,"sessionId":{}})",
                          R"(member "sessionId": type must be string, but is object)"},
        DecodeFailureCase{"ErrorText", R"({"id":1,"error":"boom"})",
                          R"(member "error": type must be object, but is string)"},
        DecodeFailureCase{"ErrorCodeText", R"({"id":1,"error":{"code":"x","message":"m"}})",
                          R"(member "code": type must be integer)"},
        DecodeFailureCase{"ErrorMessageNumber", R"({"id":1,"error":{"code":1,"message":2}})",
                          R"(member "message": type must be string)"}),
    [](const auto& info) { return std::string(info.param.name); });

struct EncodeCase {
  const char* name;
  std::int64_t id;
  const char* method;
  // Null leaves the params member out of the text, while an empty object is written as an empty
  // object.
  Json params;
  // Empty for a command to the browser itself; the text then has no sessionId member.
  const char* session_id;
  std::string expected;

  friend void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }
};

class EncodeCommandTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeCommandTest, WritesTheExactText) {
  const EncodeCase& c = GetParam();
  EXPECT_EQ(encode_command(c.id, c.method, c.params, c.session_id), c.expected);
}

// LargeId is 2^53 + 1, which a double would round to 9007199254740992, so the id must stay an
// integer all the way to the text. In TextIsEscaped the quote, the backslash and the newline are
// escaped, but the valid bytes c3 bc pass through as they are. An invalid byte such as ff becomes
// U+FFFD and does not make the encoding fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeCommandTest,
    ::testing::Values(
        EncodeCase{"BrowserCommand", 1, "Target.setDiscoverTargets", Json{{"discover", true}}, "",
                   R"({"id":1,"method":"Target.setDiscoverTargets","params":{"discover":true}})"},
        EncodeCase{"NoParams", 3, "Runtime.enable", nullptr, "S1",
                   R"({"id":3,"method":"Runtime.enable","sessionId":"S1"})"},
        EncodeCase{"EmptyParams", 6, "Network.enable", Json::object(), "S1",
                   R"({"id":6,"method":"Network.enable","params":{},"sessionId":"S1"})"},
        EncodeCase{"NoParamsNoSession", 7, "Browser.getVersion", nullptr, "",
                   R"({"id":7,"method":"Browser.getVersion"})"},
        EncodeCase{"TextIsEscaped", 14, "Page.navigate",
                   Json{{"url", "http://127.0.0.1/a\"b\\c\n\xc3\xbc"}}, "S\"1",
                   "{\"id\":14,\"method\":\"Page.navigate\",\"params\":{\"url\":"
                   "\"http://127.0.0.1/a\\\"b\\\\c\\n\xc3\xbc\"},\"sessionId\":\"S\\\"1\"}"},
        EncodeCase{
            "InvalidUtf8Replaced", 15, "Page.navigate", Json{{"url", "a\xff"}}, "",
            "{\"id\":15,\"method\":\"Page.navigate\",\"params\":{\"url\":\"a\xef\xbf\xbd\"}}"},
        EncodeCase{"LargeId", 9007199254740993, "M", nullptr, "",
                   R"({"id":9007199254740993,"method":"M"})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DescribeMessageTest, PrintsEveryMemberByName) {
  // Unset params, result and error print as nil, which keeps them apart from the empty array that
  // the second message below has as its result.
  EXPECT_EQ(describe_message(Message{}),
            R"(Message{ID:0, SessionID:"", Method:"", Params:<nil>, Result:<nil>, Error:<nil>})");

  // The params give b before a, and the description prints them sorted. The newline in the session
  // prints as an escape, which keeps the description on one line, and the apostrophes stay bare.
  // The missing id prints as 0.
  const auto message = decode_message(R"({"sessionId":"S\n1","params":{"b":1,"a":"x"},"result":[],)"
                                      R"("error":{"code":-32601,"message":"'X' wasn't found"}})");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(describe_message(*message),
            R"(Message{ID:0, SessionID:"S\n1", Method:"", Params:{"a":"x","b":1}, Result:[], )"
            R"(Error:ReplyError{Code:-32601, Message:"'X' wasn't found"}})");
}

}  // namespace
}  // namespace vorrin::cdp
