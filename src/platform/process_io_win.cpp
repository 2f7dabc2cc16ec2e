// The reads and writes of a child's pipes that a stop request ends: its joined output's, and the
// debugging pipe's both ways.

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "platform/process_internal_win.h"
#include "platform/unicode_win.h"

namespace vorrin::platform {

using internal::Handle;
using internal::os_error;

namespace internal {

support::Result<NamedPipe> make_pipe(bool child_writes, const SECURITY_ATTRIBUTES& inheritable) {
  static std::atomic<unsigned> serial{0};
  const std::wstring name = to_wide(
      fmt::format(R"(\\.\pipe\vorrincode-{}-{})", GetCurrentProcessId(), serial.fetch_add(1)));
  // One instance only, and FIRST_PIPE_INSTANCE: nobody else can own or join this pipe.
  const DWORD direction = child_writes ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND;
  NamedPipe pipe;
  pipe.ours = Handle(CreateNamedPipeW(
      name.c_str(), direction | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
      child_writes ? 0 : 64 * 1024, child_writes ? 64 * 1024 : 0, 0, nullptr));
  if (!pipe.ours) return support::fail(os_error("pipe", GetLastError()));
  pipe.childs = Handle(CreateFileW(name.c_str(), child_writes ? GENERIC_WRITE : GENERIC_READ, 0,
                                   const_cast<SECURITY_ATTRIBUTES*>(&inheritable), OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!pipe.childs) return support::fail(os_error("pipe", GetLastError()));
  return pipe;
}

// One overlapped read or write on `handle` that a stop request cancels: the bytes moved, or 0
// once stopped or when the other end has gone (`gone` then says so).
support::Result<DWORD> overlapped_io(bool write, HANDLE handle, void* data, DWORD size, HANDLE done,
                                     HANDLE stop_event, bool& gone) {
  gone = false;
  OVERLAPPED overlapped{};
  overlapped.hEvent = done;
  const BOOL completed = write ? WriteFile(handle, data, size, nullptr, &overlapped)
                               : ReadFile(handle, data, size, nullptr, &overlapped);
  if (!completed) {
    const DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA) {
      gone = true;
      return 0;
    }
    if (code != ERROR_IO_PENDING) {
      return support::fail(os_error(write ? "write" : "read", "pipe", code));
    }
    const HANDLE events[] = {done, stop_event};
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIoEx(handle, &overlapped);
    }
  }
  // Waits for the operation to complete, a cancelled one too: the kernel writes into
  // `overlapped` and the buffer until then. Bytes moved before the cancellation count.
  DWORD count = 0;
  if (!GetOverlappedResult(handle, &overlapped, &count, TRUE)) {
    const DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA) {
      gone = true;
      return 0;
    }
    if (code == ERROR_OPERATION_ABORTED) return 0;
    return support::fail(os_error(write ? "write" : "read", "pipe", code));
  }
  return count;
}

// Reads with a stop: the count, 0 at the end or once stopped.
support::Result<std::size_t> read_stoppable(HANDLE handle, std::span<char> buffer, HANDLE done,
                                            HANDLE stop_event, const std::stop_token& stop) {
  const DWORD size = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  if (size == 0) return 0;
  ResetEvent(stop_event);
  std::stop_callback wake(stop, [stop_event] { SetEvent(stop_event); });
  for (;;) {
    if (stop.stop_requested()) return 0;
    bool gone = false;
    auto count = overlapped_io(false, handle, buffer.data(), size, done, stop_event, gone);
    if (!count) return support::fail(count.error());
    // A zero-byte write on the other side completes a read with nothing; that is not the end.
    if (*count > 0 || gone || stop.stop_requested()) return *count;
  }
}

}  // namespace internal

ChildPipes::ChildPipes(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildPipes::~ChildPipes() = default;

support::Result<std::size_t> ChildPipes::read(std::span<char> buffer, std::stop_token stop) {
  Impl& d = *impl_;
  return internal::read_stoppable(d.from_child.ours.get(), buffer, d.read_done.get(),
                                  d.read_stop.get(), stop);
}

support::Status ChildPipes::write(std::span<const char> bytes, std::stop_token stop) {
  Impl& d = *impl_;
  ResetEvent(d.write_stop.get());
  std::stop_callback wake(stop, [&d] { SetEvent(d.write_stop.get()); });
  while (!bytes.empty()) {
    if (stop.stop_requested())
      return support::fail(std::string(texts::kWriteStopped), support::ErrorKind::kIo);
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    bool gone = false;
    auto count =
        internal::overlapped_io(true, d.to_child.ours.get(), const_cast<char*>(bytes.data()), size,
                                d.write_done.get(), d.write_stop.get(), gone);
    if (!count) return support::fail(count.error());
    if (gone) return support::fail(os_error("pipe", ERROR_BROKEN_PIPE));
    bytes = bytes.subspan(*count);
  }
  return {};
}

std::string ChildPipes::child_handles() const {
  // Inherited handles keep their values in the child.
  return fmt::format("{},{}", reinterpret_cast<std::uintptr_t>(impl_->to_child.childs.get()),
                     reinterpret_cast<std::uintptr_t>(impl_->from_child.childs.get()));
}

support::Result<std::unique_ptr<ChildPipes>> make_child_pipes() {
  auto impl = std::make_unique<ChildPipes::Impl>();
  for (Handle* event : {&impl->read_done, &impl->read_stop, &impl->write_done, &impl->write_stop}) {
    *event = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!*event) return support::fail(os_error("pipe", GetLastError()));
  }
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  auto to_child = internal::make_pipe(false, inheritable);
  if (!to_child) return support::fail(to_child.error());
  auto from_child = internal::make_pipe(true, inheritable);
  if (!from_child) return support::fail(from_child.error());
  impl->to_child = std::move(*to_child);
  impl->from_child = std::move(*from_child);
  return std::make_unique<ChildPipes>(std::move(impl));
}

}  // namespace vorrin::platform
