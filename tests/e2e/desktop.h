#pragma once
// A desktop of the case's own: its own display (own_display.h) with a window manager on it, so
// that "maximized", "in front" and "minimized" mean what they mean on a person's screen, and a
// watch over the browser's windows there: every 50 ms (or as often as asked), which of them are
// mapped, where and how large, and whether the window manager has them maximized; and between the
// samples, as the X server reports them, the moments a browser window was mapped or unmapped and
// the browser's requests to iconify one.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <latch>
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

// What the X server reported of one browser window (the browser's own window, whose id the
// samples give), at the moment the watch read it. The window is on the screen while it is mapped
// and so is the window manager's frame around it (if it has one): the frame with its title bar
// and borders, but none of the page, while only the frame is.
struct WindowEvent {
  enum class Kind {
    kIconifyAsked,  // the browser asked the window manager to iconify it (WM_CHANGE_STATE)
    kFramed,        // the window manager put it in a frame
    kMapped,
    kUnmapped,
  };
  std::chrono::steady_clock::time_point at;
  unsigned long id = 0;
  Kind kind = Kind::kMapped;
  bool frame = false;  // the map or unmap is of the window's frame, not of the window
};

class Desktop {
 public:
  // Starts openbox on the display and waits until it manages it; fails the calling test if it
  // cannot. Then the watch starts, sampling every `sample_every`.
  explicit Desktop(std::chrono::milliseconds sample_every = std::chrono::milliseconds(50));
  // Stops the watch, ends the window manager.
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  const OwnDisplay& display() const { return display_; }

  // Every sample of a browser window on the screen so far, in time order.
  std::vector<SeenWindow> seen() const;
  // How many samples were taken so far: on a busy machine a sample's round trips to the server
  // can take longer than the period asked for.
  std::size_t samples() const;
  // Every event of a browser window so far, in the X server's order.
  std::vector<WindowEvent> events() const;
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
  void listen(std::stop_token stop);

  OwnDisplay display_;
  std::chrono::milliseconds sample_every_;
  int screen_width_ = 0;  // set before the watch starts
  pid_t wm_pid_ = -1;
  mutable std::mutex mu_;
  std::vector<SeenWindow> seen_;
  std::vector<WindowEvent> events_;
  std::size_t samples_ = 0;
  std::latch listening_{1};
  std::jthread listener_;
  std::jthread watcher_;
};

}  // namespace vorrin::testkit
