// The running child process: the read of its joined output, its wait and its termination.

#include "platform/process_internal_win.h"

namespace vorrin::platform {

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::~ChildProcess() = default;

support::Result<std::size_t> ChildProcess::read_output(std::span<char> buffer,
                                                       std::stop_token stop) {
  Impl& d = *impl_;
  // After close_output() no handle is left, so a read gives 0 bytes rather than an error.
  if (!d.output) return 0;
  return internal::read_stoppable(d.output.get(), buffer, d.read_done.get(), d.stop_event.get(),
                                  stop);
}

void ChildProcess::close_output() { impl_->output.reset(); }

// No time limit and no stop token: a child that keeps running holds the caller here until
// something ends it.
void ChildProcess::wait_exit() { WaitForSingleObject(impl_->process.get(), INFINITE); }

// Runs the same action start_process binds to the scope's token, so both ways of stopping the
// child act alike.
void ChildProcess::terminate() { internal::TerminateOnStop{impl_->process.get()}(); }

long ChildProcess::pid() const { return static_cast<long>(impl_->pid); }

}  // namespace vorrin::platform
