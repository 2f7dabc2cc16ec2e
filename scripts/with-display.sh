#!/usr/bin/env bash
# Runs a command with a virtual display of its own (Xvfb on the first free display number), for
# the suites and recordings that start a browser with a visible window.
#
# An X server resets itself whenever its last client disconnects, and a client that connects
# during the reset is refused: a browser started then fails with "Missing X server or $DISPLAY".
# Runs that start and end browsers one after another hit that window under load (measured: 138 of
# 2000 back-to-back connections refused on a busy machine, none with -noreset), so the server
# here never resets.
#
# usage: scripts/with-display.sh COMMAND [ARG...]
set -euo pipefail
exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$@"
