#pragma once
// A browser in memory behind the transport interface, for driving the real page session without
// a process or a socket. Each command the session sends is recorded and answered at once by the
// rule for its method, or by default as a browser with one blank page tab answers the takeover.
// What the peer says, and a write failure, go through a queue to a reading thread of the
// transport's own, which hands them to the session in order: every handler runs there, as the
// real transports promise.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cdp/json.h"
#include "cdp/transport.h"
#include "support/queue.h"

namespace vorrin::testkit {

inline constexpr const char* kScriptedTarget = "T1";
inline constexpr const char* kScriptedSession = "S1";

class ScriptedTransport : public cdp::Transport {
 public:
  // What the peer does with a command, in place of the default answer; it may say nothing.
  using Rule = std::function<void(const cdp::Json& command, ScriptedTransport& peer)>;

  // The page tab the peer announces and the session it attaches it under.
  explicit ScriptedTransport(std::string target_id = kScriptedTarget,
                             std::string session_id = kScriptedSession)
      : target_id_(std::move(target_id)), session_id_(std::move(session_id)) {}
  ~ScriptedTransport() override;

  // From now on commands with `method` are answered by `rule`.
  void on(const std::string& method, Rule rule);
  // From now on commands without a rule of their own are answered by `rule`, in place of the
  // default answer.
  void otherwise(Rule rule);
  // What a browser with one blank page tab answers.
  void answer_by_default(const cdp::Json& command);

  // What the peer says, in order: a reply (with the command's session), an error reply, an
  // event (with `session`, none for the browser level), or any text at all.
  void reply(const cdp::Json& command, cdp::Json result);
  void reply_error(const cdp::Json& command, int code, const std::string& message);
  void event(const std::string& method, cdp::Json params, const std::string& session = "");
  void say(std::string text);
  // The channel breaks after what was said before.
  void lose();
  // The next send() fails with `text` instead of being answered.
  void fail_next_write(std::string text);

  // Every command the session sent, in order.
  std::vector<cdp::Json> sent();
  // Whether a message was refused (one the session cannot decode, or one past the transports'
  // size bound), which ended the reading.
  bool refused() const { return refused_; }
  // Commands that are not answered yet because their rule held them (see hold()).
  std::vector<cdp::Json> held();
  // A rule that keeps the command unanswered, for a test to answer later.
  static Rule hold();

  void start(cdp::TransportHandlers handlers) override;
  void send(std::string text) override;
  void close() override;

 private:
  void read_loop();

  const std::string target_id_;
  const std::string session_id_;
  std::atomic<bool> refused_{false};
  std::mutex mu_;
  std::map<std::string, Rule> rules_;
  Rule otherwise_;
  std::vector<cdp::Json> sent_;
  std::vector<cdp::Json> held_;
  std::string write_failure_;
  cdp::TransportHandlers handlers_;
  // What the reading thread hands on, in order.
  struct Incoming {
    enum class Kind { kMessage, kLost, kWriteError } kind;
    std::string text;
  };
  support::Queue<Incoming> incoming_;
  std::jthread reader_;
};

}  // namespace vorrin::testkit
