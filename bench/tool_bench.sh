#!/bin/sh
# One command per benchmark of the built tool against the real Chromium under Xvfb:
#   bench/tool_bench.sh latency [N]    change-to-file latency (default 20 runs)
#   bench/tool_bench.sh query [N]      cost of one location query (default 200)
#   bench/tool_bench.sh idle [SECONDS] own CPU and peak RSS over a still page (default 60 s)
#   bench/tool_bench.sh compare [N]    the tool beside a puppeteer-core script (default 5 each)
# BUILD_DIR (default: build/suites, CMakePresets.json's "suites") is where the tool and tool_bench are built first;
# puppeteer-core goes into BUILD_DIR/bench-node, which git ignores with the build dir.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-$here/../build/suites}
mode=${1:-}
[ $# -gt 0 ] && shift

ninja -C "$build" vorrincode tool_bench >/dev/null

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

exec xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bench/tool_bench" "$mode" "$@"
