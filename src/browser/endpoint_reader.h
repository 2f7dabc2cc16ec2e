#pragma once
// Reads the browser's joined stdout/stderr line by line until the line that announces the
// DevTools endpoint: "DevTools listening on ws://...". Pure: fed with bytes as they come.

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

}  // namespace vorrin::browser
