#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include "platform/args.h"
#include "platform/unicode_win.h"

namespace vorrin::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    // Only an out-of-memory failure gets here; the runtime's ANSI argv is the best there is.
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(internal::to_utf8(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace vorrin::platform
