#include "desktop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <map>

// Xlib last: its macros (None, Bool, Status, True, False, ...) would rewrite the names of any
// header read after it, GoogleTest's None among them. For the same reason this file is compiled on
// its own in unity builds (tests/CMakeLists.txt), not in a batch with the files after it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace vorrin::testkit {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A window can go between two requests about it (a browser ending, a tooltip closing): Xlib's
// default handler would end the test process for that.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

bool wm_running(Display* display) {
  // A window manager owns the selection WM_S<screen> while it manages the screen (ICCCM 2.8).
  const Atom selection = XInternAtom(display, "WM_S0", False);
  return XGetSelectionOwner(display, selection) != None;
}

// Whether `window` is one of the browser's own (its WM_CLASS names the browser).
bool browser_window(Display* display, Window window) {
  XClassHint hint;
  if (!XGetClassHint(display, window, &hint)) return false;
  const bool browser = hint.res_class && std::strstr(hint.res_class, "hromium");
  XFree(hint.res_name);
  XFree(hint.res_class);
  return browser;
}

// The root window's structure events and the client messages sent to it, told as the browser
// windows' events. A window manager maps a new window inside a frame of its own, a child of the
// root: the frame's map and unmap are what the root reports, the reparenting says whose frame it
// is, and the frame's own structure events tell the window's map and unmap inside it. A window
// that asks for no frame (a menu, a popup) is mapped on the root as it is.
struct EventReader {
  Display* display;
  Atom wm_change_state;
  std::map<Window, Window> frames;  // frame -> the browser window in it

  void read(const XEvent& event, Clock::time_point now, std::vector<WindowEvent>& out) {
    using Kind = WindowEvent::Kind;
    const Window root = DefaultRootWindow(display);
    auto framed = [this](Window frame) {
      const auto it = frames.find(frame);
      return it == frames.end() ? None : it->second;
    };
    switch (event.type) {
      case ReparentNotify: {
        const Window window = event.xreparent.window, frame = event.xreparent.parent;
        if (event.xreparent.event != root || frame == root || !browser_window(display, window)) {
          return;
        }
        frames[frame] = window;
        out.push_back({now, window, Kind::kFramed, false});
        XSelectInput(display, frame, SubstructureNotifyMask);
        // The window manager may have mapped the window in the frame before the selection held.
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, window, &attributes) &&
            attributes.map_state != IsUnmapped) {
          out.push_back({now, window, Kind::kMapped, false});
        }
        return;
      }
      case DestroyNotify:
        if (event.xdestroywindow.event == root) frames.erase(event.xdestroywindow.window);
        return;
      case MapNotify:
      case UnmapNotify: {
        const bool mapped = event.type == MapNotify;
        const Window parent = mapped ? event.xmap.event : event.xunmap.event;
        const Window child = mapped ? event.xmap.window : event.xunmap.window;
        const Kind kind = mapped ? Kind::kMapped : Kind::kUnmapped;
        if (parent != root) {
          if (framed(parent) == child) out.push_back({now, child, kind, false});
        } else if (const Window window = framed(child); window != None) {
          out.push_back({now, window, kind, true});
        } else if (browser_window(display, child)) {
          out.push_back({now, child, kind, false});
        }
        return;
      }
      case ClientMessage:
        // ICCCM 4.1.4: a client iconifies its window by this message to the root.
        if (event.xclient.message_type == wm_change_state &&
            event.xclient.data.l[0] == IconicState &&
            browser_window(display, event.xclient.window)) {
          out.push_back({now, event.xclient.window, Kind::kIconifyAsked, false});
        }
        return;
      default:
        return;
    }
  }
};

struct Sampler {
  Display* display;
  Atom net_wm_state, max_vert, max_horz, net_wm_name, utf8;
  int screen_width, screen_height;

  bool maximized(Window window) const {
    Atom type;
    int format;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, net_wm_state, 0, 64, False, XA_ATOM, &type, &format,
                           &count, &left, &data) != Success ||
        data == nullptr) {
      return false;
    }
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    const bool vert = std::find(atoms, atoms + count, max_vert) != atoms + count;
    const bool horz = std::find(atoms, atoms + count, max_horz) != atoms + count;
    XFree(data);
    return vert && horz;
  }

  std::string title(Window window) const {
    Atom type;
    int format;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format,
                           &count, &left, &data) == Success &&
        data != nullptr) {
      text.assign(reinterpret_cast<const char*>(data), count);
      XFree(data);
    }
    return text;
  }

  // Whether `focus` (the X input focus) is `window` or inside it.
  bool holds(Window window, Window focus) const {
    for (Window at = focus; at != None && at != PointerRoot;) {
      if (at == window) return true;
      Window root, parent, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(display, at, &root, &parent, &children, &count)) return false;
      if (children) XFree(children);
      if (at == root) return false;
      at = parent;
    }
    return false;
  }

  // The browser's top-level windows (those with its WM_CLASS) below `window` that are viewable
  // and at least partly on the screen.
  void walk(Window window, Window focus, Clock::time_point now,
            std::vector<SeenWindow>& out) const {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
      return;
    }
    XClassHint hint;
    if (XGetClassHint(display, window, &hint)) {
      const bool browser = hint.res_class && std::strstr(hint.res_class, "hromium");
      XFree(hint.res_name);
      XFree(hint.res_class);
      int x = 0, y = 0;
      Window child;
      XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
      if (browser && x < screen_width && y < screen_height && x + attributes.width > 0 &&
          y + attributes.height > 0) {
        out.push_back({now, window, x, y, attributes.width, attributes.height, maximized(window),
                       holds(window, focus), title(window)});
      }
      return;
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) walk(children[i], focus, now, out);
    if (children) XFree(children);
  }
};

}  // namespace

Desktop::Desktop(std::chrono::milliseconds sample_every) : sample_every_(sample_every) {
  // Each desktop's threads have connections of their own, and a case may hold two desktops.
  static const bool threads = (XInitThreads(), XSetErrorHandler(ignore_x_error), true);
  (void)threads;
  if (::testing::Test::HasFatalFailure()) return;
  std::vector<std::string> args{"openbox", "--sm-disable"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env_text.emplace_back(*e);
  }
  env_text.push_back("DISPLAY=" + display_.name());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int spawned =
      ::posix_spawnp(&wm_pid_, "openbox", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    wm_pid_ = -1;
    ADD_FAILURE() << "openbox could not start: " << spawned;
    return;
  }
  Display* display = XOpenDisplay(display_.name().c_str());
  if (display == nullptr) {
    ADD_FAILURE() << "no connection to " << display_.name();
    return;
  }
  bool managed = false;
  for (auto until = Clock::now() + 20s; !managed && Clock::now() < until;
       std::this_thread::sleep_for(20ms)) {
    managed = wm_running(display);
  }
  screen_width_ = DisplayWidth(display, DefaultScreen(display));
  XCloseDisplay(display);
  if (!managed) {
    ADD_FAILURE() << "openbox does not manage " << display_.name();
    return;
  }
  listener_ = std::jthread([this](std::stop_token stop) { listen(stop); });
  // The first events count from the start: the listener has selected them before a case starts
  // its browser.
  listening_.wait();
  watcher_ = std::jthread([this](std::stop_token stop) { watch(stop); });
}

Desktop::~Desktop() {
  watcher_ = {};
  listener_ = {};
  if (wm_pid_ > 0) {
    ::kill(wm_pid_, SIGTERM);
    int status = 0;
    ::waitpid(wm_pid_, &status, 0);
  }
}

void Desktop::watch(std::stop_token stop) {
  Display* display = XOpenDisplay(display_.name().c_str());
  if (display == nullptr) return;
  const Sampler sampler{display,
                        XInternAtom(display, "_NET_WM_STATE", False),
                        XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False),
                        XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False),
                        XInternAtom(display, "_NET_WM_NAME", False),
                        XInternAtom(display, "UTF8_STRING", False),
                        DisplayWidth(display, DefaultScreen(display)),
                        DisplayHeight(display, DefaultScreen(display))};
  for (auto next = Clock::now(); !stop.stop_requested(); std::this_thread::sleep_until(next)) {
    std::vector<SeenWindow> now;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    sampler.walk(DefaultRootWindow(display), focus, Clock::now(), now);
    {
      std::lock_guard lock(mu_);
      seen_.insert(seen_.end(), now.begin(), now.end());
      ++samples_;
    }
    // A walk that took longer than the period is followed by the next at once, not by a burst.
    next = std::max(next + sample_every_, Clock::now());
  }
  XCloseDisplay(display);
}

// On a connection of its own, so that an event is read when the server sends it rather than
// after a sample's round trips.
void Desktop::listen(std::stop_token stop) {
  Display* display = XOpenDisplay(display_.name().c_str());
  if (display == nullptr) {
    listening_.count_down();
    return;
  }
  EventReader reader{display, XInternAtom(display, "WM_CHANGE_STATE", False), {}};
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  listening_.count_down();
  while (!stop.stop_requested()) {
    if (XPending(display) == 0) {
      pollfd connection{ConnectionNumber(display), POLLIN, 0};
      ::poll(&connection, 1, 50);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    std::vector<WindowEvent> told;
    reader.read(event, Clock::now(), told);
    std::lock_guard lock(mu_);
    events_.insert(events_.end(), told.begin(), told.end());
  }
  XCloseDisplay(display);
}

std::vector<SeenWindow> Desktop::seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

std::size_t Desktop::samples() const {
  std::lock_guard lock(mu_);
  return samples_;
}

std::vector<WindowEvent> Desktop::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::optional<SeenWindow> Desktop::wait_for_shown(std::string_view title, Clock::time_point since,
                                                  std::chrono::milliseconds limit) const {
  for (const auto until = Clock::now() + limit;; std::this_thread::sleep_for(sample_every_)) {
    for (const auto& window : seen()) {
      const bool spans_the_screen = window.x <= 0 && window.x + window.width >= screen_width_;
      if (window.at >= since && window.maximized && spans_the_screen && window.focused &&
          window.title.find(title) != std::string::npos) {
        return window;
      }
    }
    if (Clock::now() >= until) return std::nullopt;
  }
}

}  // namespace vorrin::testkit
