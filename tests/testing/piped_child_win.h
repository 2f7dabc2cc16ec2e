#pragma once
// Windows only: starts a program the way the system does when nobody narrows the handles it
// inherits (CreateProcessW with bInheritHandles and no attribute list), with its standard
// output and error on pipes of this process, and reads them to their ends.

#include <windows.h>

#include <chrono>
#include <string>

namespace vorrin::testkit {

struct PipedRun {
  bool started = false;
  DWORD start_error = 0;   // GetLastError() of a start that failed
  DWORD exit_code = 259;   // STILL_ACTIVE until the child has ended
  bool timed_out = false;  // terminated with status 99 after the limit
  std::string out;
  std::string err;  // empty when the streams were joined
  std::chrono::milliseconds took{};
};

struct PipedStart {
  std::string program;        // a Windows path
  std::string command_line;   // the whole line, program name first
  bool join_streams = false;  // standard error into the output pipe
  std::chrono::milliseconds limit = std::chrono::milliseconds(INFINITE);
};

PipedRun run_piped(const PipedStart& start);

}  // namespace vorrin::testkit
