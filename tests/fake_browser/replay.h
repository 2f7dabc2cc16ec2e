#pragma once
// Replay of a recorded session over the fake's WebSocket: testing/recorded_session.h says how the
// client's commands are matched and answered; this adds the recording's pace (`time_scale`) and
// what the browser does once the recording is used up (`at_end`).

#include <string>
#include <vector>

#include "cdp/json.h"
#include "recorder.h"
#include "responder.h"
#include "server_connection.h"
#include "testing/recorded_session.h"

namespace vorrin::testkit {

class ReplayBrowser : public Responder {
 public:
  // `options` is the script's "replay" object; `entries` come from RecordedSession::load, which
  // throws on a file it cannot read, so that a bad script fails before the endpoint line.
  ReplayBrowser(const cdp::Json& options, std::vector<RecordedSession::Entry> entries,
                ServerConnection& connection, Recorder& recorder);
  void handle(const cdp::Json& command) override;

 private:
  ServerConnection& connection_;
  Recorder& recorder_;
  RecordedSession session_;
  double time_scale_ = 0;  // 0: as fast as possible
  std::string at_end_;     // "stay", "close" or "exit"
};

}  // namespace vorrin::testkit
