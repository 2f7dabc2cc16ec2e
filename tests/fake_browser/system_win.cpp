/*
 * Carries the debugging pipe over two handles whose numeric values arrive in the arguments, so
 * they must already be valid in this process. debugging_pipe() parses them and passes them to a
 * HandlePipe, which owns both and closes them. Callers see a failed read as 0 and a failed write
 * as false.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "system.h"

namespace vorrin::testkit {

long current_pid() { return static_cast<long>(::GetCurrentProcessId()); }

void prepare_stdio() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

namespace {

class HandlePipe : public DebuggingPipe {
 public:
  HandlePipe(HANDLE read, HANDLE write) : read_(read), write_(write) {}
  ~HandlePipe() override {
    CloseHandle(read_);
    close_writing();
  }
  std::size_t read(char* buffer, std::size_t size) override {
    DWORD count = 0;
    // ReadFile fails with a broken pipe once the writing end is closed, so failure reads as the
    // end.
    if (!ReadFile(read_, buffer, static_cast<DWORD>(size), &count, nullptr)) return 0;
    return count;
  }
  bool write(const std::string& bytes) override {
    if (write_ == nullptr) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD count = 0;
      if (!WriteFile(write_, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &count,
                     nullptr)) {
        return false;
      }
      done += count;
    }
    return true;
  }
  void close_writing() override {
    if (write_ != nullptr) CloseHandle(write_);
    // Null makes later writes return false and keeps the destructor from closing the handle twice.
    write_ = nullptr;
  }

 private:
  HANDLE read_;
  HANDLE write_;
};

}  // namespace

// As the browser reads them: "READ,WRITE", each an unsigned decimal handle value.
std::unique_ptr<DebuggingPipe> debugging_pipe(const std::vector<std::string>& args) {
  if (std::find(args.begin(), args.end(), "--remote-debugging-pipe") == args.end()) return nullptr;
  constexpr std::string_view kSwitch = "--remote-debugging-io-pipes=";
  for (const auto& arg : args) {
    if (!arg.starts_with(kSwitch)) continue;
    const std::string value = arg.substr(kSwitch.size());
    const auto comma = value.find(',');
    // Leaves the loop for the throw below, as if the switch were absent.
    if (comma == std::string::npos) break;
    // "812,816" gives 812 to read from and 816 to write to; stoull throws where it finds no
    // number.
    const auto read = std::stoull(value.substr(0, comma));
    const auto write = std::stoull(value.substr(comma + 1));
    return std::make_unique<HandlePipe>(
        reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(read)),
        reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(write)));
  }
  throw std::runtime_error("--remote-debugging-pipe without --remote-debugging-io-pipes");
}

}  // namespace vorrin::testkit
