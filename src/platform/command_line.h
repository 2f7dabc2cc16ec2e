#pragma once
// The Windows command line of a child process. Windows passes a child one string, and the child
// splits it itself (CommandLineToArgvW, or the C runtime's equivalent); the quoting here is the
// inverse of that split, so every argument arrives as given.

#include <string>
#include <vector>

namespace vorrin::platform::internal {

// `program` first, then each argument, separated by single blanks. An argument that is empty or
// holds a blank, a tab or a double quote is put in double quotes; inside them a double quote is
// escaped with a backslash, and backslashes are doubled where they precede a quote (an escaped one
// or the closing one). Other backslashes stay as they are.
std::string windows_command_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace vorrin::platform::internal
