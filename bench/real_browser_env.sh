# Sourced by the benchmarks of the built tool against the real Chromium (teardown.sh,
# refusal.sh), after `set -eu` and with the script's own arguments: runs the script again under
# scripts/with-display.sh when there is no display, builds the tool (BUILD_DIR, default
# CMakePresets.json's "suites" in build/suites, configured if needed) unless TOOL names one, and
# makes a work directory, removed at the exit, with a `chromium` that adds --no-sandbox in
# "$work/bin" and the empty folders out/ and home/.
# Sets: repo, build, tool, work.
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$repo/build/suites}
if [ -z "${DISPLAY:-}" ]; then
  exec "$repo/scripts/with-display.sh" "$0" "$@"
fi
if [ -z "${TOOL:-}" ]; then
  if [ -z "${BUILD_DIR:-}" ] && [ ! -f "$build/CMakeCache.txt" ]; then
    (cd "$repo" && cmake --preset suites >/dev/null)
  fi
  cmake --build "$build" --target vorrincode >/dev/null
fi
tool=${TOOL:-$build/src/vorrincode}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/out" "$work/home"
# As root Chromium needs --no-sandbox; the tool adds no switch of its own.
printf '#!/bin/sh\nexec /usr/bin/chromium --no-sandbox "$@"\n' >"$work/bin/chromium"
chmod +x "$work/bin/chromium"
