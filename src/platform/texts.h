#pragma once
// The texts of the platform layer's errors, in one place. The patterns are fmt format strings;
// their arguments are named beside each. The operations' names ("open", "poll", "mkdir") are
// the system calls' own, given where each is called.

#include <string_view>

namespace vorrin::platform::texts {

// A refused operation. {}: the operation, {}: the path (or what it acted on), {}: the reason.
inline constexpr std::string_view kOsError = "{} {}: {}";
// The same for an operation on no path. {}: the operation, {}: the reason.
inline constexpr std::string_view kOsErrorNoPath = "{}: {}";
// The operation of a refused start, whose path is the program's.
inline constexpr std::string_view kStartOperation = "fork/exec";
// Reasons of the tool's own, where the system gives none.
inline constexpr std::string_view kFileClosed = "file already closed";
inline constexpr std::string_view kNotRegularFile = "not a regular file";
inline constexpr std::string_view kTimeLimitReached = "time limit reached";
// A write to a child's pipe given up because it was asked to stop.
inline constexpr std::string_view kWriteStopped = "write: stopped";
inline constexpr std::string_view kResolvedLink =
    "a link the system resolves; its target is left alone";
// A Windows error code the system has no message for. {}: the code.
inline constexpr std::string_view kUnknownSystemError = "Windows error {}";

// A diagnostic: the browser could not join the job that ends it with the tool. {}: the reason.
inline constexpr std::string_view kNotInJob =
    "the browser may outlive this tool if it is killed: no job object for it: {}";

// The executable search. {}: the quoted name, {}: one of the reasons below.
inline constexpr std::string_view kExecError = "exec: {}: {}";
inline constexpr std::string_view kNotFoundPosix = "executable file not found in $PATH";
inline constexpr std::string_view kNotFoundWindows = "executable file not found in %PATH%";
inline constexpr std::string_view kFileDoesNotExist = "file does not exist";

}  // namespace vorrin::platform::texts
