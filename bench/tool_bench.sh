#!/bin/sh
# One command per benchmark of the built tool against the real Chromium under Xvfb:
#   bench/tool_bench.sh latency [N]    change-to-file latency (default 20 runs)
#   bench/tool_bench.sh latency-events [N]  the same with VORRINCODE_CALLBACK: events, not readings
#   bench/tool_bench.sh query [N]      cost of one location query (default 200)
#   bench/tool_bench.sh idle [SECONDS] own CPU and peak RSS over a still page (default 60 s)
#   bench/tool_bench.sh compare [N]    the tool beside a puppeteer-core script (default 5 each)
# BUILD_DIR (default: CMakePresets.json's "suites", in build/suites, configured if needed) is where
# the tool and tool_bench are built first; puppeteer-core goes into BUILD_DIR/bench-node, which git
# ignores with the build dir. The display is scripts/with-display.sh's.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
build=${BUILD_DIR:-$repo/build/suites}
mode=${1:-}
[ $# -gt 0 ] && shift

if [ -z "${BUILD_DIR:-}" ] && [ ! -f "$build/CMakeCache.txt" ]; then
  (cd "$repo" && cmake --preset suites >/dev/null)
fi
cmake --build "$build" --target vorrincode tool_bench >/dev/null

if [ "$mode" = compare ]; then
  node_dir=$build/bench-node
  if [ ! -d "$node_dir/node_modules/puppeteer-core" ]; then
    mkdir -p "$node_dir"
    # 24.x is the last line that runs on Debian's Node 20.
    npm install --silent --no-audit --no-fund --prefix "$node_dir" puppeteer-core@24.43.1
  fi
  export NODE_PATH="$node_dir/node_modules"
  set -- "$here/puppeteer_watch.cjs" "$@"
fi

exec "$repo/scripts/with-display.sh" "$build/bench/tool_bench" "$mode" "$@"
