#include "replay.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "system.h"

namespace vorrin::testing {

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
      at_end_(options.value("at_end", "stay")) {}

void ReplayBrowser::handle(const Json& command) {
  const std::string method = command.value("method", "");
  std::size_t match = cursor_;
  while (match < entries_.size() &&
         !(entries_[match].out && entries_[match].msg.value("method", "") == method)) {
    ++match;
  }
  if (match == entries_.size()) {
    answer_unrecorded(command);
    return;
  }

  const Entry& recorded = entries_[match];
  const std::int64_t recorded_id = recorded.msg.value("id", std::int64_t{0});
  ids_[recorded_id] = command.value("id", std::int64_t{0});
  const std::string recorded_session = recorded.msg.value("sessionId", "");
  const std::string session = command.value("sessionId", "");
  if (!recorded_session.empty() && !session.empty() && recorded_session != session) {
    sessions_[recorded_session] = session;
  }

  double previous_t = recorded.t;
  std::size_t next = match + 1;
  for (; next < entries_.size() && !entries_[next].out; ++next) {
    const Entry& entry = entries_[next];
    if (time_scale_ > 0) {
      std::this_thread::sleep_for(
          std::chrono::duration<double, std::milli>((entry.t - previous_t) * time_scale_));
      previous_t = entry.t;
    }
    send(entry);
    if (entry.msg.is_object() && entry.msg.value("id", std::int64_t{0}) == recorded_id) {
      last_reply_[method] = &entry;
    }
  }
  cursor_ = next;
  if (cursor_ == entries_.size()) {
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

}  // namespace vorrin::testing
