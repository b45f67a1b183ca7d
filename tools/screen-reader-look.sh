#!/usr/bin/env bash
# Reads the window the way a screen reader does, over AT-SPI, on a private
# X server (Xvfb, openbox) and session bus: the tree before a check, after a
# check against the sample service, and while a check hangs (then Esc).
# Not a test: it prints what it read, for a person to look at.
#   tools/screen-reader-look.sh [build folder]
source "$(dirname "$0")/../scripts/lib.sh"
ensure_packages "${BUILD_PACKAGES[@]}" xvfb openbox xdotool at-spi2-core python3-pyatspi dbus-daemon
BUILD=${1:-$BUILD}
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT
program=$(install_program_folder "$BUILD" "$work/program")

cat >"$work/read.py" <<'PY'
import sys, time, pyatspi
def find_app(name):
    for _ in range(60):
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == name:
                return app
        time.sleep(0.3)
    sys.exit("no %s on the accessibility bus" % name)
def walk(node, depth=0):
    states = node.getState()
    marks = [m for m, s in (("disabled", not states.contains(pyatspi.STATE_ENABLED)),
                            ("focused", states.contains(pyatspi.STATE_FOCUSED))) if s]
    print("%s%s «%s»%s%s" % ("  " * depth, node.getRoleName(), node.name,
          " — " + node.description if node.description else "", " [%s]" % ", ".join(marks) if marks else ""))
    if node.getRoleName() != "table cell":
        for child in node:
            if child is not None:
                walk(child, depth + 1)
walk(find_app("OrnikaTracking"))
PY
# Accepts connections and never answers: a check that hangs.
cat >"$work/hang.py" <<'PY'
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(5)
print(s.getsockname()[1], flush=True)
held = []
while True:
    held.append(s.accept()[0])
PY

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
HOME=$work openbox --sm-disable 2>/dev/null &
pids+=($!)
"$BUILD/bin/sample-service" >"$work/service.log" &
pids+=($!)
coproc HANG { exec /usr/bin/python3 "$work/hang.py"; }
pids+=($HANG_PID)
read -r hang_port <&"${HANG[0]}"
for _ in $(seq 50); do grep -q '^listening on ' "$work/service.log" && break; sleep 0.1; done
service_port=$(sed -n 's/^listening on .*://p' "$work/service.log")

look() { # <proxy port> <what to do>
    printf '[Proxy]\nEnable=1\nHost=127.0.0.1\nPort=%s\n' "$1" >"$program/config.ini"
    WORK=$work PROGRAM=$program ACTIONS=$2 dbus-run-session -- bash -c '
        /usr/libexec/at-spi-bus-launcher --launch-immediately &
        bus=$!
        sleep 1
        QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "$PROGRAM/OrnikaTracking" 2>/dev/null &
        app=$!
        window=$(xdotool search --sync --name "Отслеживание заказов" | head -n1)
        xdotool windowactivate --sync "$window"
        sleep 1
        eval "$ACTIONS"
        kill $app $bus' 2>/dev/null
}
read_tree='/usr/bin/python3 "$WORK/read.py"'
look "$service_port" "echo '== before a check'; $read_tree
    xdotool type --delay 20 RA123456789RU; xdotool key Tab Tab Return; sleep 2
    echo '== after checking RA123456789RU (Tab, Tab, Return)'; $read_tree"
look "$hang_port" "xdotool type --delay 20 RA1; xdotool key Tab Tab Return; sleep 1
    echo '== while a check hangs'; $read_tree
    xdotool key Escape; sleep 1
    echo '== after Esc'; $read_tree"
