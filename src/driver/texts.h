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
// The two lone arguments that are not a run, and what they print.
inline constexpr std::string_view kHelpArgument = "--help";
inline constexpr std::string_view kVersionArgument = "--version";
inline constexpr std::string_view kHelpSettings =
    "Settings are VORRINCODE_* environment variables: see \"Settings\" in the README.\n";
// {}: the version.
inline constexpr std::string_view kVersion = "vorrincode {}\n";

// Diagnostics on standard error. {}: the variable's name.
inline constexpr std::string_view kUnknownVariable =
    "{} is not a setting of this tool and is ignored";
// {}: the last address read, as scheme, host, port and path only.
inline constexpr std::string_view kLastAddress =
    "the time limit ended the run before the callback; the page was last at {}";

// {}: the variable, {}: its quoted value, {}: the longest limit in seconds.
inline constexpr std::string_view kBadTimeLimit =
    "{}: {} is not a whole number of seconds from 1 to {}";
// {}: the variable, {}: its quoted value.
inline constexpr std::string_view kBadTransport = "{}: {} is neither \"port\" nor \"pipe\"";
// {}: the variable, {}: its quoted value.
inline constexpr std::string_view kBadWindow = "{}: {} is neither \"shown\" nor \"auto\"";
// {}: the window variable, {}: the callback variable.
inline constexpr std::string_view kAutoWindowNeedsCallback =
    "{}=auto needs {}: without the callback the provider's first redirect would end the run";
// {}: the variable, {}: its quoted value.
inline constexpr std::string_view kBadExtensions = "{}: {} is not \"on\"";
// {}: the extensions variable, {}: the profile variable.
inline constexpr std::string_view kExtensionsNeedProfile =
    "{}=on needs {}: the person's extensions are those installed in a kept profile, and a "
    "temporary one has none";

// {}: the variable, {}: its quoted value, {}: why it is none.
inline constexpr std::string_view kBadCallback = "{}: {} is not a callback address: {}";

}  // namespace vorrin::driver::texts
