// The diagnostic logger of the session fuzzer: what the session writes is dropped, except that a
// thread guard's report of an escaped exception is a finding.

#include <string_view>

#include "browser/session/texts.h"
#include "fuzz/fuzz_check.h"
#include "support/log.h"

namespace vorrin::support {

void log_error(std::string_view text) {
  namespace texts = browser::texts;
  const std::string_view could_not_track =
      texts::kCouldNotTrack.substr(0, texts::kCouldNotTrack.find('{'));
  FUZZ_CHECK(!text.starts_with(could_not_track));
  FUZZ_CHECK(!text.starts_with(texts::kTrackingStopped));
}

}  // namespace vorrin::support
