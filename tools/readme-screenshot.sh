#!/usr/bin/env bash
# Renders docs/window.png: the window after a check of a sample shipment,
# under a private X server, with the sample service as its proxy.
# WINDOWS=build-windows renders the Windows build under Wine instead (the
# program folder scripts/windows lays out, in its Wine prefix), for
# docs/window-windows.png.
# Needs: xvfb, xdotool, imagemagick (Debian packages).
source "$(dirname "$0")/../scripts/lib.sh"
OUT=${1:-$ROOT/docs/window.png}
ID=${2:-RA123456789RU}

work=$(mktemp -d)
if [ -n "${WINDOWS:-}" ]; then
    cp -r "$WINDOWS/deploy/." "$work/"
    program=(wine "$work/OrnikaTracking.exe")
    export WINEPREFIX=$(realpath "$WINDOWS/wine") WINEDEBUG=-all
else
    folder=$(install_program_folder "$BUILD" "$work/program")
    program=("$folder/OrnikaTracking")
fi
"$BUILD/bin/sample-service" >"$work/service.log" &
service=$!
Xvfb :87 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xserver=$!
trap 'kill $service $xserver ${app:-} 2>/dev/null; [ -z "${WINDOWS:-}" ] || wineserver -k; rm -rf "$work"' EXIT
for _ in $(seq 50); do grep -q '^listening on ' "$work/service.log" && break; sleep 0.1; done
port=$(sed -n 's/^listening on .*://p' "$work/service.log")
printf '[Proxy]\nEnable=1\nHost=127.0.0.1\nPort=%s\n' "$port" >"$(dirname "${program[-1]}")/config.ini"

export DISPLAY=:87 QT_QPA_PLATFORM=xcb
sleep 1
"${program[@]}" &
app=$!
for _ in $(seq 50); do win=$(xdotool search --name "ОРНИКА" 2>/dev/null | head -n 1) && [ -n "$win" ] && break; sleep 0.2; done
sleep 0.5
geometry=$(xdotool getwindowgeometry --shell "$win")
eval "$geometry"
# Into the identifier field, then the button, by their design places.
xdotool mousemove --sync $((X + 200)) $((Y + 80 + 47)) click 1
xdotool type --delay 20 "$ID"
xdotool mousemove --sync $((X + 446)) $((Y + 80 + 47)) click 1
sleep 1.5
import -window "$win" "$OUT"
echo "saved $OUT"
