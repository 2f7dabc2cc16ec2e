#include "replay.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "system.h"

namespace vorrin::testkit {

using cdp::Json;

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

std::string ReplayBrowser::recorded_output(const std::string& session_file) {
  std::string base = session_file;
  if (base.ends_with(".jsonl")) base.resize(base.size() - 6);
  return read_all(base + ".stdout.txt");
}

std::vector<ReplayBrowser::Entry> ReplayBrowser::load(const std::string& session_file) {
  std::vector<Entry> entries;
  std::istringstream lines(read_all(session_file));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    const Json record = Json::parse(line);
    Entry entry{record.at("t").get<double>(),
                record.at("dir") == "out",
                record.at("msg").get<std::string>(),
                {}};
    entry.msg = Json::parse(entry.text, nullptr, false);
    entries.push_back(std::move(entry));
  }
  return entries;
}

ReplayBrowser::ReplayBrowser(const Json& options, std::vector<Entry> entries,
                             ServerConnection& connection, Recorder& recorder)
    : connection_(connection),
      recorder_(recorder),
      entries_(std::move(entries)),
      time_scale_(options.value("time_scale", 0.0)),
      at_end_(options.value("at_end", "stay")) {
  matched_.assign(entries_.size(), false);
  sent_.assign(entries_.size(), false);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].out && entries_[i].msg.is_object()) {
      command_index_.emplace(entries_[i].msg.value("id", std::int64_t{0}), i);
    }
  }
}

void ReplayBrowser::handle(const Json& command) {
  const std::string method = command.value("method", "");
  std::size_t match = first_unmatched_;
  while (match < entries_.size() && !(entries_[match].out && !matched_[match] &&
                                      entries_[match].msg.value("method", "") == method)) {
    ++match;
  }
  if (match == entries_.size()) {
    answer_unrecorded(command);
    return;
  }
  matched_[match] = true;
  while (first_unmatched_ < entries_.size() &&
         (!entries_[first_unmatched_].out || matched_[first_unmatched_])) {
    ++first_unmatched_;
  }

  const Entry& recorded = entries_[match];
  const std::int64_t recorded_id = recorded.msg.value("id", std::int64_t{0});
  ids_[recorded_id] = command.value("id", std::int64_t{0});
  const std::string recorded_session = recorded.msg.value("sessionId", "");
  const std::string session = command.value("sessionId", "");
  if (!recorded_session.empty() && !session.empty() && recorded_session != session) {
    sessions_[recorded_session] = session;
  }

  // Everything recorded up to the next recorded command goes out in recorded order, also what
  // followed earlier commands the client has not sent (it may send concurrent commands in another
  // order than the recording has them). Only a reply waits for its own command.
  std::size_t next = match + 1;
  while (next < entries_.size() && !entries_[next].out) ++next;
  double previous_t = recorded.t;
  bool all_sent = true;
  // A reply held back may lie in the range of a command matched earlier.
  served_until_ = std::max(served_until_, next);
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
    if (time_scale_ > 0 && entry.t > previous_t) {
      std::this_thread::sleep_for(
          std::chrono::duration<double, std::milli>((entry.t - previous_t) * time_scale_));
      previous_t = entry.t;
    }
    send(entry);
    sent_[i] = true;
    if (is_reply) {
      last_reply_[entries_[command_at->second].msg.value("method", "")] = &entry;
    }
    if (all_sent) first_unsent_ = i + 1;
  }
  if (next == entries_.size()) {
    recorder_.write({{"kind", "replay_end"}});
    if (at_end_ == "close") connection_.shut_down();
    if (at_end_ == "exit") finish(0);
  }
}

void ReplayBrowser::send(const Entry& entry) {
  if (!entry.msg.is_object()) {
    connection_.send_text(entry.text);
    return;
  }
  Json message = entry.msg;
  bool changed = false;
  if (message.contains("id") && message["id"].is_number_integer()) {
    const auto found = ids_.find(message["id"].get<std::int64_t>());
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
  if (changed) {
    connection_.send(message);
  } else {
    connection_.send_text(entry.text);
  }
}

// Past the end of what was recorded for this method: the client polls on (a page whose address
// never changes), so the latest recorded reply of the method is given again; any other command
// gets an empty result.
void ReplayBrowser::answer_unrecorded(const Json& command) {
  recorder_.write({{"kind", "replay_miss"}, {"method", command.value("method", "")}});
  const auto found = last_reply_.find(command.value("method", ""));
  Json reply = found != last_reply_.end() ? found->second->msg : Json{{"result", Json::object()}};
  reply["id"] = command.value("id", std::int64_t{0});
  if (command.contains("sessionId")) {
    reply["sessionId"] = command["sessionId"];
  } else {
    reply.erase("sessionId");
  }
  connection_.send(reply);
}

}  // namespace vorrin::testkit
