#include "browser/launch/launch_record.h"

#include <algorithm>

namespace vorrin::browser {

std::vector<std::string> browser_arguments(const LaunchRecord& record,
                                           const std::string& profile_dir,
                                           std::string_view pipe_handles) {
  std::vector<std::string> args;
  for (const auto fixed : kFixedSwitches) {
    if (record.extensions &&
        std::ranges::find(kExtensionSwitches, fixed) != kExtensionSwitches.end()) {
      continue;
    }
    args.emplace_back(fixed);
  }
  if (record.window == Window::kShown) {
    args.emplace_back("--start-maximized");
  } else {
    // Off the screen is what Windows and a desktop without a window manager allow, but X11
    // window managers keep part of every new window on the screen (openbox moves one asked for
    // at -32000,-32000 to 0,0). So the browser starts with no window at all, and the takeover
    // makes the first one minimized: on Windows a taskbar button that takes no focus; on X11 the
    // browser maps it and has the window manager minimize it at once (the frame can show for an
    // instant), and it never takes the keyboard. "--start-maximized" would undo the minimizing; the
    // window is maximized when it is shown.
    args.emplace_back("--no-startup-window");
  }
  args.push_back("--user-data-dir=" + profile_dir);
  if (record.kept_profile) {
    // A browser that was terminated (by an earlier run's limit, a signal, a crash) marks the
    // profile as not cleanly shut down, and the next start offers its pages back in a bubble over
    // the page. The switch hides that offer for this tool's runs only; the profile's "exit_type"
    // preference would do too, but that file is the browser's own, rewritten at each exit, and
    // would have to be edited behind its back before every start.
    args.emplace_back("--hide-crash-restore-bubble");
  }
  if (record.transport == Transport::kPipe) {
    // In place of the port, which any local user could reach.
    args.emplace_back("--remote-debugging-pipe");
    // Windows has no descriptors 3 and 4 to hand over: the browser is told its two handles.
    if (!pipe_handles.empty()) {
      args.push_back("--remote-debugging-io-pipes=" + std::string(pipe_handles));
    }
  } else {
    // Port 0: the browser picks a free port and names it in its endpoint line.
    args.emplace_back("--remote-debugging-port=0");
  }
  args.emplace_back("about:blank");
  return args;
}

}  // namespace vorrin::browser
