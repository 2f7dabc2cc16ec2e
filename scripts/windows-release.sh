#!/usr/bin/env bash
# Builds the Windows release in one command: dist/vorrincode-VERSION-windows-x86_64.zip (the
# stripped vorrincode.exe and README.md) and, beside it, its SHA-256 in the format of sha256sum
# (check it with `sha256sum -c dist/vorrincode-VERSION-windows-x86_64.zip.sha256`). VERSION is the
# CMake project's. The build is CMakePresets.json's "windows", in build/windows.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cmake --preset windows >/dev/null
cmake --build --preset windows-release
