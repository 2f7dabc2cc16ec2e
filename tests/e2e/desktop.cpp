#include "desktop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>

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

constexpr auto kSampleEvery = 50ms;

// A window can go between two requests about it (a browser ending, a tooltip closing): Xlib's
// default handler would end the test process for that.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

bool wm_running(Display* display) {
  // A window manager owns the selection WM_S<screen> while it manages the screen (ICCCM 2.8).
  const Atom selection = XInternAtom(display, "WM_S0", False);
  return XGetSelectionOwner(display, selection) != None;
}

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

Desktop::Desktop() {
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
  watcher_ = std::jthread([this](std::stop_token stop) { watch(stop); });
}

Desktop::~Desktop() {
  watcher_ = {};
  if (wm_pid_ > 0) {
    ::kill(wm_pid_, SIGTERM);
    int status = 0;
    ::waitpid(wm_pid_, &status, 0);
  }
}

void Desktop::watch(std::stop_token stop) {
  XSetErrorHandler(ignore_x_error);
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
  while (!stop.stop_requested()) {
    std::vector<SeenWindow> now;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    sampler.walk(DefaultRootWindow(display), focus, Clock::now(), now);
    {
      std::lock_guard lock(mu_);
      seen_.insert(seen_.end(), now.begin(), now.end());
    }
    std::this_thread::sleep_for(kSampleEvery);
  }
  XCloseDisplay(display);
}

std::vector<SeenWindow> Desktop::seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

std::optional<SeenWindow> Desktop::wait_for_shown(std::string_view title, Clock::time_point since,
                                                  std::chrono::milliseconds limit) const {
  for (const auto until = Clock::now() + limit;; std::this_thread::sleep_for(kSampleEvery)) {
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
