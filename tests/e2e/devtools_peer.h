#pragma once
// A second DevTools client beside the tool, for tests that must act in the page from outside
// (as a person in the window would). Chromium writes its debugging port into the profile's
// DevToolsActivePort file and serves /json/list and per-page WebSocket endpoints there; several
// clients may attach to one page at the same time.

#include <string>
#include <string_view>

namespace vorrin::testkit {

class DevToolsPeer {
 public:
  // Reads the port from PROFILE/DevToolsActivePort; port() is 0 while it is not there yet.
  explicit DevToolsPeer(const std::string& profile_dir);

  unsigned short port() const { return port_; }
  // The address of the first page target as the browser lists it; empty on any failure.
  std::string first_page_url() const;
  // Evaluates `expression` in the first page target; empty on success, else what went wrong.
  std::string evaluate_in_first_page(std::string_view expression) const;

 private:
  std::string first_page_field(const char* name) const;

  unsigned short port_ = 0;
};

}  // namespace vorrin::testkit
