#pragma once
// The tool's standard output as a stream of UTF-8 text whose line end is one line feed.

#include <ostream>

namespace vorrin::platform {

// On POSIX std::cout. On Windows the bytes go out untranslated (the C runtime's text mode would
// turn every line feed into CR LF); when the output is a console, the text is written as UTF-16,
// which shows non-ASCII characters whatever the console's code page. Flushed at exit.
std::ostream& standard_output();

// Called first in main. On POSIX: SIGPIPE is ignored, so that a write to a standard stream whose
// reader has gone fails (EPIPE) instead of ending the tool before it has ended the browser; and
// a standard descriptor the caller left closed is opened on /dev/null, so that no file the tool
// opens later takes its number and receives what is meant for the console. Nothing on Windows.
void guard_standard_streams();

}  // namespace vorrin::platform
