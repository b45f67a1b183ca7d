#!/usr/bin/env bash
# Runs a test program through the Wine emulator with a display of its own.
# Without a display Wine makes a console that takes no output (WriteConsoleW
# fails), and a Wine server begun without one gives none to later programs,
# so the server is ended before and after; the test runs alone (RUN_SERIAL).
#   with-console.sh <emulator> <program> [arguments]
set -euo pipefail
emulator=$1
shift
eval "$(grep '^export WINEPREFIX=' "$emulator")"
work=$(mktemp -d)
xvfb_pid=""
cleanup() {
    wineserver -k 2>/dev/null || true
    wineserver -w || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
wineserver -k 2>/dev/null || true
wineserver -w
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "with-console.sh: Xvfb did not start" >&2; exit 1; }
status=0
DISPLAY=":$(head -n1 "$work/display")" "$emulator" "$@" || status=$?
exit "$status"
