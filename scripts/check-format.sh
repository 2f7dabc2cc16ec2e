#!/usr/bin/env bash
# Checks that every C++ file of the repository is formatted as its .clang-format says, with
# clang-format 14 (Debian 12's): prints each deviation and exits non-zero if there is one.
# Formatting the whole tree, which this script never does, is:
#   git ls-files -z '*.cpp' '*.h' '*.inc' | xargs -0 clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
if ! git ls-files -z '*.cpp' '*.h' '*.inc' | xargs -0 clang-format --dry-run -Werror; then
  echo "format check failed: format the files named above with clang-format -i FILE..." >&2
  exit 1
fi
