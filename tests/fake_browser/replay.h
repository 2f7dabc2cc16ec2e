#pragma once
// Replay of a recorded session (tests/sessions: the tool's protocol log, JSON Lines of
// {"t": ms, "dir": "out"|"in", "msg": "<JSON text>"}). A command with method M is matched to the
// first recorded command with method M not matched yet, and answered by every recorded message not
// sent yet up to the recorded command after that one, in recorded order; only a reply waits until
// its own command has been matched (the tool's threads may send concurrent commands in another
// order than the recording has). A reply's id becomes the id the client used for the matching
// command, and a recorded session id becomes the client's where the client's differs; every other
// message goes out byte for byte as recorded.

#include <map>
#include <string>
#include <vector>

#include "cdp/json.h"
#include "recorder.h"
#include "responder.h"
#include "server_connection.h"

namespace vorrin::testkit {

class ReplayBrowser : public Responder {
 public:
  struct Entry {
    double t = 0;
    bool out = false;
    std::string text;  // exact, as recorded
    cdp::Json msg;     // discarded when the text is not JSON
  };

  // Throws when the file cannot be read, so that a bad script fails before the endpoint line.
  static std::vector<Entry> load(const std::string& session_file);

  // `options` is the script's "replay" object.
  ReplayBrowser(const cdp::Json& options, std::vector<Entry> entries, ServerConnection& connection,
                Recorder& recorder);
  void handle(const cdp::Json& command) override;

  // The browser output that preceded the endpoint line in the recording (<s>.stdout.txt).
  static std::string recorded_output(const std::string& session_file);

 private:
  void send(const Entry& entry);
  void answer_unrecorded(const cdp::Json& command);

  ServerConnection& connection_;
  Recorder& recorder_;
  std::vector<Entry> entries_;
  std::vector<bool> matched_;  // per entry: a recorded command the client has sent
  std::vector<bool> sent_;     // per entry: an incoming message sent
  std::size_t first_unmatched_ = 0;
  std::size_t first_unsent_ = 0;
  std::size_t served_until_ = 0;                       // the end of the furthest range sent so far
  std::map<std::int64_t, std::size_t> command_index_;  // recorded id -> its command's entry
  double time_scale_ = 0;                              // 0: as fast as possible
  std::string at_end_;                                 // "stay", "close" or "exit"
  std::map<std::int64_t, std::int64_t> ids_;           // recorded id -> the client's
  std::map<std::string, std::string> sessions_;        // recorded session id -> the client's
  std::map<std::string, const Entry*> last_reply_;     // method -> its latest recorded reply
};

}  // namespace vorrin::testkit
