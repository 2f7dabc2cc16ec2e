#pragma once
// The process's command line as UTF-8 texts. On Windows the arguments are taken as UTF-16 from
// the system (argv there is in the ANSI code page and loses characters), then converted.

#include <string>
#include <vector>

namespace vorrin::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace vorrin::platform
