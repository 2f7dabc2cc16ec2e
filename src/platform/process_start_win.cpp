// The start of a child process: its inherited handles, the tool's job, and CreateProcessW.

#include <fmt/core.h>

#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/process_internal_win.h"
#include "platform/unicode_win.h"
#include "support/log.h"

namespace vorrin::platform {
namespace {

using internal::Handle;
using internal::os_error;
using internal::TerminateOnStop;
using internal::to_wide;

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
    auto pipe = internal::make_pipe(true, inheritable);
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
