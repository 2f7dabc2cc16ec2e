#pragma once
// What every end-to-end test shares: a page server, the `chromium` wrapper first on PATH, an
// output directory, and a temp directory of its own for the tool (TMPDIR, so the profile
// directory lands where the test can see it, and HOME, so nothing of the machine's own profile
// is used and nothing is left in it).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "testing/chromium_wrapper.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"
#include "testing/tool_runner.h"

namespace vorrin::testkit {

inline constexpr std::string_view kTool = VORRIN_TOOL;

// A person types once the caret shows in the field: a page's script that fetches /focused when
// the page has the keyboard (its window's focus), so that a case sends its keys after that. Keys
// sent the moment the window is up can come before the browser has the keyboard focus, and go
// nowhere, while a later Return still reaches the field.
inline constexpr std::string_view kTellFocus =
    "const focused = () => fetch('/focused');"
    "if (document.hasFocus()) focused(); else addEventListener('focus', focused, {once: true});";

// Whether the tool talks to the browser over the debugging pipe in this run of the suite: CTest
// runs every case once as it is (the port) and once with VORRIN_E2E_TRANSPORT=pipe, the case's
// name then starting with "pipe.".
bool over_pipe();
// Skips the case over the pipe: it needs the port, for the second DevTools client that acts in
// the page from outside.
#define VORRIN_SKIP_OVER_PIPE()                                                           \
  do {                                                                                    \
    if (::vorrin::testkit::over_pipe()) GTEST_SKIP() << "acts in the page over the port"; \
  } while (0)

// When a page of page_moving_to() moves on. A run without a callback needs the person's second:
// its readings must see the page's own address before the move, which a move at once can beat.
// With a callback the browser's events show the move whenever it comes, so a case where the wait
// is not the point moves at once.
enum class Move {
  kAfterASecond,  // one second after the page has loaded, as a person would
  kAtOnce,        // as soon as its load event has been handled
};

// A page that moves to `target` by script.
HttpAnswer page_moving_to(std::string_view target_js_literal, Move when = Move::kAfterASecond);

class EndToEnd : public ::testing::Test {
 protected:
  // The tool's environment: the wrapper first on PATH, TMPDIR and HOME in the test's own dirs.
  ToolOptions tool_options() const;
  ToolResult run_vorrincode(const std::vector<std::string>& args) const;
  // Runs the tool on `url` with the output directory `out_dir()`.
  ToolResult run_on(const std::string& url) const { return run_vorrincode({url, out_dir()}); }

  std::string out_dir() const { return out_.str(); }
  std::filesystem::path result_path() const { return out_.path() / "vorrincode.txt"; }
  std::string success_line() const;

  enum class ProfileCheck {
    kMustBeGone,
    // The browser was killed during its first seconds, while it still fills the new profile:
    // its helper processes outlive it for a moment and may still write there, beyond what the
    // removal's bounded retry waits for. Such a leftover is noted, not failed.
    kMayRaceHelpers,
    // A kept profile (VORRINCODE_PROFILE): the person's, it stays.
    kKept,
  };
  // After the tool has returned: the browser's own process has ended, its profile directory is
  // gone (unless kept), and no helper process of it is left.
  void expect_browser_gone(ProfileCheck check = ProfileCheck::kMustBeGone) const;

  HttpServer server_;
  ChromiumWrapper chromium_;
  TempDir out_;
  TempDir tool_tmp_;
  TempDir tool_home_;
};

// One process, told apart from a later one that reuses its pid by its start time.
struct ProcessIdentity {
  long pid = 0;
  unsigned long long start_time = 0;  // clock ticks after boot, as /proc/PID/stat gives it
  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
  friend void PrintTo(const ProcessIdentity& process, std::ostream* os) { *os << process.pid; }
};
// `root` and every live process that descends from it; empty if `root` is gone.
std::vector<ProcessIdentity> process_tree(long root);
// Those of `processes` that still run (zombies excluded), waiting at most `limit` for them to end.
std::vector<ProcessIdentity> wait_until_ended(const std::vector<ProcessIdentity>& processes,
                                              std::chrono::milliseconds limit);

// The directory and everything in it, one path a line; empty if it does not exist.
std::string tree_listing(const std::filesystem::path& dir);

// What a test prints of a run when it fails.
std::string describe(const ToolResult& result);

}  // namespace vorrin::testkit
