// A small Windows program for the process tests: what it does is chosen by its first argument.
//   args            writes its whole argument list, program first, each followed by a NUL byte
//   write S...      writes each "out:TEXT" or "err:TEXT" item plus a line feed to that stream
//   stdin           reads standard input to its end and writes "read N" (the byte count)
//   silent          writes nothing and waits until it is terminated
//   flood           writes lines until a write fails, then exits with status 3
//   print A B       writes A, a line feed and B to platform::standard_output(), leaving the
//                   flush to the exit
//   handle H        writes "open NAME" when H (hexadecimal) is an open handle of this process
//                   to a file named NAME, else "closed"
//   exit N          exits with status N
//   touch PATH      creates the file PATH
//   await PATH      writes "ready", waits until PATH exists, writes "late" and waits until it is
//                   terminated
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/args.h"
#include "platform/console.h"
#include "platform/unicode_win.h"

namespace {

void write_all(HANDLE stream, std::string_view bytes) {
  DWORD written = 0;
  WriteFile(stream, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = vorrin::platform::utf8_arguments(argc, argv);
  const std::string mode = args.size() > 1 ? args[1] : "";
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (mode == "args") {
    for (const auto& arg : args) write_all(out, std::string_view(arg.c_str(), arg.size() + 1));
  } else if (mode == "write") {
    for (std::size_t i = 2; i < args.size(); ++i) {
      const std::string_view item = args[i];
      write_all(item.starts_with("err:") ? err : out, std::string(item.substr(4)) + "\n");
    }
  } else if (mode == "stdin") {
    char buffer[4096];
    DWORD count = 0;
    unsigned long total = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &count, nullptr) &&
           count > 0) {
      total += count;
    }
    write_all(out, "read " + std::to_string(total) + "\n");
  } else if (mode == "silent") {
    Sleep(INFINITE);
  } else if (mode == "flood") {
    const std::string_view line = "flood\n";
    for (;;) {
      DWORD written = 0;
      if (!WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
        return 3;
      }
    }
  } else if (mode == "handle" && args.size() == 3) {
    const auto value = static_cast<std::uintptr_t>(std::stoull(args[2], nullptr, 16));
    const HANDLE handle = reinterpret_cast<HANDLE>(value);
    DWORD flags = 0;
    wchar_t name[MAX_PATH] = {};
    if (GetHandleInformation(handle, &flags) &&
        GetFinalPathNameByHandleW(handle, name, MAX_PATH, FILE_NAME_NORMALIZED) > 0) {
      const std::wstring_view path(name);
      const std::wstring base(path.substr(path.find_last_of(L"\\/") + 1));
      write_all(out, "open " + std::string(base.begin(), base.end()) + "\n");
    } else {
      write_all(out, "closed\n");
    }
  } else if (mode == "exit" && args.size() == 3) {
    return std::stoi(args[2]);
  } else if (mode == "touch" && args.size() == 3) {
    const HANDLE file =
        CreateFileW(vorrin::platform::internal::to_wide(args[2]).c_str(), GENERIC_WRITE, 0, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 4;
    CloseHandle(file);
  } else if (mode == "await" && args.size() == 3) {
    write_all(out, "ready\n");
    const std::wstring path = vorrin::platform::internal::to_wide(args[2]);
    while (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(10);
    write_all(out, "late\n");
    Sleep(INFINITE);
  } else if (mode == "print" && args.size() == 4) {
    vorrin::platform::standard_output() << args[2] << '\n' << args[3];
  } else {
    write_all(err, "unknown mode\n");
    return 2;
  }
  return 0;
}
