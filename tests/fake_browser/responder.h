#pragma once
// What answers the client's commands: the scripted browser or the replay of a recorded session.

#include "cdp/json.h"

namespace vorrin::testkit {

class Responder {
 public:
  virtual ~Responder() = default;
  // Called for each incoming message, in arrival order, on one thread. May block (delays); later
  // messages then wait, while the reading thread goes on recording them as they come.
  virtual void handle(const cdp::Json& command) = 0;
};

}  // namespace vorrin::testkit
