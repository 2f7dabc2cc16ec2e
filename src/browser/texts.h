#pragma once
// The texts of the browser layer's errors and diagnostics, in one place. The patterns are fmt
// format strings; their arguments are named beside each.

#include <cstdint>
#include <string_view>

namespace vorrin::browser::texts {

// The launch.
inline constexpr std::string_view kStartFailed = "chrome failed to start:\n";  // the output follows
inline constexpr std::string_view kEndpointTimeout = "websocket url timeout reached";
// {}: the limit in seconds.
inline constexpr std::string_view kPipeTimeout =
    "the browser did not answer on its debugging pipe within {} s";

// The connection and the takeover.
inline constexpr std::string_view kCouldNotDial = "could not dial {}: ";  // {}: the quoted URL
inline constexpr std::string_view kEmptyTargetId = "empty target ID";
inline constexpr std::string_view kEmptySessionId = "empty session ID";
// {}: the command's parameter record type, e.g. "PageEnableParams".
inline constexpr std::string_view kUnableToExecute = "unable to execute {}: ";

// Routing. {}: the browser's error message, {}: its code.
inline constexpr std::string_view kReplyError = "{} ({})";
// The described message follows.
inline constexpr std::string_view kMalformedMessage =
    "ignoring malformed incoming message (missing id or method): ";
inline constexpr std::string_view kNoExecutor = "executor for {} doesn't exist";  // {}: quoted id
inline constexpr std::string_view kEventUndecodable = "could not unmarshal event: ";  // + cause
// A command whose session ended (detached, its target gone) before it was answered. {}: the
// quoted session id, {}: the protocol's code for a session not found.
inline constexpr std::string_view kSessionEnded = "session {} ended before the reply ({})";

// Tracking.
inline constexpr std::string_view kCouldNotTrack = "could not track {}: {}";      // method, cause
inline constexpr std::string_view kTrackingStopped = "tracking stopped: ";        // + cause
inline constexpr std::string_view kUnhandledNodeEvent = "unhandled node event ";  // + method
inline constexpr std::string_view kNoTopLevelFrame =
    "received DOM.documentUpdated when there's no top-level frame";
// {}: the frame id, {}: the cause.
inline constexpr std::string_view kNoDocumentRoot = "could not retrieve document root for {}: {}";

// The navigation. {}: the browser's errorText.
inline constexpr std::string_view kPageLoadError = "page load error {}";
// {}: the cause.
inline constexpr std::string_view kNoKeyboard = "could not bring the page to the front: {}";

// The location query.
// {}: the quoted exception text, {}: line, {}: column.
inline constexpr std::string_view kQueryException = "exception {} ({}:{})";
// The same with the exception's description. {}: the text above, {}: the description.
inline constexpr std::string_view kQueryExceptionDescribed = "{}: {}";
inline constexpr std::string_view kQueryNoResult = "the location query's reply holds no result";
inline constexpr std::string_view kQueryUndefined = "encountered an undefined value";
inline constexpr std::string_view kQueryNull = "encountered a null value";
// A value of another type: the reply reader's arguments, of which only {2}, the JSON type found.
inline constexpr std::string_view kQueryNotString = "json: cannot unmarshal {2} into a string";
// The browser's error reply (its message, with the protocol's server-error code) to a query whose
// document went away while it ran: the page moved on (or its tab closed) under it.
inline constexpr std::string_view kQueryCutOff = "Inspected target navigated or closed";
inline constexpr std::int64_t kQueryCutOffCode = -32000;

// A callback address that is none: why, after the driver's "is not a callback address: ".
inline constexpr std::string_view kCallbackNoScheme =
    "it does not start with a scheme (such as https: or com.example.app:)";
inline constexpr std::string_view kCallbackNoHost = "it names no host after the scheme's //";
inline constexpr std::string_view kCallbackBadPort = "its port is not a number from 0 to 65535";
inline constexpr std::string_view kCallbackUserInfo =
    "it holds user info (a name and @ before the host)";
inline constexpr std::string_view kCallbackFragment =
    "it has a fragment (#...), which the browser never sends anywhere";
inline constexpr std::string_view kCallbackBlank = "it holds a blank or a control character";

// The callback in the browser's events. None of them carries the captured address.
// {}: the quoted Content-Type header.
inline constexpr std::string_view kFormBodyNotUrlencoded =
    "the form posted to the callback is of type {}, not application/x-www-form-urlencoded: the "
    "result is the callback's address without the form's fields";
// {}: the cause.
inline constexpr std::string_view kFormBodyUnread =
    "could not read the body of the form posted to the callback, the result is its address "
    "alone: {}";
inline constexpr std::string_view kFormBodyMissing = "the reply holds no postData";
// {}: the wait in milliseconds.
inline constexpr std::string_view kCallbackRequestUnseen =
    "the browser was sent to the callback, but its request did not follow within {} ms: the "
    "result is the callback's address alone, without any form fields";
// {}: the cause, for each.
inline constexpr std::string_view kCallbackNotHeld =
    "could not hold the requests to the callback in the browser, they are sent: {}";
inline constexpr std::string_view kHeldRequestNotFailed =
    "could not stop a held request to the callback: {}";
inline constexpr std::string_view kHeldRequestStuck =
    "could not let a held request that is not to the callback go on: {}";
// {}: the target id, {}: the cause.
inline constexpr std::string_view kWindowNotWatched = "could not watch the new window {}: {}";
// {}: the cause.
inline constexpr std::string_view kWindowsNotWatched = "could not watch new windows: {}";

// The window kept out of sight. {}: the target id, {}: the cause.
inline constexpr std::string_view kWindowNotShown = "could not show the window of {}: {}";
inline constexpr std::string_view kNoWindowId = "the reply holds no windowId";
inline constexpr std::string_view kWindowKeeperStopped =
    "the window is no longer shown when needed: ";  // + cause

// A kept profile that a run cannot take.
// {}: the quoted profile directory.
inline constexpr std::string_view kProfileInUse = "profile {} is in use by another browser";
// A kept profile's folder that someone else could read or change behind the person's back.
// {}: the quoted folder, {}: the owner's uid; {}: the quoted folder, {}: its mode in octal.
inline constexpr std::string_view kProfileNotOwned =
    "profile {} is refused: the folder belongs to another user (uid {}), who could read the "
    "sign-ins kept in it";
inline constexpr std::string_view kProfileWritableByOthers =
    "profile {} is refused: other users can write to the folder (mode {:04o}); allow writing "
    "to its owner alone (chmod go-w)";

}  // namespace vorrin::browser::texts
