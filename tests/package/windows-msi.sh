#!/usr/bin/env bash
# The Windows Installer package tried under Wine's msiexec, in the prefix
# scripts/windows made (WINEPREFIX), as Group Policy or Intune runs it:
#   msiexec /i … /qn -> the program folder in Program Files with config.ini
#   (proxy off), the Start-menu entry, the entry among installed programs,
#   and ornika-track.exe checks against a loopback service, directly and
#   through the user's proxy (ornika-proxy-lookup.exe asks WinHTTP); edit config.ini
#   to name a loopback proxy -> it is used; msiexec /i of a later version
#   /qn -> it replaces the first (one entry, the later version) and the edit
#   stays, and the programs are the later version's; msiexec /x … /qn -> only
#   config.ini is left, as edited. Then the same in a folder given with
#   INSTALLDIR=… (Cyrillic, with spaces), the later package given none, as
#   Group Policy gives none: it goes to the same folder and keeps config.ini.
#   The entry among the installed programs names the folder each time.
#   tests/package/windows-msi.sh <package.msi> <later package.msi> <version> <later version>
set -euo pipefail
msi=$(realpath "$1")
upgrade=$(realpath "$2")
version=$3
later=$4
: "${WINEPREFIX:?run from scripts/windows, which makes the Wine prefix}"
unset WINEPATH
export LC_ALL=C.UTF-8
folder="$WINEPREFIX/drive_c/Program Files/ОРНИКА Tracking"
entry="Microsoft/Windows/Start Menu/Programs/ОРНИКА — отслеживание отправлений.lnk"
# Windows puts a per-machine package's entry in the Start menu of all users;
# Wine's msiexec in the user's own.
menus=("$WINEPREFIX/drive_c/ProgramData/$entry" "$WINEPREFIX/drive_c/users/${USER:-$(id -un)}/AppData/Roaming/$entry")
work=$(mktemp -d)
server_pid=""

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
run() { wine "$@"; wineserver -w; }
msiexec() { run msiexec "$1" "$(winepath -w "$2")" "${@:3}" /qn; }
# The entries among the installed programs (msiexec writes ours under the
# product code), as text; an export is UTF-16.
uninstall_entries() {
    rm -f "$work/uninstall.reg"
    wine reg export 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' \
        "$(winepath -w "$work/uninstall.reg")" /y >/dev/null 2>&1 || return 0
    iconv -f UTF-16LE -t UTF-8 "$work/uninstall.reg" | tr -d '\r'
}
# The versions of ОРНИКА Tracking among the installed programs.
installed() {
    uninstall_entries | awk '
        /^\[/ { name = ""; version = "" }
        /^"DisplayName"="ОРНИКА Tracking"$/ { name = 1 }
        /^"DisplayVersion"=/ { version = $0; sub(/^"DisplayVersion"="/, "", version); sub(/"$/, "", version) }
        name && version { print version; name = "" }' | sort | tr '\n' ' '
}
# The folder our entry names (InstallLocation), as a Unix path.
install_location() {
    local location
    location=$(uninstall_entries | awk '
        /^\[/ { name = ""; location = "" }
        /^"DisplayName"="ОРНИКА Tracking"$/ { name = 1 }
        /^"InstallLocation"=/ { location = $0; sub(/^"InstallLocation"="/, "", location); sub(/"$/, "", location) }
        name && location != "" { print location; exit }' | sed 's/\\\(.\)/\1/g')
    [ -n "$location" ] && winepath -u "$location"
}
track() { wine "$folder/ornika-track.exe" "$@" 2>&1 | tr -d '\r'; }
listing() { (cd "$folder" && find . -mindepth 1 | sort | tr '\n' ' '); }
source "$(dirname "$0")/wine-system-proxy.sh"
# The icon Windows shows beside the entry: the product's, as Windows
# Installer keeps it (ARPPRODUCTICON).
product_icon() {
    rm -f "$work/products.reg"
    wine reg export 'HKEY_CLASSES_ROOT\Installer\Products' "$(winepath -w "$work/products.reg")" /y >/dev/null 2>&1 || return 0
    iconv -f UTF-16LE -t UTF-8 "$work/products.reg" | tr -d '\r' | awk '
        /^\[/ { icon = ""; name = "" }
        /^"ProductIcon"=/ { icon = $0; sub(/^"ProductIcon"="/, "", icon); sub(/"$/, "", icon) }
        /^"ProductName"="ОРНИКА Tracking"$/ { name = 1 }
        name && icon { print icon; exit }' | sed 's/\\\(.\)/\1/g'
}

coproc SERVER { exec python3 "$(dirname "$0")/loopback-service.py" "$work/requests.log"; }
server_pid=$SERVER_PID
read -r port <&"${SERVER[0]}"
[ -n "$port" ] || fail "the loopback server did not start"
[ ! -e "$folder" ] || fail "$folder exists already"

step "msiexec /i $(basename "$msi") /qn"
msiexec /i "$msi"
for file in OrnikaTracking.exe ornika-track.exe ornika-proxy-lookup.exe config.ini Qt6Core.dll libcurl.dll \
            libornika-exchange.dll platforms/qwindows.dll tls/qschannelbackend.dll translations/qtbase_ru.qm; do
    [ -f "$folder/$file" ] || fail "$file is not in $folder"
done
grep -qx $'Enable=0\r' "$folder/config.ini" || fail "config.ini does not hold Enable=0"
[ -f "${menus[0]}" ] || [ -f "${menus[1]}" ] || fail "no Start-menu entry $entry"
[ "$(installed)" = "$version " ] || fail "installed versions: $(installed)"
[ "$(realpath -m "$(install_location)")" = "$(realpath -m "$folder")" ] ||
    fail "the entry names the folder '$(install_location)'"
echo "installed: $(listing)"
icon=$(product_icon)
[ -n "$icon" ] && cmp -s "$(winepath -u "$icon")" "$(dirname "$0")/../../resources/app-icon.ico" ||
    fail "the entry's icon is not the program's: '$icon'"
track --version | grep -qx "ornika-track $version" || fail "ornika-track.exe --version"
track --service-url "http://127.0.0.1:$port" RA1 | grep -q RA123456789RU || fail "check without proxy"
tail -n1 "$work/requests.log" | grep -q '^GET /tracking.php?id=RA1 ' || fail "request without proxy"
system_proxy "127.0.0.1:$port"
track --service-url http://www.ornika.ru RA6 | grep -q RA123456789RU || { system_proxy; fail "check through the user's proxy"; }
system_proxy
tail -n1 "$work/requests.log" | grep -q '^GET http://www.ornika.ru/tracking.php?id=RA6 ' \
    || fail "the request did not go through the user's proxy"

step "edit config.ini: the loopback server becomes the proxy"
sed -i "s/^Enable=0\r$/Enable=1\r/; s/^;Host=.*/Host=127.0.0.1\r/; s/^;Port=.*/Port=$port\r/" "$folder/config.ini"
track --service-url http://www.ornika.ru RA2 | grep -q RA123456789RU || fail "check through the proxy"
tail -n1 "$work/requests.log" | grep -q '^GET http://www.ornika.ru/tracking.php?id=RA2 ' \
    || fail "the request did not go through the proxy"
cp "$folder/config.ini" "$work/edited.ini"

step "msiexec /i $(basename "$upgrade") /qn: the later version replaces the first"
msiexec /i "$upgrade"
[ "$(installed)" = "$later " ] || fail "installed versions after the upgrade: $(installed)"
cmp -s "$folder/config.ini" "$work/edited.ini" || fail "the upgrade changed the edited config.ini"
track --service-url http://www.ornika.ru RA3 | grep -q RA123456789RU || fail "check after the upgrade"
tail -n1 "$work/requests.log" | grep -q '^GET http://www.ornika.ru/tracking.php?id=RA3 ' \
    || fail "after the upgrade the request did not go through the proxy"
track --version | grep -qx "ornika-track $later" || fail "after the upgrade: $(track --version)"
echo "upgraded to $(installed) ($(track --version)); config.ini kept"

step "msiexec /x $(basename "$upgrade") /qn"
msiexec /x "$upgrade"
[ "$(listing)" = "./config.ini " ] || fail "left after uninstalling: $(listing)"
cmp -s "$folder/config.ini" "$work/edited.ini" || fail "the uninstaller changed the edited config.ini"
[ ! -e "${menus[0]}" ] && [ ! -e "${menus[1]}" ] || fail "the Start-menu entry is still there"
[ -z "$(installed)" ] || fail "still among the installed programs: $(installed)"
echo "left: $(listing)(the administrator's edit)"
rm -r "$folder"

default=$folder
given='C:\Программы отдела\ОРНИКА Трекинг 2'
folder=$(winepath -u "$given")
step "msiexec /i $(basename "$msi") INSTALLDIR=\"$given\" /qn"
msiexec /i "$msi" "INSTALLDIR=$given"
[ -f "$folder/ornika-track.exe" ] || fail "nothing in $given"
[ ! -e "$default" ] || fail "$default made as well: $(cd "$default" && find . | tr '\n' ' ')"
sed -i "s/^Enable=0\r$/Enable=1\r/; s/^;Host=.*/Host=127.0.0.1\r/; s/^;Port=.*/Port=$port\r/" "$folder/config.ini"
cp "$folder/config.ini" "$work/edited.ini"
track --service-url http://www.ornika.ru RA4 | grep -q RA123456789RU || fail "check through the proxy in $given"

step "msiexec /i $(basename "$upgrade") /qn, no INSTALLDIR: into $given again"
msiexec /i "$upgrade"
[ ! -e "$default" ] || fail "the upgrade went to $default: $(cd "$default" && find . | tr '\n' ' ')"
[ "$(installed)" = "$later " ] || fail "installed versions after the upgrade: $(installed)"
[ "$(realpath -m "$(install_location)")" = "$(realpath -m "$folder")" ] ||
    fail "after the upgrade the entry names the folder '$(install_location)'"
cmp -s "$folder/config.ini" "$work/edited.ini" || fail "the upgrade changed the edited config.ini"
track --version | grep -qx "ornika-track $later" || fail "in $given after the upgrade: $(track --version)"
track --service-url http://www.ornika.ru RA5 | grep -q RA123456789RU || fail "check after the upgrade"
tail -n1 "$work/requests.log" | grep -q '^GET http://www.ornika.ru/tracking.php?id=RA5 ' \
    || fail "after the upgrade the request did not go through the proxy"
echo "upgraded to $(installed) in $given; config.ini kept"
msiexec /x "$upgrade"
[ "$(listing)" = "./config.ini " ] || fail "left after uninstalling: $(listing)"
rm -r "$(winepath -u 'C:\Программы отдела')"
