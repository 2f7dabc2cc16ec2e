#pragma once
// The scripted browser: answers like a browser with one blank tab that loads every page at once,
// unless a rule of the script says otherwise. tests/testing/fake_browser.h documents the script.

#include <string>
#include <vector>

#include "cdp/json.h"
#include "recorder.h"
#include "responder.h"
#include "server_connection.h"

namespace vorrin::testkit {

class ScriptedBrowser : public Responder {
 public:
  ScriptedBrowser(const cdp::Json& script, ServerConnection& connection);
  void handle(const cdp::Json& command) override;

 private:
  struct Rule {
    std::string method;
    std::string on;  // "tab", "browser" or empty for both
    int nth = 0;     // 0: every occurrence
    cdp::Json actions;
    int seen = 0;
  };

  void run_action(const cdp::Json& action, const cdp::Json& command);
  void answer_by_default(const cdp::Json& command);
  void navigate(const cdp::Json& command);

  void reply(const cdp::Json& command, cdp::Json result, std::string_view framing = "text");
  // An event on the browser level when `session` is empty.
  void emit(const std::string& method, cdp::Json params, const std::string& session,
            std::string_view framing = "text");
  std::string next_address();

  ServerConnection& connection_;
  std::vector<Rule> rules_;
  cdp::Json targets_;
  std::string session_id_;
  std::string class_name_;
  std::vector<std::string> addresses_;
  std::size_t addresses_read_ = 0;
  std::string attached_target_ = "T1";
  std::string current_url_ = "about:blank";
  int navigations_ = 0;
};

}  // namespace vorrin::testkit
