#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 14, ASan and UBSan) through CMakePresets.json's "fuzz", in
# build/fuzz, and runs each for a short, fixed number of inputs, seeded from the recorded sessions
# and the kept reproducers. Prints one line per target; on a finding prints the fuzzer's report,
# keeps the input under build/fuzz/fuzz-smoke/TARGET/ and exits non-zero once all targets have run.
#
# usage: scripts/fuzz-smoke.sh
set -euo pipefail

if [ $# -ne 0 ]; then
  echo "usage: $0" >&2
  exit 2
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
build=$repo/build/fuzz
fixtures="$repo/tests/sessions"
work="$build/fuzz-smoke"

# Inputs per target: about 10 to 15 s each on one free core. The time cap only guards a much
# slower machine; reaching it is no finding.
# target, inputs to run, longest input, further libFuzzer flags. session_fuzz runs the tool's
# diagnostics, one line each on standard error: -close_fd_mask=2 keeps them out of the log
# (libFuzzer's and the sanitizers' reports still reach it). It starts a real page session with its
# threads for each input, about 120 inputs a second, so it runs fewer.
table="navigation_listener_fuzz 50000 96
router_fuzz 20000 2048
session_fuzz 3000 512 -close_fd_mask=2
json_fuzz 75000 1024
path_fuzz 300000 256
quote_fuzz 200000 256"
targets=()
declare -A runs max_len flags
while read -r target count length extra; do
  targets+=("$target")
  runs[$target]=$count
  max_len[$target]=$length
  flags[$target]=$extra
done <<<"$table"

mkdir -p "$build"
if ! cmake --preset fuzz >"$build/fuzz-smoke-cmake.log" 2>&1; then
  cat "$build/fuzz-smoke-cmake.log"
  exit 1
fi
if ! cmake --build --preset fuzz --target "${targets[@]}" >"$build/fuzz-smoke-build.log" 2>&1; then
  cat "$build/fuzz-smoke-build.log"
  exit 1
fi

rm -rf "$work"
mkdir -p "$work"
python3 "$repo/tests/fuzz/make_seeds.py" "$fixtures" "$work/seeds"

# Runs one target; its summary goes to $dir/summary.txt.
run_target() {
  local target=$1 name=${1%_fuzz}
  local dir="$work/$target"
  mkdir -p "$dir/corpus"
  local inputs=("$dir/corpus")
  [ -d "$work/seeds/$name" ] && inputs+=("$work/seeds/$name")
  [ -d "$repo/tests/fuzz/findings/$target" ] && inputs+=("$repo/tests/fuzz/findings/$target")
  # shellcheck disable=SC2086 # the flags are words
  if (cd "$dir" && "$build/tests/fuzz/bin/$target" -runs="${runs[$target]}" \
    -max_len="${max_len[$target]}" -max_total_time=45 -print_final_stats=1 ${flags[$target]} \
    "${inputs[@]}" >"$dir/log.txt" 2>&1); then
    local executed speed
    executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log.txt")
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log.txt")
    echo "fuzz $target: $executed runs, no finding ($speed exec/s)" >"$dir/summary.txt"
  else
    {
      echo "fuzz $target: FINDING (log: $dir/log.txt)"
      grep -v -E '^#[0-9]+|^INFO:|^\s*$' "$dir/log.txt" | head -60
    } >"$dir/summary.txt"
  fi
}

# One target a core at a time; the summaries in the table's order once all have run.
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
  run_target "$target" &
done
wait
status=0
for target in "${targets[@]}"; do
  summary="$work/$target/summary.txt"
  if [ -f "$summary" ]; then
    cat "$summary"
    if grep -q "^fuzz $target: FINDING" "$summary"; then status=1; fi
  else
    echo "fuzz $target: did not run to its end"
    status=1
  fi
done
exit $status
