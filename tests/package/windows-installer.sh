#!/usr/bin/env bash
# The Windows installer tried under Wine, in the prefix scripts/windows made
# (WINEPREFIX):
#   silent install -> the program folder in Program Files with config.ini
#   (proxy off), the Start-menu entry, the entry among installed programs,
#   with the installed size, and ornika-track.exe checks against a loopback
#   service with the DLLs it brought, directly and through the user's
#   proxy (ornika-proxy-lookup.exe asks WinHTTP); edit config.ini to name a loopback
#   proxy -> it is used; silent upgrade to a later version -> the edit stays,
#   the programs are the later version's; silent uninstall -> only the edited
#   config.ini is left; install and uninstall with config.ini untouched ->
#   nothing is left.
#   tests/package/windows-installer.sh <setup.exe> <later setup.exe> <version> <later version>
set -euo pipefail
setup=$(realpath "$1")
upgrade=$(realpath "$2")
version=$3
later=$4
: "${WINEPREFIX:?run from scripts/windows, which makes the Wine prefix}"
# The installed program must find its DLLs by itself.
unset WINEPATH
export LC_ALL=C.UTF-8
folder="$WINEPREFIX/drive_c/Program Files/ОРНИКА Tracking"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/ОРНИКА — отслеживание отправлений.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrnikaTracking'
work=$(mktemp -d)
server_pid=""

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# Runs a Windows program and waits until every process it started has ended
# (the uninstaller goes on from a copy of itself).
run() { wine "$@"; wineserver -w; }
# A string value of the uninstall entry, empty when there is none. reg query
# would print it in the console's code page; an export is UTF-16.
registry() {
    rm -f "$work/key.reg"
    wine reg export "$key" "$(winepath -w "$work/key.reg")" /y >/dev/null 2>&1 || return 0
    iconv -f UTF-16LE -t UTF-8 "$work/key.reg" | tr -d '\r' |
        sed -n -e "s/^\"$1\"=\"\(.*\)\"$/\1/p" -e "s/^\"$1\"=dword:\([0-9a-f]*\)$/0x\1/p" | sed 's/\\\(.\)/\1/g'
}
track() { wine "$folder/ornika-track.exe" "$@" 2>&1 | tr -d '\r'; }
listing() { (cd "$folder" && find . -mindepth 1 | sort | tr '\n' ' '); }
source "$(dirname "$0")/wine-system-proxy.sh"

# A stand-in for the service and for a proxy on 127.0.0.1.
coproc SERVER { exec python3 "$(dirname "$0")/loopback-service.py" "$work/requests.log"; }
server_pid=$SERVER_PID
read -r port <&"${SERVER[0]}"
[ -n "$port" ] || fail "the loopback server did not start"
[ ! -e "$folder" ] || fail "$folder exists already"

step "silent install: $(basename "$setup") /S"
run "$setup" /S
for file in OrnikaTracking.exe ornika-track.exe ornika-proxy-lookup.exe uninstall.exe config.ini Qt6Core.dll \
            libcurl.dll platforms/qwindows.dll tls/qschannelbackend.dll translations/qtbase_ru.qm; do
    [ -f "$folder/$file" ] || fail "$file is not in $folder"
done
grep -qx $'Enable=0\r' "$folder/config.ini" || fail "config.ini does not hold Enable=0"
[ -f "$menu" ] || fail "no Start-menu entry $menu"
[ "$(registry DisplayName)" = "ОРНИКА Tracking" ] || fail "not among the installed programs"
[ "$(registry DisplayVersion)" = "$version" ] || fail "installed version: $(registry DisplayVersion)"
registry QuietUninstallString | grep -q 'uninstall.exe" /S$' || fail "no silent uninstall command"
# EstimatedSize, in KiB, is what Installed apps shows as the size.
size=$(( $(registry EstimatedSize) ))
(( size * 1024 >= $(du -sb "$folder" | cut -f1) * 9 / 10 )) || fail "the entry's size ($size KiB) is not the folder's"
echo "installed: $(listing)"
echo "installed size: $(du -sb "$folder" | awk '{ printf "%.1f MB", $1 / 1e6 }')"
echo "uninstall entry: $(registry DisplayName) $(registry DisplayVersion), $size KiB, $(registry UninstallString)"
track --version | grep -qx "ornika-track $version" || fail "ornika-track.exe --version"
track --service-url "http://127.0.0.1:$port" RA1 | grep -q RA123456789RU || fail "check without proxy"
tail -n1 "$work/requests.log" | grep -q '^GET /tracking.php?id=RA1 ' || fail "request without proxy"
echo "check: $(tail -n1 "$work/requests.log")"
system_proxy "127.0.0.1:$port"
track --service-url http://www.ornika.ru RA6 | grep -q RA123456789RU || { system_proxy; fail "check through the user's proxy"; }
system_proxy
tail -n1 "$work/requests.log" | grep -q '^GET http://www.ornika.ru/tracking.php?id=RA6 ' \
    || fail "the request did not go through the user's proxy"
echo "check through the user's proxy: $(tail -n1 "$work/requests.log")"

step "edit config.ini: the loopback server becomes the proxy"
sed -i "s/^Enable=0\r$/Enable=1\r/; s/^;Host=.*/Host=127.0.0.1\r/; s/^;Port=.*/Port=$port\r/" "$folder/config.ini"
track --service-url http://www.ornika.ru RA2 | grep -q RA123456789RU || fail "check through the proxy"
tail -n1 "$work/requests.log" | grep -q '^GET http://www.ornika.ru/tracking.php?id=RA2 ' \
    || fail "the request did not go through the proxy"
echo "check through the proxy: $(tail -n1 "$work/requests.log")"
cp "$folder/config.ini" "$work/edited.ini"

step "silent upgrade: $(basename "$upgrade") /S"
run "$upgrade" /S
cmp -s "$folder/config.ini" "$work/edited.ini" || fail "the upgrade changed the edited config.ini"
[ "$(registry DisplayVersion)" = "$later" ] || fail "version after the upgrade: $(registry DisplayVersion)"
track --version | grep -qx "ornika-track $later" || fail "after the upgrade: $(track --version)"
track --service-url http://www.ornika.ru RA3 | grep -q RA123456789RU || fail "check after the upgrade"
tail -n1 "$work/requests.log" | grep -q '^GET http://www.ornika.ru/tracking.php?id=RA3 ' \
    || fail "after the upgrade the request did not go through the proxy"
echo "upgraded to $(registry DisplayVersion) ($(track --version)); config.ini kept; $(tail -n1 "$work/requests.log")"

step "silent uninstall: uninstall.exe /S"
run "$folder/uninstall.exe" /S
[ "$(listing)" = "./config.ini " ] || fail "left after uninstalling: $(listing)"
cmp -s "$folder/config.ini" "$work/edited.ini" || fail "the uninstaller changed the edited config.ini"
[ ! -e "$menu" ] || fail "the Start-menu entry is still there"
[ -z "$(registry DisplayName)" ] || fail "still among the installed programs"
echo "left: $(listing)(the administrator's edit)"

step "install and uninstall with config.ini untouched"
rm -r "$folder"
run "$setup" /S
run "$folder/uninstall.exe" /S
[ ! -e "$folder" ] || fail "left after uninstalling: $(listing)"
echo "left: nothing"
