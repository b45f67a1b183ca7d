#!/usr/bin/env bash
# The package's settings under /etc, tried on this machine (needs root; the
# package must not be installed already):
#   install -> /etc/ornika-tracking/config.ini is a conffile with the proxy
#   off, and the programs' config.ini is a link to it; edit it -> the programs
#   use the proxy; upgrade to a rebuilt package with a higher version -> the
#   edit stays; delete it -> no proxy; purge -> nothing of it is left.
#   tests/package/etc-config.sh <package.deb> <its build folder>
set -euo pipefail
deb=$(realpath "$1")
build=$(realpath "$2")
etc=/etc/ornika-tracking/config.ini
link=/usr/lib/ornika-tracking/config.ini
work=$(mktemp -d)
server_pid=""

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -y -qq "$@" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get $*"; }; }
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    if dpkg-query -W -f='${Status}' ornika-tracking 2>/dev/null | grep -q installed; then
        DEBIAN_FRONTEND=noninteractive apt-get -y -qq purge ornika-tracking >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}

[ "$(id -u)" -eq 0 ] || fail "run as root: the package is installed on this machine"
if dpkg-query -W -f='${Status}' ornika-tracking 2>/dev/null | grep -q "ok installed"; then
    fail "ornika-tracking is installed already; purge it first"
fi
trap cleanup EXIT

# A stand-in for the service and for a proxy on 127.0.0.1.
coproc SERVER { exec python3 "$(dirname "$0")/loopback-service.py" "$work/requests.log"; }
server_pid=$SERVER_PID
read -r port <&"${SERVER[0]}"
[ -n "$port" ] || fail "the loopback server did not start"
# Only the settings file may name a proxy here.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

step "install $(basename "$deb")"
apt_get install "$deb"
[ -f "$etc" ] || fail "$etc missing"
grep -qx 'Enable=0' "$etc" || fail "$etc does not hold Enable=0"
dpkg-query -W -f='${Conffiles}\n' ornika-tracking | grep -q " $etc " || fail "$etc is not a conffile"
[ "$(readlink "$link")" = "$etc" ] || fail "$link is not a link to $etc"
ornika-track --version | grep -qx 'ornika-track [0-9.]*' || fail "ornika-track --version"
# Proxy off: the check goes straight to the service.
ornika-track --service-url "http://127.0.0.1:$port" RA1 | grep -q RA123456789RU || fail "check without proxy"
tail -n1 "$work/requests.log" | grep -q '^GET /tracking.php?id=RA1 ' || fail "request without proxy"

step "edit $etc: the loopback server becomes the proxy"
sed -i "s/^Enable=0$/Enable=1/; s/^;Host=.*/Host=127.0.0.1/; s/^;Port=.*/Port=$port/" "$etc"
ornika-track --service-url http://www.ornika.ru RA2 | grep -q RA123456789RU || fail "check through the proxy"
tail -n1 "$work/requests.log" | grep -q '^GET http://www.ornika.ru/tracking.php?id=RA2 ' \
    || fail "the request did not go through the proxy"
cp "$etc" "$work/edited.ini"

step "upgrade to a rebuilt package with a higher version"
old_version=$(dpkg-query -W -f='${Version}' ornika-tracking)
new_version="$old_version+upgrade1"
cmake -DORNIKA_PACKAGE_VERSION="$new_version" "$build" >/dev/null
(cd "$build" && cpack -G DEB -B "$work/upgrade" >/dev/null)
cmake -UORNIKA_PACKAGE_VERSION "$build" >/dev/null
rm -rf "$work/upgrade/_CPack_Packages"
apt_get install "$(ls "$work"/upgrade/ornika-tracking_*.deb)"
[ "$(dpkg-query -W -f='${Version}' ornika-tracking)" = "$new_version" ] || fail "not upgraded"
cmp -s "$etc" "$work/edited.ini" || fail "the upgrade lost the edit of $etc"
[ "$(readlink "$link")" = "$etc" ] || fail "$link lost by the upgrade"
ornika-track --service-url http://www.ornika.ru RA3 | grep -q RA123456789RU || fail "proxy after upgrade"
tail -n1 "$work/requests.log" | grep -q '^GET http://www.ornika.ru/tracking.php?id=RA3 ' || fail "proxy lost"

step "delete $etc: no proxy, as with no file"
rm "$etc"
[ -L "$link" ] && [ ! -e "$link" ] || fail "$link should dangle"
ornika-track --service-url "http://127.0.0.1:$port" RA4 | grep -q RA123456789RU || fail "check without the file"
tail -n1 "$work/requests.log" | grep -q '^GET /tracking.php?id=RA4 ' || fail "a proxy was used without the file"
cp "$work/edited.ini" "$etc"

step "purge: the edited file goes too"
apt_get purge ornika-tracking
[ ! -e /etc/ornika-tracking ] || fail "/etc/ornika-tracking left after purge"
[ ! -e /usr/lib/ornika-tracking ] && [ ! -L "$link" ] || fail "/usr/lib/ornika-tracking left after purge"
echo "package settings test passed"
