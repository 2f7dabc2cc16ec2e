#pragma once
// What the Windows halves of the child process share (process_win.cpp: the running child, its
// wait and its termination; process_start_win.cpp: the start; process_io_win.cpp: the reads and
// writes that a stop ends, and the debugging pipe): handles, the pipes' ends, and each handle's
// record.

#include <windows.h>

#include <optional>
#include <span>
#include <stop_token>
#include <utility>

#include "platform/process.h"
#include "platform/system_error.h"

namespace vorrin::platform {
namespace internal {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset() {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

struct TerminateOnStop {
  HANDLE process;
  // Fails harmlessly once the process has exited; the handle keeps its id from being reused.
  void operator()() const { TerminateProcess(process, 1); }
};

// The tool's end is the server side of a named pipe opened for overlapped I/O, because an
// anonymous pipe's ReadFile or WriteFile cannot be waited on together with a stop request. The
// child's end is an ordinary synchronous handle, as a child expects of its standard output or
// of the debugging pipe's handles.
struct NamedPipe {
  Handle ours;
  Handle childs;
};

support::Result<NamedPipe> make_pipe(bool child_writes, const SECURITY_ATTRIBUTES& inheritable);

// One overlapped read or write on `handle` that a stop request cancels: the bytes moved, or 0
// once stopped or when the other end has gone (`gone` then says so).
support::Result<DWORD> overlapped_io(bool write, HANDLE handle, void* data, DWORD size, HANDLE done,
                                     HANDLE stop_event, bool& gone);

// Reads with a stop: the count, 0 at the end or once stopped.
support::Result<std::size_t> read_stoppable(HANDLE handle, std::span<char> buffer, HANDLE done,
                                            HANDLE stop_event, const std::stop_token& stop);

}  // namespace internal

struct ChildProcess::Impl {
  using Handle = internal::Handle;

  Handle process;
  DWORD pid = 0;
  Handle output;      // the pipe's read end; empty once closed
  Handle read_done;   // manual-reset event of the overlapped read
  Handle stop_event;  // manual-reset event, set when a reader's stop is requested
  // Declared last: unregistered before the process handle closes.
  std::optional<std::stop_callback<internal::TerminateOnStop>> binding;
};

struct ChildPipes::Impl {
  using Handle = internal::Handle;

  internal::NamedPipe to_child;
  internal::NamedPipe from_child;
  Handle read_done, read_stop, write_done, write_stop;  // manual-reset events
};

}  // namespace vorrin::platform
