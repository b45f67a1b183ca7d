#!/usr/bin/env bash
# The program folder scripts/windows lays out, tried under Wine with nothing
# but its own files (no WINEPATH): ornika-track.exe checks one shipment
# through a loopback proxy named in its config.ini and through the same
# proxy as the user's (ornika-proxy-lookup.exe asks WinHTTP), and the window, driven by
# the window driver copied beside it, shows the same check in its table, on
# the folder's own windows platform and style under a private Xvfb. The
# driver's own need, Qt Test, comes from the Qt build, never from the folder.
# Run from scripts/windows (WINEPREFIX):
#   tests/package/windows-folder.sh <folder> <interop-window.exe> <Qt prefix>
set -euo pipefail
folder=$(realpath "$1")
driver=$(realpath "$2")
qt=$(realpath "$3")
: "${WINEPREFIX:?run from scripts/windows, which makes the Wine prefix}"
unset WINEPATH QT_QPA_PLATFORM
export LC_ALL=C.UTF-8
work=$(mktemp -d)
server_pid=""
fail() { echo "FAIL: $*" >&2; exit 1; }
xvfb_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/wine-system-proxy.sh"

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
printf '[Proxy]\r\nEnable=0\r\n' >"$work/program/config.ini"
system_proxy "127.0.0.1:$port"
wine "$work/program/ornika-track.exe" RA3 >"$work/track.out" 2>&1 || { system_proxy; cat "$work/track.out" >&2; fail "ornika-track.exe through the user's proxy"; }
system_proxy
tail -n1 "$work/requests.log" | grep -q '^GET http://www.ornika.ru/tracking.php?id=RA3 ' ||
    { cat "$work/track.out" >&2; fail "ornika-track.exe did not use the user's proxy"; }
echo "ornika-track.exe through the user's proxy: $(tail -n1 "$work/requests.log")"
printf '[Proxy]\r\nEnable=1\r\nHost=127.0.0.1\r\nPort=%s\r\n' "$port" >"$work/program/config.ini"

cp "$driver" "$work/program/"
cp "$qt/bin/Qt6Test.dll" "$work/program/"
# A Wine server that began without a display (ornika-track.exe above) keeps
# a window program from ending: the window gets a server of its own.
wineserver -k 2>/dev/null || true
wineserver -w
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
DISPLAY=":$(head -n1 "$work/display")" timeout 120 \
    wine "$work/program/$(basename "$driver")" RA2 >"$work/window.out" 2>"$work/window.err" || true
# Wine's desktop process holds the display: end it before the display goes.
wineserver -k 2>/dev/null || true
wineserver -w
tr -d '\r' <"$work/window.out" | grep -qx $'Номер\tRA123456789RU' ||
    { cat "$work/window.out" "$work/window.err" >&2; fail "the window from the folder showed no check"; }
[ ! -s "$work/window.err" ] || { cat "$work/window.err" >&2; fail "the window showed an error box"; }
tail -n1 "$work/requests.log" | grep -q '^GET http://www.ornika.ru/tracking.php?id=RA2 ' || fail "the window did not use the proxy"
echo "the window from the folder: $(tail -n1 "$work/requests.log")"
