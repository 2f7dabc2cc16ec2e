#!/usr/bin/env bash
# Builds the Windows release in one command: dist/vorrincode-VERSION-windows-x86_64.zip (the
# stripped vorrincode.exe and README.md) and, beside it, its SHA-256 in the format of sha256sum
# (check it with `sha256sum -c dist/vorrincode-VERSION-windows-x86_64.zip.sha256`). VERSION is the
# CMake project's.
#   VORRIN_RELEASE_BUILD  build directory (default: build-windows-release in the repository)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VORRIN_RELEASE_BUILD:-$root/build-windows-release}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVORRIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target release_archive
