#!/usr/bin/env bash
# One installation per machine, tried under Wine in the prefix scripts/windows
# made (WINEPREFIX): the NSIS installer and the MSI each find the other's
# installation, refuse, and name it.
#   setup.exe /S, then msiexec /i … /qn -> fails, and nothing changes: one
#   entry among the installed programs, the same files; msiexec /i … /qb ->
#   its message names the folder and the uninstaller;
#   msiexec /i … /qn, then setup.exe /S -> exits with 2, nothing changes,
#   and its standard error names the folder and msiexec /x with the product
#   code; setup.exe started by hand -> a message box says the same.
#   tests/package/windows-one-installation.sh <setup.exe> <package.msi>
# WINDOWS_CC (x86_64-w64-mingw32-gcc-posix) compiles dialog-text.c.
set -euo pipefail
setup=$(realpath "$1")
msi=$(realpath "$2")
: "${WINEPREFIX:?run from scripts/windows, which makes the Wine prefix}"
unset WINEPATH
export LC_ALL=C.UTF-8
folder="$WINEPREFIX/drive_c/Program Files/ОРНИКА Tracking"
work=$(mktemp -d)
xvfb_pid=""

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# Runs a Windows program to its end and the processes it started; its exit code.
run() { local rc=0; wine "$@" || rc=$?; wineserver -w; return $rc; }
# Every entry of ОРНИКА Tracking among the installed programs, as
# "<key> <version>": the NSIS installer's key is OrnikaTracking, the MSI's
# its product code.
entries() {
    rm -f "$work/uninstall.reg"
    wine reg export 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' \
        "$(winepath -w "$work/uninstall.reg")" /y >/dev/null 2>&1 || return 0
    iconv -f UTF-16LE -t UTF-8 "$work/uninstall.reg" | tr -d '\r' | awk '
        /^\[/ { key = $0; sub(/^.*\\/, "", key); sub(/\]$/, "", key); name = ""; version = "" }
        /^"DisplayName"="ОРНИКА Tracking"$/ { name = 1 }
        /^"DisplayVersion"=/ { version = $0; sub(/^"DisplayVersion"="/, "", version); sub(/"$/, "", version) }
        name && version { print key, version; name = "" }' | sort | tr '\n' ' '
}
state() { echo "$(entries)| $(cd "$folder" && find . | sort | tr '\n' ' ')"; }
# What the message box of a Windows program says, started with its user
# interface on a display of its own: dialog-text.exe reads the box as a
# screen reader does (Wine logs no launch condition of a package, and shows
# it only in a box), then the program is ended.
source "$(dirname "$0")/wine-dialog.sh"

[ ! -e "$folder" ] || fail "$folder exists already"

step "setup.exe /S, then msiexec /i $(basename "$msi") /qn"
run "$setup" /S
[ "$(entries)" != "" ] || fail "the NSIS installer made no entry"
echo edited >>"$folder/config.ini"
before=$(state)
rc=0
run msiexec /i "$(winepath -w "$msi")" /qn || rc=$?
[ $rc != 0 ] || fail "msiexec installed over the NSIS installer's installation: $(state)"
[ "$(state)" = "$before" ] || fail "msiexec changed the installation: $(state), was $before"
echo "msiexec refused (exit code $rc); installed: $(entries)"
message=$(dialog_text msiexec /i "$(winepath -w "$msi")" /qb)
echo "its message (msiexec /qb): $message"
grep -qF 'C:\Program Files\ОРНИКА Tracking' <<<"$message" || fail "the message names no folder"
grep -qF 'C:\Program Files\ОРНИКА Tracking\uninstall.exe' <<<"$message" || fail "the message names no uninstaller"
grep -q 'удалите' <<<"$message" || fail "the message is not the Russian one"
[ "$(state)" = "$before" ] || fail "msiexec /qb changed the installation: $(state), was $before"
run "$folder/uninstall.exe" /S
rm -rf "$folder"

step "msiexec /i $(basename "$msi") /qn, then setup.exe /S"
run msiexec /i "$(winepath -w "$msi")" /qn
code=$(entries | awk '{ print $1 }')
[ -n "$code" ] || fail "the MSI made no entry"
before=$(state)
rc=0
run "$setup" /S 2>"$work/setup.err" || rc=$?
message=$(tr -d '\r' <"$work/setup.err")
[ $rc = 2 ] || fail "setup.exe /S over the MSI's installation: exit code $rc, $message"
[ "$(state)" = "$before" ] || fail "setup.exe changed the installation: $(state), was $before"
echo "setup.exe refused (exit code $rc): $message"
grep -qF '«C:\Program Files\ОРНИКА Tracking»' <<<"$message" || fail "the message names no folder"
grep -qF "msiexec /x $code" <<<"$message" || fail "the message does not say how to remove it"
message=$(dialog_text "$setup")
echo "its message (without /S): $message"
grep -qF '«C:\Program Files\ОРНИКА Tracking»' <<<"$message" || fail "the message box names no folder"
[ "$(state)" = "$before" ] || fail "setup.exe changed the installation: $(state), was $before"
run msiexec /x "$(winepath -w "$msi")" /qn
[ -z "$(entries)" ] || fail "still among the installed programs: $(entries)"
rm -rf "$folder"
