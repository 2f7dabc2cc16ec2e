#pragma once
// Reads the browser's joined stdout/stderr line by line until the line that announces the
// DevTools endpoint: "DevTools listening on ws://...", or a line that refuses remote debugging.
// Pure: fed with bytes as they come. Also reads the endpoint from the file the browser leaves in
// its profile directory.

#include <optional>
#include <string>
#include <string_view>

namespace vorrin::browser {

// Why a browser refuses to be debugged, as a line of its output says. A refusing browser goes on
// running but never opens its port or answers on its pipe.
enum class DebuggingRefusal {
  kNone,
  // Its administrator's policy forbids remote debugging (RemoteDebuggingAllowed false; in Edge
  // also DeveloperToolsAvailability 2): "DevTools remote debugging is disallowed by the system
  // admin."
  kByPolicy,
  // The profile is the browser's own default data directory, on which branded browsers refuse a
  // debugging session: "DevTools remote debugging requires a non-default data directory. ..."
  kDefaultDataDirectory,
};

// The refusal one line of the output states, anywhere in the line (the browser may put its log
// prefix "[pid:tid:time:ERROR:file(line)] " in front), in any letter case; kNone for any other.
DebuggingRefusal debugging_refusal(std::string_view line);

class EndpointLineReader {
 public:
  // Feeds the next bytes. Returns the endpoint once its line is complete (a line ends with "\n");
  // after that nothing more may be fed. A complete line that refuses remote debugging is kept
  // with the lines before it and stops the reading too: refusal() then names it, and nothing more
  // may be fed.
  std::optional<std::string> feed(std::string_view bytes);
  // The refusal stated by a line fed so far, kNone while there is none.
  DebuggingRefusal refusal() const { return refusal_; }

  // The error text when the output ended without an endpoint line: "chrome failed to start:\n"
  // and every complete line that came, byte for byte. A last piece without a line feed is not a
  // line and is dropped.
  std::string failure_text() const;
  // The complete lines before the endpoint line so far, byte for byte.
  const std::string& lines() const { return collected_; }

 private:
  std::string pending_;    // the current line so far
  std::string collected_;  // the complete lines before the endpoint line
  DebuggingRefusal refusal_ = DebuggingRefusal::kNone;
};

// The browser writes this file into its profile directory once its DevTools server listens:
// line 1 the port, line 2 the path of the browser-level endpoint.
inline constexpr std::string_view kActivePortFileName = "DevToolsActivePort";

// The endpoint "ws://127.0.0.1:PORT/PATH" named by the file's content: line 1 the port (decimal,
// 1-65535), line 2 the path (starting with "/", no blanks or control bytes); lines end with "\n"
// or "\r\n", the last one possibly with neither. Anything after line 2 is ignored. Nothing for
// content without both lines or that does not fit. Whether line 2 is whole is not judged here.
std::optional<std::string> parse_active_port_file(std::string_view content);

// Judges successive readings of that file, which the browser may still be writing. Both lines
// count as complete when line 2 has its line end, or, since the browser writes the last line
// without one, when a reading shows the same content as the one before it.
class ActivePortFileReader {
 public:
  // Takes one reading (nothing while the file is missing or unreadable); returns the endpoint
  // once both lines are complete.
  std::optional<std::string> observe(std::optional<std::string_view> content);

 private:
  std::optional<std::string> previous_;
};

}  // namespace vorrin::browser
