#!/usr/bin/env bash
# The x86 MSI under Wine's 64-bit msiexec, in a 64-bit prefix (WINEPREFIX,
# made by scripts/windows), and with the x64 installers on the same machine:
# one installation per machine across the architectures. Debian's 64-bit Wine
# runs no 32-bit program, so neither the x86 programs nor the x86 NSIS
# installer are run here; the MSI is Windows Installer's to carry out.
#   x86 msiexec /i … /qn -> the program folder in C:\Program Files (x86) with
#   config.ini, nothing in C:\Program Files, one entry among the installed
#   programs, the MSI's record (folder, product code) in the 32-bit registry
#   view; the later x86 MSI -> replaces it, one entry, the edited config.ini
#   kept; then the x64 setup.exe /S -> exit code 2, nothing changes, its
#   standard error names the 32-bit installation, its folder and msiexec /x
#   with the product code; the x64 MSI /qn -> refused, not taken for an
#   upgrade; /qb -> its message names the 32-bit installation and its
#   folder; uninstalled -> only config.ini left.
#   The x64 setup.exe /S, then the x86 MSI /qn -> refused, nothing changes;
#   /qb -> its message names the 64-bit installation and its uninstaller.
#   The x64 MSI, then the x86 MSI -> likewise, naming msiexec /x and the code.
#   tests/package/windows-across-architectures.sh <x86 .msi> <later x86 .msi> <version> <later version> \
#       <x64 setup.exe> <x64 .msi>
# WINDOWS_CC (x86_64-w64-mingw32-gcc-posix) compiles dialog-text.c, to run
# under the 64-bit Wine.
set -euo pipefail
msi32=$(realpath "$1")
upgrade32=$(realpath "$2")
version=$3
later=$4
setup64=$(realpath "$5")
msi64=$(realpath "$6")
: "${WINEPREFIX:?run from scripts/windows, which makes the Wine prefix}"
unset WINEPATH
export LC_ALL=C.UTF-8
folder64="$WINEPREFIX/drive_c/Program Files/ОРНИКА Tracking"
folder32="$WINEPREFIX/drive_c/Program Files (x86)/ОРНИКА Tracking"
windows64='C:\Program Files\ОРНИКА Tracking'
windows32='C:\Program Files (x86)\ОРНИКА Tracking'
work=$(mktemp -d)
xvfb_pid=""

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
[ -d "$WINEPREFIX/drive_c/Program Files (x86)" ] || fail "$WINEPREFIX is no 64-bit prefix"
# Runs a Windows program to its end and the processes it started; its exit code.
run() { local rc=0; wine "$@" || rc=$?; wineserver -w; return $rc; }
# Every entry of ОРНИКА Tracking among the installed programs, in either
# registry view, as "<view>:<key> <version>": the NSIS installer's key is
# OrnikaTracking, the MSI's its product code (Wine's Windows Installer keeps
# an x86 package's entry in the 32-bit view).
entries() {
    local view key
    for view in 64:'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' \
                32:'HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'; do
        key=${view#*:}
        rm -f "$work/uninstall.reg"
        wine reg export "$key" "$(winepath -w "$work/uninstall.reg")" /y >/dev/null 2>&1 || continue
        iconv -f UTF-16LE -t UTF-8 "$work/uninstall.reg" | tr -d '\r' | awk -v view="${view%%:*}" '
            /^\[/ { key = $0; sub(/^.*\\/, "", key); sub(/\]$/, "", key); name = ""; version = "" }
            /^"DisplayName"="ОРНИКА Tracking"$/ { name = 1 }
            /^"DisplayVersion"=/ { version = $0; sub(/^"DisplayVersion"="/, "", version); sub(/"$/, "", version) }
            name && version { print view ":" key, version; name = "" }'
    done | sort | tr '\n' ' '
}
listing() { [ -d "$1" ] && (cd "$1" && find . | sort | tr '\n' ' '); }
state() { echo "$(entries)| 64: $(listing "$folder64")| 32: $(listing "$folder32")"; }
# What the message box of a Windows program says, started with its user
# interface on a display of its own (wine-dialog.sh).
source "$(dirname "$0")/wine-dialog.sh"

# The MSI's record in registry view $1 (32, 64): value $2, empty when none.
msi_record() {
    local key='HKLM\Software\BRIMVEX Soft\OrnikaTracking'
    [ "$1" = 64 ] || key='HKLM\Software\Wow6432Node\BRIMVEX Soft\OrnikaTracking'
    rm -f "$work/record.reg"
    wine reg export "$key" "$(winepath -w "$work/record.reg")" /y >/dev/null 2>&1 || return 0
    iconv -f UTF-16LE -t UTF-8 "$work/record.reg" | tr -d '\r' | sed -n "s/^\"$2\"=\"\(.*\)\"$/\1/p" | sed 's/\\\(.\)/\1/g'
}
# refused_by_setup <setup.exe> <text the message must hold>…: setup.exe /S
# exits with 2, changes nothing, and says why on its standard error.
refused_by_setup() {
    local setup=$1 before rc=0 message text; shift
    before=$(state)
    run "$setup" /S 2>"$work/setup.err" || rc=$?
    message=$(tr -d '\r' <"$work/setup.err")
    [ $rc = 2 ] || fail "$(basename "$setup") /S: exit code $rc, $message; installed: $(state)"
    [ "$(state)" = "$before" ] || fail "$(basename "$setup") changed the installation: $(state), was $before"
    echo "$(basename "$setup") refused (exit code $rc): $message"
    for text in "$@"; do
        grep -qF "$text" <<<"$message" || fail "the message does not hold $text"
    done
}
# refused_by_msi <package.msi> [<text its message must hold>…]: msiexec /qn
# fails and changes nothing; with texts given, the message of /qb holds them.
refused_by_msi() {
    local msi=$1 before rc=0 message text; shift
    before=$(state)
    run msiexec /i "$(winepath -w "$msi")" /qn || rc=$?
    [ $rc != 0 ] || fail "msiexec installed $(basename "$msi"): $(state)"
    [ "$(state)" = "$before" ] || fail "msiexec $(basename "$msi") changed the installation: $(state), was $before"
    echo "msiexec $(basename "$msi") refused (exit code $rc)"
    [ $# -gt 0 ] || return 0
    message=$(dialog_text msiexec /i "$(winepath -w "$msi")" /qb)
    echo "its message (msiexec /qb): $message"
    for text in "$@"; do
        grep -qF "$text" <<<"$message" || fail "the message does not hold $text"
    done
    [ "$(state)" = "$before" ] || fail "msiexec /qb changed the installation: $(state), was $before"
}

[ ! -e "$folder64" ] && [ ! -e "$folder32" ] || fail "ОРНИКА Tracking is installed already"

step "the x86 MSI: msiexec /i $(basename "$msi32") /qn"
run msiexec /i "$(winepath -w "$msi32")" /qn
for file in OrnikaTracking.exe ornika-track.exe config.ini Qt6Core.dll libcurl.dll libgcc_s_dw2-1.dll \
            platforms/qwindows.dll tls/qschannelbackend.dll translations/qtbase_ru.qm; do
    [ -f "$folder32/$file" ] || fail "$file is not in $windows32: $(state)"
done
[ ! -e "$folder64" ] || fail "the x86 MSI wrote to $windows64"
[[ "$(entries)" =~ ^[0-9]+:(\{[0-9A-F-]+\})\ $version\ $ ]] || fail "entries after installing: $(entries)"
code=${BASH_REMATCH[1]}
[ "$(msi_record 32 ProductCode)" = "$code" ] || fail "no record of the x86 MSI in the 32-bit view: $(msi_record 32 ProductCode)"
[ "$(msi_record 32 InstallDir)" = "$windows32\\" ] || fail "the record's folder: $(msi_record 32 InstallDir)"
[ -z "$(msi_record 64 InstallDir)" ] || fail "the x86 MSI wrote to the 64-bit view"
echo "installed: $(entries)in $windows32; record in the 32-bit view"
echo edited >>"$folder32/config.ini"
cp "$folder32/config.ini" "$work/edited.ini"

step "the later x86 MSI: msiexec /i $(basename "$upgrade32") /qn"
run msiexec /i "$(winepath -w "$upgrade32")" /qn
[[ "$(entries)" =~ ^[0-9]+:(\{[0-9A-F-]+\})\ $later\ $ ]] || fail "entries after the upgrade: $(entries)"
code=${BASH_REMATCH[1]}
cmp -s "$folder32/config.ini" "$work/edited.ini" || fail "the upgrade changed the edited config.ini"
echo "upgraded: $(entries)"

step "the x64 installers over it"
refused_by_setup "$setup64" "32-разрядная" "«$windows32»" "msiexec /x $code"
# Another upgrade code: refused, not taken for an earlier version of its own.
refused_by_msi "$msi64" "32-разрядная" "«$windows32\\»"
run msiexec /x "$(winepath -w "$upgrade32")" /qn
[ -z "$(entries)" ] || fail "still among the installed programs: $(entries)"
[ "$(listing "$folder32")" = ". ./config.ini " ] || fail "left after uninstalling: $(listing "$folder32")"
rm -rf "$folder32"

step "x64 setup.exe /S, then the x86 MSI"
run "$setup64" /S
[ -f "$folder64/ornika-track.exe" ] || fail "the x64 installer did not install into $windows64"
refused_by_msi "$msi32" "64-разрядная" "«$windows64\\uninstall.exe» /S"
run "$folder64/uninstall.exe" /S
rm -rf "$folder64"

step "the x64 MSI, then the x86 MSI"
run msiexec /i "$(winepath -w "$msi64")" /qn
[[ "$(entries)" =~ ^[0-9]+:(\{[0-9A-F-]+\})\ $version\ $ ]] || fail "the x64 MSI's entries: $(entries)"
code=${BASH_REMATCH[1]}
refused_by_msi "$msi32" "64-разрядная" "msiexec /x $code"
run msiexec /x "$(winepath -w "$msi64")" /qn
[ -z "$(entries)" ] || fail "still among the installed programs: $(entries)"
rm -rf "$folder64"
