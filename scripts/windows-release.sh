#!/usr/bin/env bash
# Builds the Windows release in one command: dist/vorrincode-VERSION-windows-x86_64.zip (the
# stripped vorrincode.exe and README.md) and, beside it, its SHA-256 in the format of sha256sum
# (check it in dist/: `cd dist && sha256sum -c vorrincode-*-windows-x86_64.zip.sha256`). VERSION is
# the CMake project's. The build is CMakePresets.json's "windows", in build/windows. The same .exe
# and README give the same archive (cmake/release_archive.cmake says how); SOURCE_DATE_EPOCH, if
# set, is the entries' time, else the last commit's.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cmake --preset windows >/dev/null
cmake --build --preset windows-release
