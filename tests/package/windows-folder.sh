#!/usr/bin/env bash
# The program folder scripts/windows lays out, tried under Wine with nothing
# but its own files (no WINEPATH): ornika-track.exe checks one shipment
# through a loopback proxy named in its config.ini, and the window, driven by
# the window driver copied beside it (offscreen, whose plugin comes from Qt),
# shows the same check in its table. Run from scripts/windows (WINEPREFIX):
#   tests/package/windows-folder.sh <folder> <interop-window.exe> <qoffscreen.dll>
set -euo pipefail
folder=$(realpath "$1")
driver=$(realpath "$2")
offscreen=$(realpath "$3")
: "${WINEPREFIX:?run from scripts/windows, which makes the Wine prefix}"
unset WINEPATH
export LC_ALL=C.UTF-8
work=$(mktemp -d)
server_pid=""
fail() { echo "FAIL: $*" >&2; exit 1; }
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

coproc SERVER { exec python3 "$(dirname "$0")/loopback-service.py" "$work/requests.log"; }
server_pid=$SERVER_PID
read -r port <&"${SERVER[0]}"
[ -n "$port" ] || fail "the loopback server did not start"

# A copy, so that the driver and the test platform never reach the folder.
cp -r "$folder" "$work/program"
printf '[Proxy]\r\nEnable=1\r\nHost=127.0.0.1\r\nPort=%s\r\n' "$port" >"$work/program/config.ini"

wine "$work/program/ornika-track.exe" RA1 >"$work/track.out" 2>&1 || { cat "$work/track.out" >&2; fail "ornika-track.exe from the folder"; }
tr -d '\r' <"$work/track.out" | grep -qx $'Номер\tRA123456789RU' || { cat "$work/track.out" >&2; fail "ornika-track.exe printed no check"; }
tail -n1 "$work/requests.log" | grep -q '^GET http://www.ornika.ru/tracking.php?id=RA1 ' || fail "ornika-track.exe did not use the proxy"
echo "ornika-track.exe from the folder: $(tail -n1 "$work/requests.log")"

cp "$driver" "$work/program/"
cp "$offscreen" "$work/program/platforms/"
WINEQT_QPA_PLATFORM=offscreen WINEQT_QPA_FONTDIR='Z:\usr\share\wine\fonts' \
    wine "$work/program/$(basename "$driver")" RA2 >"$work/window.out" 2>"$work/window.err" || true
tr -d '\r' <"$work/window.out" | grep -qx $'Номер\tRA123456789RU' ||
    { cat "$work/window.out" "$work/window.err" >&2; fail "the window from the folder showed no check"; }
[ ! -s "$work/window.err" ] || { cat "$work/window.err" >&2; fail "the window showed an error box"; }
tail -n1 "$work/requests.log" | grep -q '^GET http://www.ornika.ru/tracking.php?id=RA2 ' || fail "the window did not use the proxy"
echo "the window from the folder: $(tail -n1 "$work/requests.log")"
wineserver -w
