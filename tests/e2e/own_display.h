#pragma once
// A virtual display for one case alone. The cases that act on the display as a person does (a
// click, a key, with xdotool) must not share it: on the display the other cases share, another
// case's browser window can be on top where the click lands, or take the keyboard.

#include <sys/types.h>

#include <string>
#include <vector>

#include "testing/tool_runner.h"

namespace vorrin::testkit {

class OwnDisplay {
 public:
  // Starts an Xvfb on a free display number and waits until it takes clients; fails the calling
  // test if it cannot.
  OwnDisplay();
  // Ends and reaps the server.
  ~OwnDisplay();
  OwnDisplay(const OwnDisplay&) = delete;
  OwnDisplay& operator=(const OwnDisplay&) = delete;

  // ":N", for the DISPLAY of the tool under test.
  const std::string& name() const { return name_; }
  // Runs xdotool on this display, as the person's hand; its status is the caller's to check (a
  // search that finds nothing yet ends with 1).
  ToolResult xdotool(const std::vector<std::string>& args) const;

 private:
  void start();

  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace vorrin::testkit
