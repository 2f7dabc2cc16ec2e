#pragma once
// Reads the browser's joined stdout/stderr line by line until the line that announces the
// DevTools endpoint: "DevTools listening on ws://...". Pure: fed with bytes as they come.
// Also reads the endpoint from the file the browser leaves in its profile directory.

#include <optional>
#include <string>
#include <string_view>

namespace vorrin::browser {

class EndpointLineReader {
 public:
  // Feeds the next bytes. Returns the endpoint once its line is complete (a line ends with "\n");
  // after that nothing more may be fed.
  std::optional<std::string> feed(std::string_view bytes);

  // The error text when the output ended without an endpoint line: "chrome failed to start:\n"
  // and every complete line that came, byte for byte. A last piece without a line feed is not a
  // line and is dropped.
  std::string failure_text() const;

 private:
  std::string pending_;    // the current line so far
  std::string collected_;  // the complete lines before the endpoint line
};

// The browser writes this file into its profile directory once its DevTools server listens.
inline constexpr std::string_view kActivePortFileName = "DevToolsActivePort";

// The endpoint "ws://127.0.0.1:PORT/PATH" named by the content of that file: line 1 the port
// (decimal, 1-65535), line 2 the path (starting with "/"); lines end with "\n" or "\r\n".
// Nothing while the content is not whole yet: both lines are there when line 2 ends with a line
// feed, or when the content holds exactly two lines (a last line without a line feed counts).
// Anything after line 2 is ignored. Nothing, too, for content that does not fit.
std::optional<std::string> parse_active_port_file(std::string_view content);

}  // namespace vorrin::browser
