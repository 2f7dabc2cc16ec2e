#include <unistd.h>

#include <csignal>

#include "system.h"

namespace vorrin::testkit {

long current_pid() { return static_cast<long>(::getpid()); }

void prepare_stdio() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace vorrin::testkit
