/*
 * Gives the tool an environment of the test's own, and afterwards reads from /proc and the file
 * system what a run has left behind. The process functions build on one reading of a stat file: a
 * scan of all processes yields a tree below a root, and the wait reads each member again until it
 * has ended. A tree has to be taken while its root still runs, since it is found through parent
 * pids.
 */
#include "e2e_fixture.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace vorrin::testkit {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The target is pasted into the script as it is, so it must bring its own quotes: "'/callback'"
// becomes location.href = '/callback'; in the page.
HttpAnswer page_moving_to(std::string_view target_js_literal, Move when) {
  const std::string move = "location.href = " + std::string(target_js_literal) + ";";
  if (when == Move::kAtOnce) {
    return html_page("addEventListener('load', () => setTimeout(() => { " + move + " }, 0));");
  }
  return html_page("setTimeout(() => { " + move + " }, 1000);");
}

bool over_pipe() {
  const char* transport = std::getenv("VORRIN_E2E_TRANSPORT");
  // Only the exact value "pipe" counts; unset, empty or any other value means the port.
  return transport != nullptr && std::string_view(transport) == "pipe";
}

ToolOptions EndToEnd::tool_options() const {
  ToolOptions options;
  options.env = {
      {"PATH", chromium_.path_with_wrapper()},
      {"TMPDIR", tool_tmp_.str()},
      {"HOME", tool_home_.str()},
      {"VORRINCODE_TRANSPORT", over_pipe() ? std::optional<std::string>("pipe") : std::nullopt}};
  // Every run here ends within seconds; a hang must not cost the tool's 180 s.
  options.limit = 60s;
  return options;
}

ToolResult EndToEnd::run_vorrincode(const std::vector<std::string>& args) const {
  return run_tool(std::string(kTool), args, tool_options());
}

std::string EndToEnd::success_line() const {
  return "Successfully wrote the URL to " + result_path().string() + "\n";
}

void EndToEnd::expect_browser_gone(ProfileCheck check) const {
  const auto pid = chromium_.pid();
  ASSERT_TRUE(pid.has_value()) << "the browser never started";
  const auto profile = chromium_.profile_dir();
  ASSERT_FALSE(profile.empty());
  // Both readings come before the wait below, which would give helpers time to end and so hide the
  // state at the tool's return.
  const auto alive_at_return = processes_with(profile);
  const auto left_at_return = tree_listing(profile);
  const auto helpers = wait_until_no_process_with(profile, 10s);

  // The tool returns only after its child, the browser process, has exited.
  EXPECT_THAT(alive_at_return, ::testing::Not(::testing::Contains(*pid)))
      << "browser process " << *pid << " still runs";
  if (check == ProfileCheck::kKept) {
    EXPECT_TRUE(fs::is_directory(profile)) << profile;
  } else if (check == ProfileCheck::kMayRaceHelpers && !left_at_return.empty()) {
    std::printf("note: known race, the profile directory %s was left\n", profile.c_str());
    ::testing::Test::RecordProperty("profile_left", profile);
  } else {
    // A run that may race its helpers comes here too when nothing was left, and passes. The
    // listing in the message is made only on failure, after the wait, so it shows what the helpers
    // wrote or removed meanwhile.
    EXPECT_EQ(left_at_return, "")
        << "the profile directory was still there when the tool returned, with "
        << alive_at_return.size() << " helper processes of the browser still running; "
        << "after they had ended it held:\n"
        << tree_listing(profile);
  }
  EXPECT_EQ(helpers, std::vector<long>{}) << "processes of the browser left behind";
}

std::string describe(const ToolResult& result) {
  return "exit " + std::to_string(result.exit_status) + ", signal " +
         std::to_string(result.signal) + (result.timed_out ? ", timed out" : "") +
         "\n--- stdout:\n" + result.out + "\n--- stderr:\n" + result.err;
}

namespace {

struct ProcessStat {
  ProcessIdentity id;
  char state = '?';
  long parent = 0;
};

// Gives nullopt when the text does not hold all the fields needed, so callers treat an unreadable
// process as one that is gone.
std::optional<ProcessStat> read_stat(long pid) {
  const auto text = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may hold blanks and parentheses itself.
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(name_end + 1));
  ProcessStat stat;
  stat.id.pid = pid;
  std::string skip;
  fields >> stat.state >> stat.parent;
  // After the name come field 3, the state, and field 4, the parent; skipping 5 to 21 leaves the
  // stream at field 22, the start time.
  for (int field = 5; field < 22; ++field) fields >> skip;
  fields >> stat.id.start_time;
  if (!fields) return std::nullopt;
  return stat;
}

std::vector<ProcessStat> all_processes() {
  std::vector<ProcessStat> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process can end between the directory listing and this read; it is then left out. Zombies
    // are too, having ended already and only waiting for their parent to collect them.
    if (auto stat = read_stat(std::stol(name)); stat && stat->state != 'Z') found.push_back(*stat);
  }
  return found;
}

}  // namespace

std::vector<ProcessIdentity> process_tree(long root) {
  // One snapshot serves the whole walk. A child whose parent has ended has been given another
  // parent, and is not found below `root` any more.
  const auto processes = all_processes();
  std::vector<ProcessIdentity> tree;
  for (const auto& process : processes) {
    if (process.id.pid == root) tree.push_back(process.id);
  }
  // The list grows while it is walked: each member's children are appended behind it.
  for (std::size_t known = 0; known < tree.size(); ++known) {
    // With 10 as root, 11 its child and 12 the child of 11, the first round appends 11, the second
    // 12, and the third finds nothing and ends the walk.
    for (const auto& process : processes) {
      if (process.parent == tree[known].pid) tree.push_back(process.id);
    }
  }
  return tree;
}

std::vector<ProcessIdentity> wait_until_ended(const std::vector<ProcessIdentity>& processes,
                                              std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<ProcessIdentity> left;
    for (const auto& process : processes) {
      const auto now = read_stat(process.pid);
      // The start time is compared as well: a new process that got the same pid counts as the old
      // one having ended.
      if (now && now->state != 'Z' && now->id == process) left.push_back(process);
    }
    // The deadline is looked at after a check, so even a limit of zero gives one true reading.
    if (left.empty() || std::chrono::steady_clock::now() >= deadline) return left;
    std::this_thread::sleep_for(50ms);
  }
}

std::string tree_listing(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return "";
  // The directory's own line comes first, so an empty directory differs from a missing one.
  std::string listing = dir.string() + "\n";
  // Helpers may delete entries during the walk; with the error code such a failure ends the loop
  // with a partial listing instead of throwing.
  for (fs::recursive_directory_iterator it(dir, ec), end; it != end; it.increment(ec)) {
    listing += "  " + fs::relative(it->path(), dir, ec).string() + "\n";
  }
  return listing;
}

}  // namespace vorrin::testkit
