#pragma once
// A desktop of the case's own: its own display (own_display.h) with a window manager on it, so
// that "maximized", "in front" and "minimized" mean what they mean on a person's screen, and a
// watch over the browser's windows there: every 50 ms, which of them are mapped, where and how
// large, and whether the window manager has them maximized.

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "own_display.h"

namespace vorrin::testkit {

// One browser window that was mapped and at least partly on the screen at one sample.
struct SeenWindow {
  std::chrono::steady_clock::time_point at;
  unsigned long id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  bool maximized = false;  // _NET_WM_STATE holds both maximized states
  bool focused = false;    // the X input focus is on the window or inside it: it takes the keys
  std::string title;
};

class Desktop {
 public:
  // Starts openbox on the display and waits until it manages it; fails the calling test if it
  // cannot. Then the watch starts.
  Desktop();
  // Stops the watch, ends the window manager.
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  const OwnDisplay& display() const { return display_; }

  // Every sample of a browser window on the screen so far, in time order.
  std::vector<SeenWindow> seen() const;
  // The first sample at or after `since` of a browser window whose title holds `title` and that
  // is shown as a person sees it: the window manager holds it maximized and has carried that
  // out, the window spanning the screen's width, and it has the keyboard. Openbox writes the
  // maximized state before it resizes the window, and gives the focus when it gets to the
  // browser's activation: for a moment (tens of milliseconds, more on a busy machine) a sample
  // has the state with the old size, or the window without the keys. Waits for one at most
  // `limit`.
  std::optional<SeenWindow> wait_for_shown(std::string_view title,
                                           std::chrono::steady_clock::time_point since,
                                           std::chrono::milliseconds limit) const;

 private:
  void watch(std::stop_token stop);

  OwnDisplay display_;
  int screen_width_ = 0;  // set before the watch starts
  pid_t wm_pid_ = -1;
  mutable std::mutex mu_;
  std::vector<SeenWindow> seen_;
  std::jthread watcher_;
};

}  // namespace vorrin::testkit
