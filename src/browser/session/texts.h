#pragma once
// The page session's texts, in one place: the takeover, the routing of messages, the new windows
// held and the tab's tracking. The patterns are fmt format strings; their arguments are named
// beside each.

#include <string_view>

namespace vorrin::browser::texts {

// The takeover.
inline constexpr std::string_view kEmptyTargetId = "empty target ID";
inline constexpr std::string_view kEmptySessionId = "empty session ID";
// {}: the command's parameter record type, e.g. "PageEnableParams".
inline constexpr std::string_view kUnableToExecute = "unable to execute {}: ";

// Routing. {}: the browser's error message, {}: its code.
inline constexpr std::string_view kReplyError = "{} ({})";
// The described message follows.
inline constexpr std::string_view kMalformedMessage =
    "ignoring malformed incoming message (missing id or method): ";
// A Target.detachedFromTarget of a session that was never routed (callers match this text as it
// is). {}: the quoted session id.
inline constexpr std::string_view kUnroutedSessionDetached = "executor for {} doesn't exist";
inline constexpr std::string_view kEventUndecodable = "could not unmarshal event: ";  // + cause
// A command whose session ended (detached, its target gone) before it was answered. {}: the
// quoted session id, {}: the protocol's code for a session not found.
inline constexpr std::string_view kSessionEnded = "session {} ended before the reply ({})";

// The new windows held. {}: the target id, {}: the cause.
inline constexpr std::string_view kWindowNotWatched = "could not watch the new window {}: {}";
// {}: the cause.
inline constexpr std::string_view kWindowsNotWatched = "could not watch new windows: {}";
// A command for a page window this client holds no session of. {}: the target id.
inline constexpr std::string_view kWindowNotHeld = "no session of the window {}";

// Tracking.
inline constexpr std::string_view kCouldNotTrack = "could not track {}: {}";      // method, cause
inline constexpr std::string_view kTrackingStopped = "tracking stopped: ";        // + cause
inline constexpr std::string_view kUnhandledNodeEvent = "unhandled node event ";  // + method
inline constexpr std::string_view kNoTopLevelFrame =
    "received DOM.documentUpdated when there's no top-level frame";
// {}: the frame id, {}: the cause.
inline constexpr std::string_view kNoDocumentRoot = "could not retrieve document root for {}: {}";

}  // namespace vorrin::browser::texts
