// chrome.exe for the Windows build's suites under wine: it stands in for Chrome by starting the
// system's Linux Chromium with the arguments it was given, the profile path turned into the
// Unix one. Under wine a Windows program gets no handle and no output of a Unix process it
// starts, so the Unix side is a launcher script (launch_chromium.sh) that reports through files
// in a channel directory (VORRIN_STANDIN_CHANNEL, a Windows path):
//   args     the arguments this stand-in got, one a line (written before anything starts)
//   pid      Chromium's pid, once it runs
//   output   Chromium's standard output and error
//   exited   Chromium's exit status, once it has exited and its process group is gone
// The stand-in lives exactly as long as the browser: it exits once "exited" appears, and when it
// is terminated, the launcher sees it go and ends the browser. It prints nothing, so the tool
// finds the endpoint through DevToolsActivePort in the profile.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/args.h"
#include "platform/command_line.h"
#include "platform/unicode_win.h"

namespace {

using vorrin::platform::internal::to_utf8;
using vorrin::platform::internal::to_wide;

constexpr std::string_view kProfileSwitch = "--user-data-dir=";
// The poll for the launcher's "exited" report.
constexpr DWORD kPollMs = 20;

int fail(const std::string& text) {
  const std::string line = "chrome stand-in: " + text + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
            nullptr);
  return 2;
}

// Wine's own kernel32 export: the Unix path of a Windows one. Its buffer comes from the process
// heap.
std::string unix_path(const std::string& windows_path) {
  using Convert = char* (*)(const wchar_t*);
  const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) return {};
  char* converted = convert(to_wide(windows_path).c_str());
  if (converted == nullptr) return {};
  std::string path(converted);
  HeapFree(GetProcessHeap(), 0, converted);
  return path;
}

bool exists(const std::string& windows_path) {
  return GetFileAttributesW(to_wide(windows_path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = vorrin::platform::utf8_arguments(argc, argv);
  const char* channel_variable = std::getenv("VORRIN_STANDIN_CHANNEL");
  if (channel_variable == nullptr) return fail("VORRIN_STANDIN_CHANNEL is not set");
  const std::string channel = channel_variable;
  {
    std::ofstream record(std::filesystem::path(to_wide(channel + "\\args.tmp")), std::ios::binary);
    for (std::size_t i = 1; i < args.size(); ++i) record << args[i] << '\n';
  }
  MoveFileW(to_wide(channel + "\\args.tmp").c_str(), to_wide(channel + "\\args").c_str());

  const std::string unix_channel = unix_path(channel);
  if (unix_channel.empty()) return fail("no wine_get_unix_file_name: not under wine?");
  // The launcher finds this process by its profile argument, which only this process's command
  // line holds in the Windows form.
  std::string mark;
  std::vector<std::string> launcher = {VORRIN_CHROMIUM_LAUNCHER, unix_channel, ""};
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].starts_with(kProfileSwitch)) {
      mark = args[i];
      const std::string profile = unix_path(args[i].substr(kProfileSwitch.size()));
      if (profile.empty()) return fail("cannot convert " + args[i]);
      launcher.push_back(std::string(kProfileSwitch) + profile);
    } else {
      launcher.push_back(args[i]);
    }
  }
  if (mark.empty()) return fail("no " + std::string(kProfileSwitch) + " argument");
  // Passed without its switch, so that the launcher's own command line does not match.
  launcher[2] = mark.substr(kProfileSwitch.size());

  // Wine runs a Unix program named by its Z: path, splitting the command line by the Windows
  // rules; it returns no handle for it.
  std::wstring command_line =
      to_wide(vorrin::platform::internal::windows_command_line("/bin/bash", launcher));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(L"Z:\\bin\\bash", command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &info)) {
    return fail("cannot start the launcher: error " + std::to_string(GetLastError()));
  }
  if (info.hProcess != nullptr) CloseHandle(info.hProcess);
  if (info.hThread != nullptr) CloseHandle(info.hThread);

  const std::string exited = channel + "\\exited";
  while (!exists(exited)) Sleep(kPollMs);
  return 0;
}
