#pragma once
// A recorded session (tests/sessions: the tool's protocol log, JSON Lines of
// {"t": ms, "dir": "out"|"in", "msg": "<JSON text>"}) as a peer that answers a client's commands.
// A command with method M is matched to the first recorded command with method M not matched yet,
// and answered by every recorded message not sent yet up to the recorded command after that one,
// in recorded order; only a reply waits until its own command has been matched (the client's
// threads may send concurrent commands in another order than the recording has). A reply's id
// becomes the id the client used for the matching command, and a recorded session id becomes the
// client's where the client's differs; every other message goes out byte for byte as recorded.
// Past the end of what was recorded for a method (a page whose address never changes is polled
// on), the method's latest recorded reply is given again; any other command gets an empty result.
//
// Not synchronized: one command at a time, and the messages of one answer go out before the next
// command is answered.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cdp/json.h"

namespace vorrin::testkit {

class RecordedSession {
 public:
  struct Entry {
    double t = 0;
    bool out = false;
    std::string text;  // exact, as recorded
    cdp::Json msg;     // discarded when the text is not JSON
  };

  // Throws when the file cannot be read, so that a bad script fails before anything starts.
  static std::vector<Entry> load(const std::string& session_file);
  // The browser output that preceded the endpoint line in the recording (<s>.stdout.txt).
  static std::string recorded_output(const std::string& session_file);

  explicit RecordedSession(std::vector<Entry> entries);

  struct Message {
    double t = 0;  // when it came in the recording
    std::string text;
  };
  struct Answer {
    double t = 0;                   // when the matched command went out in the recording
    bool recorded = true;           // false: no recorded command was left to match
    bool at_end = false;            // the recording's last command is matched
    std::vector<Message> messages;  // to send, in order
  };
  Answer answer(const cdp::Json& command);

 private:
  std::string rewritten(const Entry& entry) const;
  Answer answer_unrecorded(const cdp::Json& command) const;

  std::vector<Entry> entries_;
  std::vector<bool> matched_;  // per entry: a recorded command the client has sent
  std::vector<bool> sent_;     // per entry: an incoming message sent
  std::size_t first_unmatched_ = 0;
  std::size_t first_unsent_ = 0;
  std::size_t served_until_ = 0;                       // the end of the furthest range sent so far
  std::map<std::int64_t, std::size_t> command_index_;  // recorded id -> its command's entry
  std::map<std::int64_t, std::int64_t> ids_;           // recorded id -> the client's
  std::map<std::string, std::string> sessions_;        // recorded session id -> the client's
  std::map<std::string, const Entry*> last_reply_;     // method -> its latest recorded reply
};

}  // namespace vorrin::testkit
