#include <fmt/core.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/system_error.h"
#include "platform/unicode_win.h"
#include "support/log.h"

namespace vorrin::platform {
namespace {

using internal::os_error;
using internal::to_wide;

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

// Only the handles listed here reach the child, however many inheritable ones this process
// holds: without the list CreateProcessW hands it every one of them, and a browser that outlives
// the tool would keep its caller's pipes, or another child's, open.
class InheritedHandles {
 public:
  static support::Result<InheritedHandles> make(std::vector<HANDLE> handles) {
    InheritedHandles list;
    list.handles_ = std::move(handles);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    list.storage_.resize(size);
    auto* attributes = list.attributes();
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
      return support::fail(os_error("start", "attribute list", GetLastError()));
    }
    list.initialized_ = true;
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   list.handles_.data(), list.handles_.size() * sizeof(HANDLE),
                                   nullptr, nullptr)) {
      return support::fail(os_error("start", "handle list", GetLastError()));
    }
    return list;
  }
  InheritedHandles(InheritedHandles&& other) noexcept
      : handles_(std::move(other.handles_)),
        storage_(std::move(other.storage_)),
        initialized_(std::exchange(other.initialized_, false)) {}
  ~InheritedHandles() {
    if (initialized_) DeleteProcThreadAttributeList(attributes());
  }

  LPPROC_THREAD_ATTRIBUTE_LIST attributes() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  InheritedHandles() = default;
  // The attribute list points into handles_, whose buffer a move keeps where it is.
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  bool initialized_ = false;
};

// One job for every browser this process starts. Only the system closes its handle, when this
// process ends however it ends (TerminateProcess included), and its kill-on-close limit then ends
// whatever still runs in it: the browser and the helpers it started. Null when the system refused
// one; the reason is in `error`.
HANDLE tool_job(DWORD& error) {
  static DWORD made_error = 0;
  static const HANDLE job = [] {
    HANDLE made = CreateJobObjectW(nullptr, nullptr);
    if (made == nullptr) {
      made_error = GetLastError();
      return made;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      made_error = GetLastError();
      CloseHandle(made);
      return HANDLE(nullptr);
    }
    return made;
  }();
  error = made_error;
  return job;
}

// Puts the suspended child in the tool's job before it runs a single instruction, so that none
// of its helpers start outside it. A tool that itself runs in a job that forbids this (nested jobs
// need Windows 8; some supervisors' jobs refuse them) goes on without, as a diagnostic says.
void join_tool_job(HANDLE process) {
  DWORD error = 0;
  HANDLE job = tool_job(error);
  if (job != nullptr && AssignProcessToJobObject(job, process)) return;
  if (job != nullptr) error = GetLastError();
  support::log_error(fmt::format(texts::kNotInJob, internal::system_message(error)));
}

}  // namespace

struct ChildProcess::Impl {
  Handle process;
  DWORD pid = 0;
  Handle output;      // the pipe's read end; empty once closed
  Handle read_done;   // manual-reset event of the overlapped read
  Handle stop_event;  // manual-reset event, set when a reader's stop is requested
  // Declared last: unregistered before the process handle closes.
  std::optional<std::stop_callback<TerminateOnStop>> binding;
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::~ChildProcess() = default;

support::Result<std::size_t> ChildProcess::read_output(std::span<char> buffer,
                                                       std::stop_token stop) {
  Impl& d = *impl_;
  if (!d.output) return 0;
  return read_stoppable(d.output.get(), buffer, d.read_done.get(), d.stop_event.get(), stop);
}

void ChildProcess::close_output() { impl_->output.reset(); }

void ChildProcess::wait_exit() { WaitForSingleObject(impl_->process.get(), INFINITE); }

void ChildProcess::terminate() { TerminateOnStop{impl_->process.get()}(); }

long ChildProcess::pid() const { return static_cast<long>(impl_->pid); }

struct ChildPipes::Impl {
  NamedPipe to_child;
  NamedPipe from_child;
  Handle read_done, read_stop, write_done, write_stop;  // manual-reset events
};

ChildPipes::ChildPipes(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildPipes::~ChildPipes() = default;

support::Result<std::size_t> ChildPipes::read(std::span<char> buffer, std::stop_token stop) {
  Impl& d = *impl_;
  return read_stoppable(d.from_child.ours.get(), buffer, d.read_done.get(), d.read_stop.get(),
                        stop);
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
    auto count = overlapped_io(true, d.to_child.ours.get(), const_cast<char*>(bytes.data()), size,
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
  auto to_child = make_pipe(false, inheritable);
  if (!to_child) return support::fail(to_child.error());
  auto from_child = make_pipe(true, inheritable);
  if (!from_child) return support::fail(from_child.error());
  impl->to_child = std::move(*to_child);
  impl->from_child = std::move(*from_child);
  return std::make_unique<ChildPipes>(std::move(impl));
}

support::Result<std::unique_ptr<ChildProcess>> start_process(const std::string& program,
                                                             const std::vector<std::string>& args,
                                                             const support::ScopePtr& bind,
                                                             ChildPipes* pipes) {
  if (bind->done()) return support::fail(support::scope_error(*bind));
  const std::string& path = program;

  auto impl = std::make_unique<ChildProcess::Impl>();
  impl->read_done = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  impl->stop_event = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!impl->read_done || !impl->stop_event) {
    return support::fail(os_error("pipe", GetLastError()));
  }

  const std::wstring application = to_wide(path);
  std::wstring command_line = to_wide(internal::windows_command_line(path, args));
  {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    auto pipe = make_pipe(true, inheritable);
    if (!pipe) return support::fail(pipe.error());
    Handle null_device(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!null_device) return support::fail(os_error("open", "NUL", GetLastError()));
    // Distinct handles: the list must not name one twice.
    std::vector<HANDLE> handles = {pipe->childs.get(), null_device.get()};
    if (pipes) {
      handles.push_back(pipes->impl_->to_child.childs.get());
      handles.push_back(pipes->impl_->from_child.childs.get());
    }
    auto inherited = InheritedHandles::make(std::move(handles));
    if (!inherited) return support::fail(inherited.error());

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_device.get();
    startup.StartupInfo.hStdOutput = pipe->childs.get();
    startup.StartupInfo.hStdError = pipe->childs.get();
    startup.lpAttributeList = inherited->attributes();
    PROCESS_INFORMATION info{};
    const BOOL created = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr,
                                        TRUE, EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
                                        nullptr, nullptr, &startup.StartupInfo, &info);
    const DWORD code = GetLastError();
    // The child's copies only: the tool's would keep its reading from ever seeing the end.
    if (pipes) {
      pipes->impl_->to_child.childs.reset();
      pipes->impl_->from_child.childs.reset();
    }
    if (!created) {
      return support::fail(os_error(texts::kStartOperation, path, code));
    }
    impl->process = Handle(info.hProcess);
    join_tool_job(info.hProcess);
    const bool resumed = ResumeThread(info.hThread) != static_cast<DWORD>(-1);
    const DWORD resume_error = GetLastError();
    CloseHandle(info.hThread);
    if (!resumed) {
      TerminateProcess(info.hProcess, 1);
      return support::fail(os_error(texts::kStartOperation, path, resume_error));
    }
    impl->pid = info.dwProcessId;
    impl->output = std::move(pipe->ours);
    // Our copies of the write end and of NUL close here: the output ends once the child and
    // whatever it started have closed theirs.
  }
  // Runs at once if the scope has ended since the check above.
  impl->binding.emplace(bind->token(), TerminateOnStop{impl->process.get()});
  return std::make_unique<ChildProcess>(std::move(impl));
}

}  // namespace vorrin::platform
