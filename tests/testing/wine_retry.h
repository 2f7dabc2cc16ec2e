#pragma once
// Under wine, CreateProcessW now and then fails with ERROR_INTERNAL_ERROR ("Internal error"): wine
// gives that when the new process's Unix side ended before it had told the wineserver that its
// start was complete, which no argument of the caller's causes. A case whose own start of a child
// meets it tries that start once more, and the retry is counted: a line in the file that
// VORRIN_WINE_RETRY_LOG names (scripts/windows-build-and-test.sh prints how many there were) and
// one in the case's own output. Every other failure of a start is the case's failure.

#include <string>
#include <string_view>

namespace vorrin::testkit {

// Whether a start that failed with `error_text` failed in wine itself ("fork/exec PROGRAM: " and
// the system's text for ERROR_INTERNAL_ERROR). False on Linux, where wine starts nothing.
bool failed_in_wine(std::string_view error_text);

// Counts one retry of the start of `program` after `error_text`.
void count_wine_retry(std::string_view program, std::string_view error_text);

}  // namespace vorrin::testkit
