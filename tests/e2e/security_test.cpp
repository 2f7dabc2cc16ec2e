// What a running browser exposes: its debugging endpoint takes commands from anyone who can
// connect, and its profile holds the signed-in session's cookies. Both must stay with this user
// on this machine, and the captured address (which may carry a sign-in code) goes only into the
// result file.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "devtools_peer.h"
#include "e2e_fixture.h"

namespace vorrin::testkit {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ListeningSocket {
  std::string address;
  unsigned port = 0;
  friend void PrintTo(const ListeningSocket& s, std::ostream* os) {
    *os << s.address << " port " << s.port;
  }
};

// The socket inodes that the processes have open, from their /proc/PID/fd links "socket:[N]".
std::set<unsigned long> socket_inodes(const std::vector<long>& pids) {
  std::set<unsigned long> inodes;
  for (const auto pid : pids) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      const auto target = fs::read_symlink(fd.path(), ec).string();
      if (!ec && target.starts_with("socket:[")) inodes.insert(std::stoul(target.substr(8)));
    }
  }
  return inodes;
}

// The kernel prints each address as 32-bit words in hex, each word as the host holds it.
std::string address_text(const std::string& hex) {
  char text[INET6_ADDRSTRLEN] = {};
  if (hex.size() == 8) {
    in_addr address{static_cast<in_addr_t>(std::stoul(hex, nullptr, 16))};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
  } else {
    in6_addr address{};
    for (int word = 0; word < 4; ++word) {
      address.s6_addr32[word] =
          static_cast<std::uint32_t>(std::stoul(hex.substr(word * 8, 8), nullptr, 16));
    }
    ::inet_ntop(AF_INET6, &address, text, sizeof text);
  }
  return text;
}

// The TCP sockets in the listening state (0A) among `inodes`, from /proc/net/tcp and tcp6.
std::vector<ListeningSocket> listening_sockets(const std::set<unsigned long>& inodes) {
  std::vector<ListeningSocket> found;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(read_file(table));
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
      unsigned long inode = 0;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      const auto colon = local.find(':');
      if (!fields || state != "0A" || colon == std::string::npos || !inodes.contains(inode)) {
        continue;
      }
      found.push_back({address_text(local.substr(0, colon)),
                       static_cast<unsigned>(std::stoul(local.substr(colon + 1), nullptr, 16))});
    }
  }
  return found;
}

// Runs the tool on a page that stays put until the test moves it from outside.
class RunningBrowser : public EndToEnd {
 protected:
  void SetUp() override {
    VORRIN_SKIP_OVER_PIPE();
    server_.route("/start", html_page());
    server_.route("/done", html_page());
    tool_.emplace(std::string(kTool), std::vector<std::string>{server_.url("/start"), out_dir()},
                  tool_options());
    ASSERT_TRUE(server_.wait_for_request("/start", 30s)) << "the browser never got to the page";
    for (auto until = std::chrono::steady_clock::now() + 10s;
         DevToolsPeer(chromium_.profile_dir()).first_page_url() != server_.url("/start");) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the page never showed as loaded";
      std::this_thread::sleep_for(100ms);
    }
    // Time for the watcher's first reading, which must still see the page it opened.
    std::this_thread::sleep_for(1500ms);
  }

  // Moves the page to `path` as a person in the window would, and waits for the tool to end.
  ToolResult move_to(const std::string& path) {
    EXPECT_EQ(DevToolsPeer(chromium_.profile_dir())
                  .evaluate_in_first_page("location.href = '" + path + "'"),
              "");
    return tool_->wait();
  }

  std::optional<RunningTool> tool_;
};

TEST_F(RunningBrowser, ListensOnLoopbackOnlyAndKeepsItsProfilePrivate) {
  const auto pid = chromium_.pid();
  ASSERT_TRUE(pid.has_value());
  const auto profile = chromium_.profile_dir();

  // Every process of the browser, helpers included: none may listen beyond this machine.
  auto processes = processes_with(profile);
  processes.push_back(*pid);
  const auto sockets = listening_sockets(socket_inodes(processes));
  const auto endpoint_port = DevToolsPeer(profile).port();
  EXPECT_THAT(sockets, ::testing::Contains(::testing::Field(&ListeningSocket::port,
                                                            static_cast<unsigned>(endpoint_port))))
      << "the endpoint's port " << endpoint_port << " is not among the browser's sockets";
  for (const auto& socket : sockets) {
    EXPECT_THAT(socket.address, ::testing::AnyOf("127.0.0.1", "::1")) << "port " << socket.port;
  }

  struct stat info {};
  ASSERT_EQ(::stat(profile.c_str(), &info), 0) << profile;
  EXPECT_EQ(info.st_mode & 07777, 0700u) << std::oct << (info.st_mode & 07777);
  EXPECT_EQ(info.st_uid, ::geteuid());

  const auto result = move_to("/done");
  EXPECT_EQ(read_file(result_path()), server_.url("/done")) << describe(result);
  expect_browser_gone();
}

// Sign-in callbacks carry their code in the address; the console shows only the result path.
TEST_F(RunningBrowser, CapturedAddressGoesOnlyIntoTheResultFile) {
  const auto result = move_to("/done?code=s3cr3t-c0de#state=xyz");

  const auto captured = server_.url("/done?code=s3cr3t-c0de#state=xyz");
  EXPECT_EQ(read_file(result_path()), captured) << describe(result);
  EXPECT_EQ(result.out, success_line());
  EXPECT_THAT(result.err, ::testing::Not(::testing::HasSubstr("s3cr3t-c0de")));
  expect_browser_gone();
}

// Over the debugging pipe the browser has no port at all: no process of it listens, and it
// writes no DevToolsActivePort. (Over the port, ListensOnLoopbackOnly... finds its port.)
TEST_F(EndToEnd, OverThePipeNoProcessOfTheBrowserListens) {
  if (!over_pipe()) GTEST_SKIP() << "the pipe's case";
  server_.route("/start", html_page("setTimeout(() => { location.href = '/done'; }, 3000);"));
  server_.route("/done", html_page());
  RunningTool tool(std::string(kTool), {server_.url("/start"), out_dir()}, tool_options());
  // The page is loading and the tool about to watch it: the browser is as it stays for the run.
  ASSERT_TRUE(server_.wait_for_request("/start", 30s)) << "the browser never got to the page";
  const auto pid = chromium_.pid();
  ASSERT_TRUE(pid.has_value());
  const auto profile = chromium_.profile_dir();
  auto processes = processes_with(profile);
  processes.push_back(*pid);
  EXPECT_GT(processes.size(), 1u) << "the browser's helpers are not found";
  EXPECT_THAT(listening_sockets(socket_inodes(processes)), ::testing::IsEmpty());
  EXPECT_FALSE(fs::exists(fs::path(profile) / "DevToolsActivePort"));

  const auto result = tool.wait();
  EXPECT_EQ(read_file(result_path()), server_.url("/done")) << describe(result);
  expect_browser_gone();
}

}  // namespace
}  // namespace vorrin::testkit
