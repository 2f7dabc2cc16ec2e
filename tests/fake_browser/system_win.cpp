#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "system.h"

namespace vorrin::testkit {

long current_pid() { return static_cast<long>(::GetCurrentProcessId()); }

void prepare_stdio() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace vorrin::testkit
