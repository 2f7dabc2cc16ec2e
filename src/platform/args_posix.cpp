#include "platform/args.h"

namespace vorrin::platform {

// POSIX hands the bytes over unchanged; with a UTF-8 locale they already are UTF-8.
std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace vorrin::platform
