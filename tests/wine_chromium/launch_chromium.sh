#!/bin/bash
# The Unix half of the chrome.exe stand-in (chrome_standin.cpp), which wine starts as
#   launch_chromium.sh CHANNEL MARK ARG...
# CHANNEL: the channel directory as a Unix path; MARK: the stand-in's profile argument in its
# Windows form, without the switch; ARG: Chromium's arguments, the profile as a Unix path.
# Starts the system's Chromium (with --no-sandbox as root, which it needs then) in a process group
# of its own, ends that group by the browser's pid as soon as the stand-in is gone, and reports
# in CHANNEL: "pid" once it runs, "exited" with its status once it and its group are gone.
set -u
channel=$1
mark=--user-data-dir=$2
shift 2
# Nothing of the stand-in's handles is kept: the tool's output pipe must end with the stand-in.
exec </dev/null >>"$channel/launcher.log" 2>&1

# A process that has exited, a zombie not yet reaped included, is gone.
alive() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# Wine runs the stand-in's Unix process with its Windows command line as argv. The pattern comes
# from a file: as an argument it would match grep itself.
printf '%s\n' "$mark" >"$channel/mark"
standin=$(grep -lzxF -f "$channel/mark" /proc/[0-9]*/cmdline 2>/dev/null | head -n 1 | cut -d / -f 3)
if [ -z "$standin" ]; then
  echo "no process with $mark"
  echo 125 >"$channel/exited"
  exit 1
fi

sandbox=()
[ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)
# With job control the browser leads a process group of its own, its helpers in it.
set -m
/usr/bin/chromium "${sandbox[@]}" "$@" >"$channel/output" 2>&1 &
browser=$!
set +m
echo "$browser" >"$channel/pid.tmp" && mv "$channel/pid.tmp" "$channel/pid"

# The tool terminates the stand-in, which cannot act on it: the browser goes with it here.
(
  while alive "$standin" && alive "$browser"; do sleep 0.05; done
  kill -KILL -- "-$browser" 2>/dev/null
) &
watcher=$!

wait "$browser"
status=$?
kill -KILL -- "-$browser" 2>/dev/null
kill "$watcher" 2>/dev/null
wait "$watcher" 2>/dev/null

# The Linux Chromium's singleton links in the profile, and the folder in /tmp their targets sit
# in, are host entries a Windows Chrome never makes. Wine's file API cannot remove them (a
# dangling link is invisible to it, and deleting a link deletes what it points to), so they go
# here, as the Linux build of the tool removes them itself.
for arg in "$@"; do
  case $arg in --user-data-dir=*) profile=${arg#--user-data-dir=} ;; esac
done
if [ -n "${profile:-}" ]; then
  socket=$(readlink "$profile/SingletonSocket" 2>/dev/null)
  rm -f "$profile/SingletonLock" "$profile/SingletonCookie" "$profile/SingletonSocket"
  case $socket in
    /*/org.chromium.Chromium.*/SingletonSocket)
      rm -f "${socket%/*}/SingletonSocket" "${socket%/*}/SingletonCookie"
      rmdir "${socket%/*}" 2>/dev/null
      ;;
  esac
fi
echo "$status" >"$channel/exited"
