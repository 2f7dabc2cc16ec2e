#!/usr/bin/env bash
# Refreshes the recorded sessions in this folder: builds the tool if needed, then runs it with its
# protocol log against the real Chromium under Xvfb, once per scenario (all, or those named).
#
# usage: tests/sessions/record.sh [SCENARIO...]
#   BUILD_DIR  a configured build to use (default: CMakePresets.json's "tool", in build/tool, made
#              if needed)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$repo/build/tool}

if [ -z "${DISPLAY:-}" ]; then
  exec "$repo/scripts/with-display.sh" "$0" "$@"
fi

if [ -z "${BUILD_DIR:-}" ]; then
  (cd "$repo" && cmake --preset tool >/dev/null)
fi
cmake --build "$build" --target vorrincode >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# The browser as the tests start it: Chromium needs --no-sandbox as root; the tool adds no switch.
# The pid is the browser's: /usr/bin/chromium and the binary it runs keep it.
cat >"$work/bin/chromium" <<WRAPPER
#!/bin/sh
echo \$\$ > '$work/browser.pid'
exec /usr/bin/chromium --no-sandbox "\$@"
WRAPPER
chmod +x "$work/bin/chromium"

PATH="$work/bin:$PATH" VORRIN_BROWSER_PID_FILE="$work/browser.pid" \
  python3 "$here/record.py" "$build/src/vorrincode" "$here" "$@"
