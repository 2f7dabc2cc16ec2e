/*
 * Feeds each client command to the recorded session and sends back the messages it yields, paced
 * by the scale, then acts on the recording's end.
 */
#include "replay.h"

#include <chrono>
#include <thread>

#include "system.h"

namespace vorrin::testkit {

using cdp::Json;

ReplayBrowser::ReplayBrowser(const Json& options, std::vector<RecordedSession::Entry> entries,
                             ServerConnection& connection, Recorder& recorder)
    : connection_(connection),
      recorder_(recorder),
      session_(std::move(entries)),
      time_scale_(options.value("time_scale", 0.0)),
      at_end_(options.value("at_end", "stay")) {}

void ReplayBrowser::handle(const Json& command) {
  const auto answer = session_.answer(command);
  if (!answer.recorded) {
    recorder_.write({{"kind", "replay_miss"}, {"method", command.value("method", "")}});
  }
  double previous_t = answer.t;
  for (const auto& message : answer.messages) {
    // Only forward steps in time wait. With answer.t 100, a scale of 0.5 and messages at 130, 120
    // and 150, the waits are 15, 0 and 10 ms.
    if (time_scale_ > 0 && message.t > previous_t) {
      std::this_thread::sleep_for(
          std::chrono::duration<double, std::milli>((message.t - previous_t) * time_scale_));
      previous_t = message.t;
    }
    connection_.send_text(message.text);
  }
  if (answer.at_end) {
    recorder_.write({{"kind", "replay_end"}});
    if (at_end_ == "close") connection_.shut_down();
    if (at_end_ == "exit") finish(0);
  }
}

}  // namespace vorrin::testkit
