#pragma once
// The tool's standard output as a stream of UTF-8 text whose line end is one line feed.

#include <ostream>

namespace vorrin::platform {

// On POSIX std::cout. On Windows the bytes go out untranslated (the C runtime's text mode would
// turn every line feed into CR LF); when the output is a console, the text is written as UTF-16,
// which shows non-ASCII characters whatever the console's code page. Flushed at exit.
std::ostream& standard_output();

}  // namespace vorrin::platform
