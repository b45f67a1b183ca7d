#!/bin/sh
# Runs a window test on its own X server (Xvfb, no TCP) with openbox as the
# window manager, the way a desktop user meets the window: a real frame, a
# window manager that places and resizes it, and input from xdotool.
#   under-openbox.sh <test program> [arguments]
set -eu
work=$(mktemp -d)
xvfb_pid=""
openbox_pid=""
cleanup() {
    [ -n "$openbox_pid" ] && kill "$openbox_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# -displayfd picks a free display and reports it once the server is ready.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
i=0
while [ ! -s "$work/display" ]; do
    i=$((i + 1))
    [ $i -le 100 ] || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
    sleep 0.1
done
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY
# openbox runs its start-up command once it manages the screen.
HOME="$work" openbox --sm-disable --startup "touch $work/managing" >"$work/openbox.log" 2>&1 &
openbox_pid=$!
i=0
while [ ! -e "$work/managing" ]; do
    i=$((i + 1))
    [ $i -le 100 ] || { cat "$work/openbox.log" >&2; echo "openbox did not start" >&2; exit 1; }
    sleep 0.1
done
QT_QPA_PLATFORM=xcb
# No session bus here. Without an address libdbus tries to autolaunch one
# through the X server, which is slow and leaks in libdbus under ASan.
DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"
export QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS
# Fail, not hang, if the server or the window manager died under the test.
set +e
"$@"
status=$?
kill -0 "$openbox_pid" 2>/dev/null || { cat "$work/openbox.log" >&2; echo "openbox died" >&2; status=1; }
exit $status
