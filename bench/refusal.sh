#!/bin/sh
# Time from the start to the result of a run whose browser refuses remote debugging: the real
# Chromium under the managed policy RemoteDebuggingAllowed=false, which only the run sees (a mount
# namespace of its own, with a copy of /etc/chromium that holds the policy bind-mounted over it).
# Needs root, for the namespace.
#   bench/refusal.sh [N]     N runs over the port and N over the pipe (default 3); BUILD_DIR,
#                            TOOL (another build's tool) and the display as in real_browser_env.sh
set -eu
runs=${1:-3}
. "$(dirname "$0")/real_browser_env.sh"
mkdir "$work/etc"
cp -R /etc/chromium/. "$work/etc/"
mkdir -p "$work/etc/policies/managed"
echo '{"RemoteDebuggingAllowed": false}' >"$work/etc/policies/managed/no_debugging.json"
for transport in port pipe; do
  for run in $(seq "$runs"); do
    tmp="$work/tmp-$transport-$run"
    mkdir "$tmp"
    start=$(date +%s%N)
    PATH="$work/bin:$PATH" TMPDIR="$tmp" HOME="$work/home" VORRINCODE_TRANSPORT=$transport \
      unshare --mount --propagation private sh -c 'mount --bind "$0" /etc/chromium && exec "$@"' \
      "$work/etc" "$tool" "data:text/html,<p>never</p>" "$work/out" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    echo "$transport run $run: $(((end - start) / 1000000)) ms," \
      "result's last line: $(tail -n 1 "$work/out/vorrincode.txt")"
  done
done
