// The built tool in hostile surroundings, against the scripted fake browser: what another user
// (or a careless caller) can leave at the result path, in the standard streams, in a kept
// profile or in the descriptors, and a browser that misbehaves on its transport. Whatever is
// there, the tool neither follows, blocks on nor hands out the result, and ends its run whole.
// VORRIN_HOSTILE_TOOL names another build of the tool to run the same table against.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/lock_probe.h"
#include "testing/fake_browser.h"
#include "testing/fake_run.h"
#include "testing/temp_dir.h"
#include "testing/tool_runner.h"

extern char** environ;

namespace vorrin::testkit {
namespace {

using cdp::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kStart = "http://127.0.0.1:9/start";
constexpr const char* kDone = "http://127.0.0.1:9/done?code=secret";

std::string tool() {
  const char* other = std::getenv("VORRIN_HOSTILE_TOOL");
  return other != nullptr ? other : VORRIN_TOOL;
}

// A page that moves on at the second reading, about half a second in.
Json moving_page() { return Json{{"addresses", {kStart, kDone}}}; }

unsigned mode_of(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

bool is_regular(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

uid_t owner_of(const std::string& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_uid;
}

// As another user, so that what it makes is theirs; false where that is not possible.
bool as_nobody(const std::string& command) {
  const std::string line = "runuser -u nobody -- sh -c '" + command + "' 2>/dev/null";
  return std::system(line.c_str()) == 0;
}

ToolOptions with_env(std::map<std::string, std::optional<std::string>> env) {
  ToolOptions options;
  options.env = std::move(env);
  options.limit = 60s;
  return options;
}

ToolResult run_in(const std::string& dir) { return run_tool(tool(), {kStart, dir}, with_env({})); }

// ---- What is at the result path ----

// A folder others may write to, as a shared output folder is (sticky, like /tmp).
struct SharedDir {
  TempDir base;
  std::string dir = base.str() + "/shared";
  std::string result = dir + "/vorrincode.txt";
  SharedDir() {
    fs::permissions(base.path(), fs::perms::owner_all | fs::perms::group_exec |
                                     fs::perms::others_exec | fs::perms::group_read |
                                     fs::perms::others_read);
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::all | fs::perms::sticky_bit);
  }
};

struct PathCase {
  const char* name;
  // Plants something at `result` in `shared`; false: the case cannot run here.
  std::function<bool(SharedDir&)> plant;
  // What else must hold afterwards (a planted target untouched, say).
  std::function<void(SharedDir&)> check = [](SharedDir&) {};
};

const PathCase kPathCases[] = {
    {"Link",
     [](SharedDir& s) {
       std::ofstream(s.base.str() + "/target") << "root's own";
       fs::permissions(s.base.str() + "/target", fs::perms::owner_read | fs::perms::owner_write |
                                                     fs::perms::group_read |
                                                     fs::perms::others_read);
       fs::create_symlink(s.base.str() + "/target", s.result);
       return true;
     },
     [](SharedDir& s) {
       EXPECT_EQ(read_file(s.base.str() + "/target"), "root's own");
       EXPECT_EQ(mode_of(s.base.str() + "/target"), 0644u);
     }},
    {"DanglingLink",
     [](SharedDir& s) {
       fs::create_symlink(s.base.str() + "/made-through-the-link", s.result);
       return true;
     },
     [](SharedDir& s) { EXPECT_FALSE(fs::exists(s.base.str() + "/made-through-the-link")); }},
    // Nobody ever reads it: an open() of it would block until someone does.
    {"Fifo", [](SharedDir& s) { return ::mkfifo(s.result.c_str(), 0666) == 0; }},
    {"AnotherUsersFile",
     [](SharedDir& s) {
       return as_nobody("echo planted > " + s.result + " && chmod 666 " + s.result);
     }},
};

class ResultPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(ResultPathTest, IsReplacedByTheUsersOwnFileNeverFollowedOrOpened) {
  SharedDir shared;
  if (!GetParam().plant(shared)) GTEST_SKIP() << "cannot plant that here";
  FakeBrowser fake(moving_page());
  const auto run = run_in(shared.dir);
  EXPECT_FALSE(run.timed_out) << "the write blocked";
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "Successfully wrote the URL to " + shared.result + "\n");
  ASSERT_TRUE(is_regular(shared.result));
  EXPECT_EQ(read_file(shared.result), kDone);
  EXPECT_EQ(mode_of(shared.result), 0600u);
  EXPECT_EQ(owner_of(shared.result), ::geteuid());
  GetParam().check(shared);
  // Nothing of the write is left beside it.
  EXPECT_THAT(list_dir(shared.dir), ::testing::ElementsAre("vorrincode.txt"));
}

INSTANTIATE_TEST_SUITE_P(Planted, ResultPathTest, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResultPath, AFolderThereIsAFailureAndStaysAsItIs) {
  SharedDir shared;
  fs::create_directory(shared.result);
  std::ofstream(shared.result + "/inside") << "x";
  FakeBrowser fake(moving_page());
  const auto run = run_in(shared.dir);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "Failed to write error to file: open " + shared.result + ": Is a directory");
  EXPECT_EQ(read_file(shared.result + "/inside"), "x");
  EXPECT_THAT(list_dir(shared.dir), ::testing::ElementsAre("vorrincode.txt"));
}

// A full file system: the result file keeps what it held, and nothing else is left there. The
// address is longer than the block the old content frees, so that truncating it first would not
// make room either.
TEST(ResultPath, AFullFileSystemLeavesTheOldResultWhole) {
  TempDir base;
  const std::string dir = base.str() + "/small";
  fs::create_directory(dir);
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{dir};
  const std::string result = dir + "/vorrincode.txt";
  std::ofstream(result) << "the last run's address";
  {
    std::ofstream filler(dir + "/filler");
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
  FakeBrowser fake(Json{{"addresses", {kStart, std::string(kDone) + std::string(16384, 'x')}}});
  const auto run = run_in(dir);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out,
            "Failed to write error to file: write " + result + ": No space left on device");
  EXPECT_EQ(read_file(result), "the last run's address");
  EXPECT_THAT(list_dir(dir), ::testing::UnorderedElementsAre("vorrincode.txt", "filler"));
}

// ---- The standard streams ----

enum class Stream { kNoReader, kClosed };

struct StreamCase {
  const char* name;
  bool out;
  bool err;
  Stream how;
};

// A pipe whose reader has gone (`vorrincode URL DIR | true`) or a descriptor closed outright.
const StreamCase kStreamCases[] = {
    {"StdoutNoReader", true, false, Stream::kNoReader},
    {"StderrNoReader", false, true, Stream::kNoReader},
    {"BothNoReader", true, true, Stream::kNoReader},
    {"BothClosed", true, true, Stream::kClosed},
};

struct Spawned {
  int status = 0;
  bool exited_in_time = false;
};

Spawned spawn_with_streams(const StreamCase& c, const std::string& dir) {
  int gone[2];
  EXPECT_EQ(::pipe2(gone, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  for (const auto& [wanted, fd] : {std::pair{c.out, 1}, std::pair{c.err, 2}}) {
    if (!wanted) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    } else if (c.how == Stream::kClosed) {
      posix_spawn_file_actions_addclose(&actions, fd);
    } else {
      posix_spawn_file_actions_adddup2(&actions, gone[1], fd);
    }
  }
  const std::string program = tool();
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(kStart),
                             const_cast<char*>(dir.c_str()), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(gone[0]);  // no reader from the start
  ::close(gone[1]);
  Spawned result;
  if (spawned != 0) return result;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &result.status, WNOHANG) == pid) {
      result.exited_in_time = true;
      return result;
    }
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &result.status, 0);
  return result;
}

class StreamsTest : public ::testing::TestWithParam<StreamCase> {};

// The fake sends a browser-level event no record is known for, which the tool reports on
// standard error in the middle of the run; the success line comes at its end.
TEST_P(StreamsTest, AGoneReaderEndsNothingAndTheRunEndsWhole) {
  TempDir out;
  Json script = moving_page();
  script["rules"] = {
      rule("Page.enable",
           {{{"default", true}}, {{"event", "Vorrin.noSuchEvent"}, {"session", "browser"}}})};
  FakeBrowser fake(script);
  const auto run = spawn_with_streams(GetParam(), out.str());
  ASSERT_TRUE(run.exited_in_time);
  ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status);
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(read_file(out.path() / "vorrincode.txt"), kDone);
  EXPECT_FALSE(fake.alive()) << "the browser outlived the tool";
  ASSERT_FALSE(fake.profile_dir().empty());
  EXPECT_FALSE(fs::exists(fake.profile_dir()));
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamsTest, ::testing::ValuesIn(kStreamCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The kept profile ----

// A kept profile's browser is asked to close at the run's end; this one does at once.
Json closing(Json script) {
  script["rules"] = {
      rule("Browser.close", {{{"reply", Json::object()}}, {{"exit", 0}}}, "browser")};
  return script;
}

ToolOptions kept(const std::string& profile) { return with_env({{"VORRINCODE_PROFILE", profile}}); }

// Ten pairs started at the same moment on one profile: in each, both runs capture the address,
// one after the other: the second says that it waits for the first, naming its process, and then
// runs; the fake records two starts per pair.
TEST(KeptProfile, OfTenPairsStartedAtOnceBothRunOneAfterTheOther) {
  TempDir tmp;
  const std::string profile = tmp.str() + "/profile";
  fs::create_directory(profile);
  fs::permissions(profile, fs::perms::owner_all);
  // Long enough for the second one's first try to fall inside the first one's run.
  FakeBrowser fake(closing(Json{{"addresses", {kStart, kStart, kStart, kDone}}}));
  const auto waits_for = [](const ToolResult& run, const RunningTool& holder) {
    return run.err.find("another run of vorrincode (process " + std::to_string(holder.pid()) +
                        "): waiting until it ends") != std::string::npos;
  };
  for (int pair = 0; pair < 10; ++pair) {
    TempDir out_a, out_b;
    RunningTool a(tool(), {kStart, out_a.str()}, kept(profile));
    RunningTool b(tool(), {kStart, out_b.str()}, kept(profile));
    const auto run_a = a.wait();
    const auto run_b = b.wait();
    EXPECT_EQ(run_a.exit_status, 0);
    EXPECT_EQ(run_b.exit_status, 0);
    EXPECT_EQ(read_file(out_a.path() / "vorrincode.txt"), kDone) << "pair " << pair << run_a.err;
    EXPECT_EQ(read_file(out_b.path() / "vorrincode.txt"), kDone) << "pair " << pair << run_b.err;
    // One waited for the other, which waited for nobody.
    EXPECT_NE(waits_for(run_a, b), waits_for(run_b, a)) << "pair " << pair << "\n"
                                                        << run_a.err << "\n"
                                                        << run_b.err;
    EXPECT_TRUE(run_a.err.find("waiting") == std::string::npos ||
                run_b.err.find("waiting") == std::string::npos)
        << "pair " << pair << "\n"
        << run_a.err << "\n"
        << run_b.err;
  }
  int starts = 0;
  for (const auto& record : fake.records()) starts += record.value("kind", "") == "start";
  EXPECT_EQ(starts, 20);
}

// A SingletonLock whose pid now belongs to a process that is no browser on this profile, as
// after a crash and a reboot: the run takes the profile, as the browser itself would.
TEST(KeptProfile, AStaleLockNamingALiveOtherProcessIsTakenOver) {
  TempDir tmp;
  const std::string profile = tmp.str() + "/profile";
  fs::create_directory(profile);
  fs::permissions(profile, fs::perms::owner_all);
  pid_t sleeper = -1;
  std::vector<char*> argv = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
  ASSERT_EQ(::posix_spawn(&sleeper, "/bin/sleep", nullptr, nullptr, argv.data(), environ), 0);
  fs::create_symlink(*platform::host_name() + "-" + std::to_string(sleeper),
                     profile + "/SingletonLock");
  FakeBrowser fake(closing(moving_page()));
  TempDir out;
  const auto run = run_tool(tool(), {kStart, out.str()}, kept(profile));
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, nullptr, 0);
  EXPECT_EQ(read_file(out.path() / "vorrincode.txt"), kDone);
}

struct FolderCase {
  const char* name;
  std::function<bool(const std::string&)> prepare;
  const char* why;
};

const FolderCase kFolderCases[] = {
    {"OwnedByAnotherUser",
     [](const std::string& dir) { return ::chown(dir.c_str(), 65534, 65534) == 0; },
     "the folder belongs to another user (uid 65534), who could read the sign-ins kept in it"},
    {"WritableByAll", [](const std::string& dir) { return ::chmod(dir.c_str(), 0777) == 0; },
     "other users can write to the folder (mode 0777); allow writing to its owner alone (chmod "
     "go-w)"},
};

class ProfileFolderTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ProfileFolderTest, IsRefusedBeforeAnyBrowserStartsAndLeftUntouched) {
  TempDir tmp;
  const std::string profile = tmp.str() + "/profile";
  fs::create_directory(profile);
  std::ofstream(profile + "/Cookies") << "signed in";
  ASSERT_TRUE(GetParam().prepare(profile));
  FakeBrowser fake(moving_page());
  TempDir out;
  const auto run = run_tool(tool(), {kStart, out.str()}, kept(profile));
  EXPECT_EQ(read_file(out.path() / "vorrincode.txt"),
            "Error: profile \"" + profile + "\" is refused: " + GetParam().why);
  EXPECT_TRUE(fake.argv().empty()) << "a browser started";
  EXPECT_THAT(list_dir(profile), ::testing::ElementsAre("Cookies"));
}

INSTANTIATE_TEST_SUITE_P(Folders, ProfileFolderTest, ::testing::ValuesIn(kFolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The browser's side, over both transports ----

class TransportTest : public ::testing::TestWithParam<const char*> {
 protected:
  ToolOptions options(const char* limit = "30") const {
    return with_env({{"VORRINCODE_TRANSPORT", GetParam()}, {"VORRINCODE_TIME_LIMIT", limit}});
  }
};

// A message that never ends is read up to the bound and no further: the run ends as on a lost
// connection, with a diagnostic that says why, long before its limit.
TEST_P(TransportTest, AMessageWithoutAnEndEndsTheRunAtTheBound) {
  Json script = moving_page();
  script["rules"] = {rule("Page.navigate", {{{"default", true}}, {{"stream_mib", 1024}}}, "tab")};
  FakeBrowser fake(script);
  TempDir out;
  const auto run = run_tool(tool(), {kStart, out.str()}, options());
  EXPECT_EQ(read_file(out.path() / "vorrincode.txt"), "Error: context canceled");
  EXPECT_THAT(run.err, ::testing::HasSubstr(
                           "the browser sent a message larger than 256 MiB; the connection is "
                           "dropped"));
  EXPECT_FALSE(fake.alive());
}

// Descriptors the caller left open without close-on-exec stay out of the browser.
TEST_P(TransportTest, TheBrowserInheritsNoDescriptorOfTheCallers) {
  TempDir tmp;
  const std::string planted = tmp.str() + "/callers-secret";
  std::ofstream(planted) << "x";
  const int fd = ::open(planted.c_str(), O_RDONLY);  // no O_CLOEXEC: the tool inherits it
  ASSERT_GE(fd, 0);
  FakeBrowser fake(Json::object());  // the address never changes: the run goes on
  TempDir out;
  RunningTool running(tool(), {kStart, out.str()}, options());
  ::close(fd);
  ASSERT_TRUE(fake.wait_for([](const std::vector<Json>& records) {
    for (const auto& r : records) {
      if (r.value("kind", "") == "message") return true;
    }
    return false;
  }));
  const auto pid = fake.pid();
  ASSERT_TRUE(pid);
  std::vector<std::string> open_files;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(*pid) + "/fd")) {
    std::error_code ignored;
    open_files.push_back(fs::read_symlink(entry.path(), ignored).string());
  }
  EXPECT_THAT(open_files, ::testing::Not(::testing::Contains(planted)));
  ::kill(static_cast<pid_t>(running.pid()), SIGTERM);
  running.wait();
}

// A start that never ends (no endpoint line; over the pipe, no answer) under a limit that ends
// first: the limit's own text.
TEST_P(TransportTest, TheLimitDuringTheStartReadsAsTheLimit) {
  FakeBrowser fake(Json{{"endpoint", false}});
  TempDir out;
  run_tool(tool(), {kStart, out.str()}, options("1"));
  EXPECT_EQ(read_file(out.path() / "vorrincode.txt"), "Error: context deadline exceeded");
  EXPECT_FALSE(fake.alive());
}

INSTANTIATE_TEST_SUITE_P(Transports, TransportTest, ::testing::Values("port", "pipe"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace vorrin::testkit
