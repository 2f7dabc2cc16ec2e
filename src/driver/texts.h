#pragma once
// The texts the driver prints and writes, in one place. The patterns are fmt format strings;
// their arguments are named beside each.

#include <string_view>

namespace vorrin::driver::texts {

// The result file's content for a failure; the error's text follows.
inline constexpr std::string_view kErrorPrefix = "Error: ";
// On the console. The cause, the path and the program's name follow each.
inline constexpr std::string_view kErrorNotWritten = "Failed to write error to file: ";
inline constexpr std::string_view kWritten = "Successfully wrote the URL to ";
inline constexpr std::string_view kUsage = "Usage: ";
inline constexpr std::string_view kUsageArguments = " <URL> <Output Path>\n";
inline constexpr std::string_view kProgramName = "vorrincode";

// {}: the variable, {}: its quoted value, {}: the longest limit in seconds.
inline constexpr std::string_view kBadTimeLimit =
    "{}: {} is not a whole number of seconds from 1 to {}";
// {}: the quoted profile directory.
inline constexpr std::string_view kProfileInUse = "profile {} is in use by another browser";
// {}: the variable, {}: its quoted value.
inline constexpr std::string_view kBadTransport = "{}: {} is neither \"port\" nor \"pipe\"";
// {}: the variable, {}: its quoted value.
inline constexpr std::string_view kBadWindow = "{}: {} is neither \"shown\" nor \"auto\"";
// {}: the window variable, {}: the callback variable.
inline constexpr std::string_view kAutoWindowNeedsCallback =
    "{}=auto needs {}: without the callback the provider's first redirect would end the run";

}  // namespace vorrin::driver::texts
