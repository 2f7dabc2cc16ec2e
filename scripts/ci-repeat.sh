#!/usr/bin/env bash
# Runs CI (.ci/run) N times, each from a fresh clone of this repository's HEAD in a folder of its
# own, and prints for each run its phases' times, its end and every case that failed, so that a
# flaky case shows as what it is. Each run can be pinned to cores of its own: with several core
# lists the runs go that many at a time, one per list, side by side (an 8-core machine gives four
# 2-core machines: --cores 0,1 --cores 2,3 --cores 4,5 --cores 6,7).
#
# usage: scripts/ci-repeat.sh [--cores LIST]... [--keep] N
#   --cores LIST  taskset's core list for a run (repeatable); without it runs go one at a time,
#                 on every core
#   --keep        keep each run's clone (its build trees) besides its log
# Logs: ci-repeat/RUN.log under the work folder it prints; the clones are removed unless --keep.
# Exits non-zero when any run failed.
set -euo pipefail

cores=()
keep=
while [ $# -gt 0 ]; do
  case $1 in
    --cores)
      cores+=("$2")
      shift 2
      ;;
    --keep)
      keep=1
      shift
      ;;
    *) break ;;
  esac
done
if [ $# -ne 1 ] || ! [[ $1 =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [--cores LIST]... [--keep] N" >&2
  exit 2
fi
runs=$1
[ ${#cores[@]} -gt 0 ] || cores=("")

repo=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$repo" rev-parse HEAD)
work=$(mktemp -d "${TMPDIR:-/tmp}/ci-repeat.XXXXXX")
echo "== $runs run(s) of .ci/run on $(git -C "$repo" log -1 --format='%h %s' | cut -c1-72)"
echo "== work folder: $work"

# One run: a fresh clone, CI as CI starts it (no standard input, CI=true), on `cores` if given.
one_run() {
  local run=$1 cpus=$2
  local clone=$work/run$run log=$work/run$run.log
  git clone -q --no-local "$repo" "$clone"
  git -C "$clone" checkout -q "$commit"
  local pin=()
  [ -z "$cpus" ] || pin=(taskset -c "$cpus")
  local started=$SECONDS status=0
  (cd "$clone" && CI=true "${pin[@]}" bash .ci/run </dev/null >"$log" 2>&1) || status=$?
  echo "$status $((SECONDS - started))" >"$work/run$run.end"
  [ -n "$keep" ] || rm -rf "$clone"
}

# What one run's log says: the phase lines, the failed cases, the end.
report() {
  local run=$1 cpus=$2
  local log=$work/run$run.log status seconds
  read -r status seconds <"$work/run$run.end"
  echo
  echo "== run $run${cpus:+ (cores $cpus)}: $([ "$status" = 0 ] && echo passed || echo "FAILED, status $status") in $seconds s; log $log"
  grep -E '^== \[' "$log" | sed 's/^/   /' || true
  # CTest's list of failed cases, and the failures a suite in one process reports.
  sed -n '/The following tests FAILED:/,/^Errors while running/p' "$log" | grep -E '^\s+[0-9]+ - ' |
    sed 's/^\s*/   failed: /' || true
  grep -E '^\[  FAILED  \] [^ ]+\.[^ ]+(,| \()' "$log" | sed 's/^/   failed: /' | sort -u || true
  grep -E ' failed with status |^fuzz .*FINDING|did not run to its end' "$log" | sed 's/^/   /' || true
  [ "$status" = 0 ] || tail -n 5 "$log" | cut -c1-200 | sed 's/^/   last: /'
}

next=1
failed=0
while [ $next -le "$runs" ]; do
  batch=()
  for cpus in "${cores[@]}"; do
    [ $next -le "$runs" ] || break
    one_run "$next" "$cpus" &
    batch+=("$next:$cpus")
    next=$((next + 1))
  done
  wait
  for entry in "${batch[@]}"; do
    report "${entry%%:*}" "${entry#*:}"
    read -r status _ <"$work/run${entry%%:*}.end"
    [ "$status" = 0 ] || failed=$((failed + 1))
  done
done
echo
echo "== $((runs - failed)) of $runs run(s) passed"
[ "$failed" = 0 ]
