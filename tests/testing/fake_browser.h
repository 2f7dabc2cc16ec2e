#pragma once
// The test side of the fake browser (tests/fake_browser): installs it where the tool's executable
// search finds it first, hands it a script, and reads back what it recorded.
//
// The script is one JSON object; every member is optional.
//
//   Output, before anything is served:
//     "output":  [{"stream": "stdout"|"stderr" (default stderr), "text": exact bytes,
//                  "delay_ms": pause before this piece}]
//     "endpoint": true (default): "DevTools listening on ws://127.0.0.1:PORT/devtools/browser/ID\n"
//                 on stderr; false: no endpoint line (with no "exit", the fake then stays silent
//                 until it is killed); or {"stream": ..., "line_end": "\n"|"\r\n"|...,
//                 "text": what follows the prefix, default " {url}"; "{url}" becomes the URL}
//     "browser_id": the ID in the URL
//     "active_port_file": true also writes "PORT\n/devtools/browser/ID" to DevToolsActivePort
//                 in the --user-data-dir directory; the fake then serves even without the line
//     "exit": exit with this code right after the output instead of serving
//     "handshake_status": answer the WebSocket upgrade with this HTTP status (default 101)
//     "max_lifetime_ms": the fake exits by itself after this long (default 300000), so a failed
//                 test leaves no process behind for long
//
//   Default answers (a browser with one blank tab whose every navigation loads at once):
//     "targets": the targetInfos that Target.setDiscoverTargets (browser level) announces in
//                 Target.targetCreated events, in order, before its reply; default
//                 [{"targetId": "T1", "type": "page", "url": "about:blank"}]
//     "session_id": what Target.attachToTarget gives (default "S1"), after a
//                 Target.attachedToTarget event
//     "class_name": the className of the tab's Runtime.evaluate of "self" (default "Window")
//     "addresses": the values of successive evaluations of "document.location.toString()"; the
//                 last repeats; default: the URL of the latest Page.navigate (or about:blank)
//     Page.navigate replies {"frameId": target, "loaderId": "L<n>"} for the n-th navigation,
//     then sends Network.requestWillBeSent (requestId = loaderId, type Document),
//     Page.lifecycleEvent "init", Page.frameNavigated and Page.loadEventFired. Anything else
//     gets {}. Replies to tab commands carry the command's sessionId.
//
//   "rules": [{"method": M, "on": "tab"|"browser" (default both), "nth": only the n-th
//              occurrence (1-based, counted per rule), "actions": [...]}]
//     The first rule that matches a command replaces the default answer with its actions, run
//     in order; without a reply action the command is never answered. Actions:
//       {"reply": RESULT}                {"error": {"code": C, "message": TEXT}} (sent as given,
//                                        so a value that is no object makes an undecodable reply)
//       {"default": true}                the default answer
//       {"event": M, "params": P, "session": "tab"|"browser"|SESSION_ID (default: the
//        command's), "repeat": N}
//       reply, error and event take "as": "text" (default) | "binary" | "masked" |
//        "fragmented_with_ping" for how the message is framed
//       {"control": "ping"|"pong"|"close", "payload": TEXT}
//       {"close_socket": true}           the TCP connection ends without a close frame
//       {"stream_mib": N, "end": B}      a browser-level event of N MiB, written a MiB at a
//                                        time (fragments over the WebSocket); without "end":
//                                        true it never ends
//       {"exit": CODE}                   {"delay_ms": N}   (later commands wait meanwhile)
//
//   "replay": {"file": a recorded session (.jsonl), "time_scale": 0 (default: as fast as
//              possible) or the factor for the recorded gaps, "print_output": print the
//              session's .stdout.txt before the endpoint line, "at_end": "stay" (default) |
//              "close" | "exit" once the recording is used up}
//     Each command with method M is answered with the recorded incoming messages that follow the
//     next recorded command with method M; reply ids become the client's, recorded session ids
//     the client's where they differ. A command past the recording gets the latest recorded
//     reply of its method again, or {}.
//
//   "record": the record file; FakeBrowser sets it.
//
// Example: a tab whose Page.enable fails, and whose address changes at the third reading.
//   {"addresses": ["http://127.0.0.1/a", "http://127.0.0.1/a", "http://127.0.0.1/done"],
//    "rules": [{"method": "Page.enable", "on": "tab",
//               "actions": [{"error": {"code": -32000, "message": "Not allowed"}}]}]}
//
// The record (JSON Lines, each with "t", milliseconds since the fake started, and "kind"):
//   "start" {"argv", "pid"}; "handshake" {"method", "target", "headers": [[name, value]...]};
//   "message" {"opcode", "fin" (of the first frame), "masked" (every frame), "frames",
//   "length", "msg" (or "text" when not JSON)}; "control" {"opcode", "fin", "masked",
//   "payload"}; "closed" {"reason"}; "handshake_failed", "send_failed", "replay_miss",
//   "replay_end", "lifetime_over".

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cdp/json.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace vorrin::testkit {

class FakeBrowser {
 public:
  // Makes a directory holding the fake under the name the tool looks for first ("chromium", a
  // symlink, on Linux; "chrome.exe", a copy, on Windows) and the script, and points PATH (at
  // that directory only) and VORRIN_FAKE_SCRIPT at them for this process and its children.
  // The first form takes the fake this build made (VORRIN_FAKE_BROWSER, integration tests only).
  explicit FakeBrowser(cdp::Json script = cdp::Json::object());
  FakeBrowser(cdp::Json script, const std::string& fake_program);
  // Restores PATH and VORRIN_FAKE_SCRIPT. The fake is left alone: it is the tool's to end.
  ~FakeBrowser() = default;
  FakeBrowser(const FakeBrowser&) = delete;
  FakeBrowser& operator=(const FakeBrowser&) = delete;

  // The installed fake.
  std::string program() const;

  // Every complete record line so far, decoded.
  std::vector<cdp::Json> records() const;
  // Waits until `done` holds for the records, at most `limit`; the last result of `done`.
  bool wait_for(const std::function<bool(const std::vector<cdp::Json>&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // What the fake was started with, argv[0] first; empty if it has not started.
  std::vector<std::string> argv() const;
  // The value of its --user-data-dir= argument, empty if there was none.
  std::string profile_dir() const;
  std::optional<long> pid() const;
  // Whether the fake's process exists and has not exited (a zombie counts as exited).
  bool alive() const;

  // The WebSocket upgrade request: its target and its header fields as sent.
  std::string handshake_target() const;
  std::vector<std::pair<std::string, std::string>> handshake_headers() const;
  // The "message" records, in arrival order, and just the method of each.
  std::vector<cdp::Json> received() const;
  std::vector<std::string> methods() const;

 private:
  TempDir dir_;
  std::string record_path_;
  std::optional<ScopedEnv> env_;
};

#ifdef VORRIN_FAKE_BROWSER
inline FakeBrowser::FakeBrowser(cdp::Json script)
    : FakeBrowser(std::move(script), VORRIN_FAKE_BROWSER) {}
#endif

namespace internal {
bool process_alive(long pid);
}  // namespace internal

}  // namespace vorrin::testkit
