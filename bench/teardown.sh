#!/bin/sh
# Teardown time of the built tool against the real Chromium under Xvfb: from SIGTERM (the
# interrupt path, as a console close on Windows) to the tool's exit, with the browser terminated
# and its profile removed; also checks that the run left its TMPDIR empty.
#   bench/teardown.sh [N]     N runs (default 10); BUILD_DIR and the display as for tool_bench.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
build=${BUILD_DIR:-$repo/build/suites}
runs=${1:-10}
if [ -z "${DISPLAY:-}" ]; then
  exec "$repo/scripts/with-display.sh" "$0" "$@"
fi
if [ -z "${BUILD_DIR:-}" ] && [ ! -f "$build/CMakeCache.txt" ]; then
  (cd "$repo" && cmake --preset suites >/dev/null)
fi
cmake --build "$build" --target vorrincode >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/out" "$work/home"
# As root Chromium needs --no-sandbox; the tool adds no switch of its own.
printf '#!/bin/sh\nexec /usr/bin/chromium --no-sandbox "$@"\n' >"$work/bin/chromium"
chmod +x "$work/bin/chromium"
for run in $(seq "$runs"); do
  tmp="$work/tmp$run"
  mkdir "$tmp"
  PATH="$work/bin:$PATH" TMPDIR="$tmp" HOME="$work/home" \
    "$build/src/vorrincode" "data:text/html,<p>still</p>" "$work/out" >/dev/null 2>&1 &
  tool=$!
  # The page has loaded and the watcher polls once the endpoint file exists and a moment passed.
  until ls "$tmp"/*/DevToolsActivePort >/dev/null 2>&1; do sleep 0.05; done
  sleep 1.5
  start=$(date +%s%N)
  kill -TERM "$tool"
  wait "$tool" || true
  end=$(date +%s%N)
  left=$(ls -A "$tmp" | wc -l)
  echo "run $run: teardown $(((end - start) / 1000000)) ms, entries left in TMPDIR: $left," \
    "result: $(cat "$work/out/vorrincode.txt")"
done
