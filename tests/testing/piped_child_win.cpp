/*
 * Runs a child process with its output on pipes and returns its text, exit code and duration. The
 * order of steps in run_piped matters: this process must drop its own write ends after the start,
 * because a pipe reports its end only when no write handle is left open. Each stream is drained on
 * its own thread while the caller waits for the process, so a chatty child cannot stall against a
 * full pipe.
 */
#include "testing/piped_child_win.h"

#include <optional>
#include <thread>

#include "platform/unicode_win.h"

namespace vorrin::testkit {
namespace {

// Reads a pipe to its end on a thread of its own, so that a child filling the other pipe
// cannot block on it.
class PipeReader {
 public:
  explicit PipeReader(HANDLE read)
      : read_(read), thread_([this] {
          char buffer[4096];
          DWORD count = 0;
          while (ReadFile(read_, buffer, sizeof buffer, &count, nullptr) && count > 0) {
            text_.append(buffer, count);
          }
        }) {}
  ~PipeReader() {
    // take() has usually joined already; the check covers a reader destroyed without it.
    if (thread_.joinable()) thread_.join();
    CloseHandle(read_);
  }
  std::string take() {
    // The join makes text_ complete and safe to move. It can succeed only once, so take() must not
    // be called twice.
    thread_.join();
    return std::move(text_);
  }

 private:
  HANDLE read_;
  std::string text_;
  // Declared last so that read_ and text_ exist before the thread starts using them.
  std::thread thread_;
};

// A pipe whose write end the child inherits and whose read end stays with this process.
void make_pipe(HANDLE& read, HANDLE& write) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  read = write = nullptr;
  if (CreatePipe(&read, &write, &inheritable, 0))
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
}

}  // namespace

PipedRun run_piped(const PipedStart& start) {
  HANDLE out_read, out_write, err_read = nullptr, err_write = nullptr;
  make_pipe(out_read, out_write);
  if (!start.join_streams) make_pipe(err_read, err_write);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = out_write;
  startup.hStdError = start.join_streams ? out_write : err_write;
  // CreateProcessW may write into the command line buffer, so it needs a mutable string of its
  // own.
  std::wstring command = platform::internal::to_wide(start.command_line);
  PROCESS_INFORMATION info{};
  PipedRun run;
  const auto started_at = std::chrono::steady_clock::now();
  run.started = CreateProcessW(platform::internal::to_wide(start.program).c_str(), command.data(),
                               nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
  // Read before the CloseHandle calls below, which could overwrite the thread's last error.
  run.start_error = run.started ? 0 : GetLastError();
  CloseHandle(out_write);
  if (err_write != nullptr) CloseHandle(err_write);
  PipeReader out(out_read);
  std::optional<PipeReader> err;
  if (err_read != nullptr) err.emplace(err_read);
  if (run.started) {
    // The default limit of 4294967295 ms casts to INFINITE, so the wait then has no timeout.
    if (WaitForSingleObject(info.hProcess, static_cast<DWORD>(start.limit.count())) ==
        WAIT_TIMEOUT) {
      run.timed_out = true;
      TerminateProcess(info.hProcess, 99);
      // Termination is asynchronous; without this second wait the exit code could still read 259
      // instead of 99.
      WaitForSingleObject(info.hProcess, INFINITE);
    }
    run.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started_at);
    GetExitCodeProcess(info.hProcess, &run.exit_code);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  }
  run.out = out.take();
  if (err) run.err = err->take();
  return run;
}

}  // namespace vorrin::testkit
