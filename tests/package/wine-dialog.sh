# What the message box of a Windows program says, for the installer trials
# under Wine. Sourced after the trial has defined fail and made $work; the
# trial's cleanup kills $xvfb_pid. WINDOWS_CC compiles dialog-text.c (for
# the 64-bit Wine: x86_64-w64-mingw32-gcc-posix when not given).
#   dialog_text <program> [arguments…]: starts the program with its user
#   interface on an Xvfb of its own, prints the box's lines that name
#   ОРНИКА (dialog-text.exe reads the box as a screen reader does), then
#   ends the program.
"${WINDOWS_CC:-x86_64-w64-mingw32-gcc-posix}" -O2 -Wall -Wextra -Werror -o "$work/dialog-text.exe" \
    "$(dirname "${BASH_SOURCE[0]}")/dialog-text.c"
xvfb_pid=""
# One try: the box's lines that name ОРНИКА, or none.
dialog_text_once() {
    wineserver -k 2>/dev/null || true
    wineserver -w
    # Xvfb writes its display's number here once it is ready: a number left
    # by an earlier try would name a server that is gone.
    rm -f "$work/display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
    xvfb_pid=$!
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    [ -s "$work/display" ] || fail "Xvfb did not start"
    local display=":$(head -n1 "$work/display")" pid
    DISPLAY=$display wine "$@" >/dev/null 2>&1 &
    pid=$!
    : >"$work/dialog.txt"
    for _ in $(seq 60); do
        sleep 0.5
        DISPLAY=$display wine "$work/dialog-text.exe" >"$work/dialog.txt" 2>/dev/null || true
        grep -q 'ОРНИКА' "$work/dialog.txt" && break
    done
    wineserver -k 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    wineserver -w
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
    tr -d '\r' <"$work/dialog.txt" | grep 'ОРНИКА' || true
}
# A box not read in its 30 s is looked for once more, and the log says so;
# then the trial fails with what was read.
dialog_text() {
    local text
    text=$(dialog_text_once "$@")
    if [ -z "$text" ]; then
        echo "dialog_text: no box naming ОРНИКА from $* within 30 s (read: $(tr -d '\r' <"$work/dialog.txt" | head -c 300)); trying once more" >&2
        text=$(dialog_text_once "$@")
    fi
    [ -n "$text" ] || fail "no box naming ОРНИКА from $* (read: $(tr -d '\r' <"$work/dialog.txt" | head -c 300))"
    echo "$text"
}
