#pragma once
// The texts of the protocol layer's errors, in one place. The patterns are fmt format strings;
// their arguments are named beside each.

#include <string_view>

namespace vorrin::cdp::texts {

// A member of the wrong type, as the message and event records report it.
// {0}: the member's name, {1}: the type wanted, {2}: the JSON type found.
inline constexpr std::string_view kMemberTypeMismatch =
    "member \"{0}\": type must be {1}, but is {2}";
// The same, as a command's reply record reports it. Same arguments.
inline constexpr std::string_view kReplyMemberTypeMismatch =
    "json: cannot unmarshal {2} into {1} member \"{0}\"";
// {}: the member's name, {}: the value.
inline constexpr std::string_view kIntegerTooLarge =
    "member \"{}\": integer {} does not fit 64 bits";
// A whole record that is not an object. {}: the record ("message", "params", "result"), {}: the
// JSON type found.
inline constexpr std::string_view kRecordNotObject = "{}: type must be object, but is {}";
// Prefix of an event or command name that no record is known for; the quoted name follows.
inline constexpr std::string_view kUnknownMethod = "unknown command or event ";

// An incoming message past the transports' bound. {}: the bound in MiB.
inline constexpr std::string_view kMessageTooLarge =
    "the browser sent a message larger than {} MiB; the connection is dropped";

// A message as the diagnostic about one that cannot be routed shows it. {}: id, session id,
// method (both quoted), params, result (JSON, or kAbsent), error (kReplyErrorShown, or kAbsent).
inline constexpr std::string_view kMessageShown =
    "Message{{ID:{}, SessionID:{}, Method:{}, Params:{}, Result:{}, Error:{}}}";
// {}: the code, {}: the quoted message.
inline constexpr std::string_view kReplyErrorShown = "ReplyError{{Code:{}, Message:{}}}";
inline constexpr std::string_view kAbsent = "<nil>";

// The ws:// address of the debugging endpoint.
inline constexpr std::string_view kUrlNoScheme = "URL has no scheme (want ws://)";
inline constexpr std::string_view kUrlScheme =
    "unsupported URL scheme \"{}\" (want ws)";  // {}: scheme
inline constexpr std::string_view kUrlUserInfo = "user information in the URL is not supported";
inline constexpr std::string_view kUrlIpv6 = "malformed IPv6 host in URL";
inline constexpr std::string_view kUrlNoHost = "URL has no host";
inline constexpr std::string_view kUrlPort =
    "invalid port \"{}\" in URL";  // {}: the port as written

}  // namespace vorrin::cdp::texts
