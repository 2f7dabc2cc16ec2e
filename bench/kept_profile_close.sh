#!/bin/sh
# Close time of the built tool against the real Chromium under Xvfb with a kept profile
# (VORRINCODE_PROFILE): from the success line (the outcome is written, the teardown begins) to
# the tool's exit, the browser asked to close over the protocol and gone. With "temporary" the
# same for the plain run, whose browser is terminated at once and its profile removed. Each run
# also reports what it left in TMPDIR besides the kept profile.
#   bench/kept_profile_close.sh [N] [kept|temporary]   N runs (default 10); BUILD_DIR as for
#                                                      tool_bench.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-$here/../build/suites}
runs=${1:-10}
mode=${2:-kept}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
ninja -C "$build" vorrincode >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/out" "$work/home" "$work/tmp"
# As root Chromium needs --no-sandbox; the tool adds no switch of its own.
printf '#!/bin/sh\nexec /usr/bin/chromium --no-sandbox "$@"\n' >"$work/bin/chromium"
chmod +x "$work/bin/chromium"
[ "$mode" = kept ] && profile="$work/tmp/kept" || profile=
for run in $(seq "$runs"); do
  # The first page is the callback already: the run ends as soon as it has loaded.
  PATH="$work/bin:$PATH" TMPDIR="$work/tmp" HOME="$work/home" VORRINCODE_PROFILE="$profile" \
    VORRINCODE_CALLBACK="data:" \
    "$build/src/vorrincode" "data:text/html,<p>signed in</p>" "$work/out" 2>/dev/null |
    { read -r _line; date +%s%N >"$work/start"; cat >/dev/null; }
  end=$(date +%s%N)
  left=$(ls -A "$work/tmp" | grep -vx kept | wc -l)
  echo "run $run: close $(((end - $(cat "$work/start")) / 1000000)) ms," \
    "entries left in TMPDIR: $left, result: $(cat "$work/out/vorrincode.txt")"
done
