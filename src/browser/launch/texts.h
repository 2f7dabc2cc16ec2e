#pragma once
// The launch's texts, in one place: the browser's start, its endpoint, the transport opened
// there and the kept profile's checks. The patterns are fmt format strings; their arguments are
// named beside each.

#include <string_view>

namespace vorrin::browser::texts {

// The launch.
inline constexpr std::string_view kStartFailed = "chrome failed to start:\n";  // the output follows
inline constexpr std::string_view kEndpointTimeout = "websocket url timeout reached";
// {}: the limit in seconds.
inline constexpr std::string_view kPipeTimeout =
    "the browser did not answer on its debugging pipe within {} s";

// Diagnostics beside the start failure when the browser's output refuses remote debugging, in a
// person's words; the result file holds the browser's own text.
inline constexpr std::string_view kDebuggingForbidden =
    "the browser's administrator forbids the remote debugging this tool needs, so the browser "
    "will not be started under its control: an administrator can allow it with the policy "
    "RemoteDebuggingAllowed (in Edge also DeveloperToolsAvailability); the tool does not work "
    "around it";
inline constexpr std::string_view kDebuggingNeedsOwnDataDirectory =
    "the browser refuses remote debugging on its own data directory: a kept profile "
    "(VORRINCODE_PROFILE) must not be the browser's own data directory; name a folder for the "
    "tool alone";

// The transport at the endpoint.
inline constexpr std::string_view kCouldNotDial = "could not dial {}: ";  // {}: the quoted URL

// A kept profile that a run cannot take.
// {}: the quoted profile directory.
inline constexpr std::string_view kProfileInUse = "profile {} is in use by another browser";
// A kept profile that another run of the tool holds: the run waits for it, within its own time
// limit. {}: the quoted profile directory, {}: the holder's process id.
inline constexpr std::string_view kWaitingForRun =
    "profile {} is in use by another run of vorrincode (process {}): waiting until it ends";
inline constexpr std::string_view kStoppedWaitingForRun =
    "stopped waiting for profile {}: the run of process {} still holds it";
// {}: the quoted profile directory.
inline constexpr std::string_view kStoppedWaitingForUnknownRun =
    "stopped waiting for profile {}: another run of vorrincode still holds it";
// A kept profile's folder that someone else could read or change behind the person's back.
// {}: the quoted folder, {}: the owner's uid; {}: the quoted folder, {}: its mode in octal.
inline constexpr std::string_view kProfileNotOwned =
    "profile {} is refused: the folder belongs to another user (uid {}), who could read the "
    "sign-ins kept in it";
inline constexpr std::string_view kProfileWritableByOthers =
    "profile {} is refused: other users can write to the folder (mode {:04o}); allow writing "
    "to its owner alone (chmod go-w)";

}  // namespace vorrin::browser::texts
