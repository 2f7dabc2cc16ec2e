/*
 * Replays a recorded protocol log to a live client, one answer() call per command. The constructor
 * indexes recorded commands by id; answer() then pairs the live command with a recorded one, notes
 * how ids and sessions translate, and releases the incoming messages that are now due through
 * rewritten(). When no recorded command is left for the method, answer_unrecorded() builds a reply
 * instead. Match flags, sent flags and translations carry over between calls, so the order of
 * calls shapes each answer.
 */
#include "testing/recorded_session.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorrin::testkit {

using cdp::Json;

namespace {

std::string read_recording(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

std::string RecordedSession::recorded_output(const std::string& session_file) {
  std::string base = session_file;
  // Six is the length of ".jsonl": "a/b.jsonl" becomes "a/b.stdout.txt".
  if (base.ends_with(".jsonl")) base.resize(base.size() - 6);
  return read_recording(base + ".stdout.txt");
}

std::vector<RecordedSession::Entry> RecordedSession::load(const std::string& session_file) {
  std::vector<Entry> entries;
  std::istringstream lines(read_recording(session_file));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    const Json record = Json::parse(line);
    Entry entry{record.at("t").get<double>(),
                record.at("dir") == "out",
                record.at("msg").get<std::string>(),
                {}};
    // Parsed without exceptions, so a message that is not JSON stays usable through its text. A
    // malformed log line itself throws above.
    entry.msg = Json::parse(entry.text, nullptr, false);
    entries.push_back(std::move(entry));
  }
  return entries;
}

RecordedSession::RecordedSession(std::vector<Entry> entries) : entries_(std::move(entries)) {
  matched_.assign(entries_.size(), false);
  sent_.assign(entries_.size(), false);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].out && entries_[i].msg.is_object()) {
      // emplace keeps the first command when an id repeats. A command without an id lands under 0,
      // which answer() never takes for a reply.
      command_index_.emplace(entries_[i].msg.value("id", std::int64_t{0}), i);
    }
  }
}

RecordedSession::Answer RecordedSession::answer(const Json& command) {
  const std::string method = command.value("method", "");
  // Every entry before first_unmatched_ is either incoming or already matched, so the search can
  // skip them.
  std::size_t match = first_unmatched_;
  while (match < entries_.size() && !(entries_[match].out && !matched_[match] &&
                                      entries_[match].msg.value("method", "") == method)) {
    ++match;
  }
  if (match == entries_.size()) return answer_unrecorded(command);
  matched_[match] = true;
  while (first_unmatched_ < entries_.size() &&
         (!entries_[first_unmatched_].out || matched_[first_unmatched_])) {
    ++first_unmatched_;
  }

  const Entry& recorded = entries_[match];
  const std::int64_t recorded_id = recorded.msg.value("id", std::int64_t{0});
  // Must be stored before the loop below, since rewritten() looks up the reply's id there.
  ids_[recorded_id] = command.value("id", std::int64_t{0});
  const std::string recorded_session = recorded.msg.value("sessionId", "");
  const std::string session = command.value("sessionId", "");
  if (!recorded_session.empty() && !session.empty() && recorded_session != session) {
    sessions_[recorded_session] = session;
  }

  // Everything recorded up to the next recorded command goes out in recorded order, also what
  // followed earlier commands the client has not sent. Only a reply waits for its own command.
  Answer out;
  out.t = recorded.t;
  std::size_t next = match + 1;
  while (next < entries_.size() && !entries_[next].out) ++next;
  bool all_sent = true;
  // A reply held back may lie in the range of a command matched earlier.
  served_until_ = std::max(served_until_, next);
  // Example: entries are command A, reply to A, command B, reply to B, and the client sends B
  // first. The range is 0 to 4; A's reply is held back and B's goes out. When A arrives its own
  // range ends at 2, but served_until_ stays 4, the scan finds A's reply, and B's is skipped as
  // sent.
  for (std::size_t i = first_unsent_; i < served_until_; ++i) {
    const Entry& entry = entries_[i];
    if (entry.out || sent_[i]) continue;
    const std::int64_t reply_to =
        entry.msg.is_object() ? entry.msg.value("id", std::int64_t{0}) : 0;
    const auto command_at = command_index_.find(reply_to);
    const bool is_reply = reply_to != 0 && command_at != command_index_.end();
    if (is_reply && !matched_[command_at->second]) {
      all_sent = false;
      continue;
    }
    out.messages.push_back({entry.t, rewritten(entry)});
    sent_[i] = true;
    if (is_reply) {
      // The pointer stays valid because entries_ is not resized after construction.
      last_reply_[entries_[command_at->second].msg.value("method", "")] = &entry;
    }
    // Moves only across an unbroken run; once a reply is held back, the next call must scan from
    // before it.
    if (all_sent) first_unsent_ = i + 1;
  }
  out.at_end = next == entries_.size();
  return out;
}

std::string RecordedSession::rewritten(const Entry& entry) const {
  if (!entry.msg.is_object()) return entry.text;
  Json message = entry.msg;
  bool changed = false;
  if (message.contains("id") && message["id"].is_number_integer()) {
    const auto found = ids_.find(message["id"].get<std::int64_t>());
    // An equal id does not count as a change, which keeps the recorded text untouched.
    if (found != ids_.end() && found->second != found->first) {
      message["id"] = found->second;
      changed = true;
    }
  }
  if (message.contains("sessionId") && message["sessionId"].is_string()) {
    const auto found = sessions_.find(message["sessionId"].get<std::string>());
    if (found != sessions_.end()) {
      message["sessionId"] = found->second;
      changed = true;
    }
  }
  // Dumping could alter spacing or key order, so it happens only when an id was really replaced.
  return changed ? cdp::dump_json(message) : entry.text;
}

// Reuses the method's latest reply under the id and session of the live command, dropping a
// recorded session the command lacks. With no earlier reply, a command with id 41 and no session
// gets id 41 and an empty result object.
RecordedSession::Answer RecordedSession::answer_unrecorded(const Json& command) const {
  const auto found = last_reply_.find(command.value("method", ""));
  Json reply = found != last_reply_.end() ? found->second->msg : Json{{"result", Json::object()}};
  reply["id"] = command.value("id", std::int64_t{0});
  if (command.contains("sessionId")) {
    reply["sessionId"] = command["sessionId"];
  } else {
    reply.erase("sessionId");
  }
  Answer out;
  out.recorded = false;
  out.messages.push_back({0, cdp::dump_json(reply)});
  return out;
}

}  // namespace vorrin::testkit
