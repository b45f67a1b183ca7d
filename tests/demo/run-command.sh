#!/usr/bin/env bash
# README's "Run it" command, run as a newcomer runs it, from this checkout:
#   tests/demo/run-command.sh            without a display: scripts/run must
#                                        print the sample check's five rows
#   tests/demo/run-command.sh --window   with one: on a private Xvfb with
#                                        openbox, the window scripts/run opens
#                                        gets the identifier typed and a click
#                                        on «Проверить»; its table, read over
#                                        AT-SPI as a screen reader reads it,
#                                        must hold the shipment, and no error
#                                        box may be open
# Either way the program runs from the folder scripts/run lays out, so a file
# the programs load that the layout leaves out fails here.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
ID=RA123456789RU
ROWS=$'Номер\tRA123456789RU\nДата отправки\t01.02.2016 10:00\nОтправитель\tООО «Ромашка»\nПолучатель\tг. Москва, ул. Ленина, д. 1\nСтатус\tДоставлено'
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

if [ "${1:-}" != --window ]; then
    started=$SECONDS
    env -u DISPLAY -u WAYLAND_DISPLAY "$ROOT/scripts/run" "$ID" >"$work/out" 2>&1 || { cat "$work/out" >&2; fail "scripts/run failed"; }
    grep -vxF "No display: showing the check for $ID with ornika-track instead of the window." "$work/out" |
        tail -n 5 >"$work/rows"
    [ "$(cat "$work/rows")" = "$ROWS" ] || { cat "$work/out" >&2; fail "scripts/run did not print the sample check's five rows"; }
    echo "scripts/run printed the check in $((SECONDS - started)) s"
    exit 0
fi

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY
HOME=$work openbox --sm-disable 2>/dev/null &
pids+=($!)

cat >"$work/read.py" <<'PY'
# Prints every table cell's text, then "ALERT: text" for each alert.
import sys, time, pyatspi
def find_app(name):
    for _ in range(100):
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == name:
                return app
        time.sleep(0.3)
    sys.exit("no %s on the accessibility bus" % name)
def walk(node):
    role = node.getRole()
    if role == pyatspi.ROLE_TABLE_CELL:
        print(node.name)
        return
    if role == pyatspi.ROLE_ALERT:
        print("ALERT: " + node.name)
    for child in node:
        if child is not None:
            walk(child)
walk(find_app("OrnikaTracking"))
PY
cat >"$work/drive.sh" <<'SH'
set -u
/usr/libexec/at-spi-bus-launcher --launch-immediately &
bus=$!
sleep 1
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "$ROOT/scripts/run" "$ID" >"$WORK/run.log" 2>&1 &
run=$!
window=$(timeout 300 xdotool search --sync --name "Отслеживание заказов" | head -n1)
if [ -z "$window" ]; then echo "no window" >"$WORK/tree"; kill $run $bus; exit 0; fi
xdotool windowactivate --sync "$window"
eval "$(xdotool getwindowgeometry --shell "$window")"
sleep 0.5
# Into the identifier field, then onto the button, at their design places
# (the button keeps its distance from the right edge).
xdotool mousemove --window "$window" --sync 200 $((80 + 47)) click 1
xdotool type --delay 20 "$ID"
xdotool mousemove --window "$window" --sync $((446 + WIDTH - 634)) $((80 + 47)) click 1
for _ in $(seq 40); do
    /usr/bin/python3 "$WORK/read.py" >"$WORK/tree" 2>&1
    grep -qxF "Номер: $ID" "$WORK/tree" && break
    sleep 0.5
done
sleep 0.5
/usr/bin/python3 "$WORK/read.py" >"$WORK/tree" 2>&1
[ -z "${SHOT:-}" ] || import -window root "$SHOT"
kill $run $bus 2>/dev/null
wait $run 2>/dev/null
exit 0
SH
ROOT=$ROOT ID=$ID WORK=$work SHOT=${SHOT:-} dbus-run-session -- bash "$work/drive.sh" 2>/dev/null
sed 's/^/  /' "$work/tree"
grep -q '^ALERT: ' "$work/tree" && fail "an error box is open: $(sed -n 's/^ALERT: //p' "$work/tree")"
while IFS= read -r row; do
    grep -qxF "${row/$'\t'/: }" "$work/tree" || { sed 's/^/  /' "$work/run.log" >&2; fail "the table does not show «${row/$'\t'/: }»"; }
done <<<"$ROWS"
echo "the window from scripts/run showed the check of $ID"
