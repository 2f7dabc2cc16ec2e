#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "platform/console.h"
#include "platform/unicode_win.h"

namespace vorrin::platform {
namespace {

// Collects UTF-8 text and writes it to the console with WriteConsoleW at each flush and line
// end. A UTF-8 sequence cut by a write waits for its remaining bytes.
class ConsoleBuffer : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) {}
  ~ConsoleBuffer() override { write_out(/*all=*/true); }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    pending_ += traits_type::to_char_type(c);
    if (pending_.back() == '\n') write_out(false);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<std::size_t>(n));
    if (pending_.find('\n') != std::string::npos) write_out(false);
    return n;
  }
  int sync() override {
    write_out(false);
    return 0;
  }

 private:
  // The length of `pending_` without an unfinished UTF-8 sequence at its end.
  std::size_t complete_length() const {
    std::size_t start = pending_.size();
    for (int back = 0; back < 4 && start > 0; ++back) {
      const auto byte = static_cast<unsigned char>(pending_[start - 1]);
      if ((byte & 0xC0) != 0x80) {  // a lead byte or ASCII
        const std::size_t needed = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        const std::size_t have = pending_.size() - (start - 1);
        return have >= needed ? pending_.size() : start - 1;
      }
      --start;
    }
    return pending_.size();
  }

  void write_out(bool all) {
    const std::size_t length = all ? pending_.size() : complete_length();
    if (length == 0) return;
    const std::wstring text = internal::to_wide(std::string_view(pending_).substr(0, length));
    DWORD written = 0;
    WriteConsoleW(console_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    pending_.erase(0, length);
  }

  HANDLE console_;
  std::string pending_;
};

std::ostream& make_standard_output() {
  const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    static ConsoleBuffer buffer(handle);
    static std::ostream console(&buffer);
    return console;
  }
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
  return std::cout;
}

}  // namespace

std::ostream& standard_output() {
  static std::ostream& out = make_standard_output();
  return out;
}

// Windows raises no signal for a write to a closed pipe: the write fails with an error code.
void guard_standard_streams() {}

}  // namespace vorrin::platform
