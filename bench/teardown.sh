#!/bin/sh
# Teardown time of the built tool against the real Chromium under Xvfb: from SIGTERM (the
# interrupt path, as a console close on Windows) to the tool's exit, with the browser terminated
# and its profile removed; also checks that the run left its TMPDIR empty.
#   bench/teardown.sh [N]     N runs (default 10); BUILD_DIR, TOOL and the display as in
#                             real_browser_env.sh
set -eu
runs=${1:-10}
. "$(dirname "$0")/real_browser_env.sh"
for run in $(seq "$runs"); do
  tmp="$work/tmp$run"
  mkdir "$tmp"
  PATH="$work/bin:$PATH" TMPDIR="$tmp" HOME="$work/home" \
    "$tool" "data:text/html,<p>still</p>" "$work/out" >/dev/null 2>&1 &
  tool_pid=$!
  # The page has loaded and the watcher polls once the endpoint file exists and a moment passed.
  until ls "$tmp"/*/DevToolsActivePort >/dev/null 2>&1; do sleep 0.05; done
  sleep 1.5
  start=$(date +%s%N)
  kill -TERM "$tool_pid"
  wait "$tool_pid" || true
  end=$(date +%s%N)
  left=$(ls -A "$tmp" | wc -l)
  echo "run $run: teardown $(((end - start) / 1000000)) ms, entries left in TMPDIR: $left," \
    "result: $(cat "$work/out/vorrincode.txt")"
done
