#!/usr/bin/env bash
# Installs from Debian's packages what building, packaging and running the tool needs (argument
# "tool"), or everything the tests, the benchmarks and the Windows cross build need too (no
# argument).
# Idempotent: packages already present are left as they are.
set -euo pipefail

# file, with build-essential's dpkg-dev: what cpack needs to find the Debian package's library
# dependencies.
packages=(
  build-essential cmake ninja-build pkg-config file
  libboost1.81-dev nlohmann-json3-dev libfmt-dev
  chromium
)
if [ "${1:-}" != tool ]; then
  packages+=(
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    clang-14 libclang-rt-14-dev clang-format
    xvfb xauth xdotool procps python3 nodejs zip lintian
    openbox libx11-dev
    g++-mingw-w64-x86-64-posix wine wine64
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
