#!/usr/bin/env bash
# Runs a GNUstep test program in a session of its own:
#   session.sh [--no-display] PROGRAM ARGS...
# a private home and GNUstep temporary folder (defaults, the name server of
# the distributed notification centre), its own gdnc started here and ended
# by its process id, and GNUstep drawing the window decorations itself (an
# Xvfb screen has no window manager). --no-display runs it with DISPLAY
# unset. The exit status is the program's.
set -uo pipefail

no_display=0
if [ "${1:-}" = "--no-display" ]; then
  no_display=1
  shift
fi
program=$1
shift

session=$(mktemp -d "${TMPDIR:-/tmp}/ovgui-XXXXXX") || exit 1
gdnc_pid=""
finish() {
  if [ -n "$gdnc_pid" ]; then
    kill "$gdnc_pid" 2>/dev/null
    wait "$gdnc_pid" 2>/dev/null
  fi
  rm -rf "$session"
}
trap finish EXIT

# GNUstep reads its temporary folder from TEMP, and finds gdnc through a
# name file there.
export HOME=$session TEMP=$session GNUSTEP_USER_ROOT=$session/GNUstep
gdnc --no-fork </dev/null >"$session/gdnc.log" 2>&1 &
gdnc_pid=$!
registered=$session/NSMessagePort/names/R0ROQ1NlcnZlcg==  # "GDNCServer", Base64
for _ in $(seq 100); do
  [ -e "$registered" ] && break
  kill -0 "$gdnc_pid" 2>/dev/null || break
  sleep 0.05
done
if [ ! -e "$registered" ]; then
  echo "session.sh: gdnc did not start:" >&2
  cat "$session/gdnc.log" >&2
  exit 1
fi

if [ "$no_display" = 1 ]; then
  unset DISPLAY
fi
"$program" -GSX11HandlesWindowDecorations NO -GSSuppressAppIcon YES "$@"
