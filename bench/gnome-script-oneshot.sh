#!/usr/bin/env bash
# One identifier, whole process, in a GNOME session whose proxy settings name
# a proxy script (mode auto, autoconfig-url, no ignore-hosts), for two builds
# side by side in one hyperfine run: each program asks libproxy the way it
# was built to (in its own process, or through ornika-proxy-lookup).
#   unshare --net bench/gnome-script-oneshot.sh BIN_A BIN_B [hyperfine options]
# BIN_A and BIN_B: folders holding ornika-track and what it loads; BIN_B
# also supplies sample-service. Loopback only; the session's D-Bus, dconf
# and home are its own.
set -euo pipefail
A=$(realpath "$1") B=$(realpath "$2"); shift 2
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
ip link set lo up 2>/dev/null || true
echo 'function FindProxyForURL(url, host) { return "DIRECT"; }' >"$work/proxy.pac"
"$B/sample-service" --port 0 >"$work/service.log" 2>&1 &
(cd "$work" && exec python3 -m http.server 0 --bind 127.0.0.1) >"$work/pac.log" 2>&1 &
for _ in $(seq 50); do
    service=$(grep -o 'http://127.0.0.1:[0-9]*' "$work/service.log" | head -1 || true)
    pac=$(grep -o 'port [0-9]*' "$work/pac.log" | head -1 | cut -d' ' -f2 || true)
    [ -n "$service" ] && [ -n "$pac" ] && break
    sleep 0.1
done
[ -n "$service" ] && [ -n "$pac" ] || { echo "the service or the script's host did not start" >&2; exit 1; }
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_RUNTIME_DIR=$work/run
export XDG_CURRENT_DESKTOP=GNOME DESKTOP_SESSION=gnome
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
id=RA123456789RU
cat >"$work/session.sh" <<'SESSION'
gsettings set org.gnome.system.proxy mode "'auto'"
gsettings set org.gnome.system.proxy autoconfig-url "'$PAC_URL'"
gsettings set org.gnome.system.proxy ignore-hosts "[]"
exec hyperfine -N --warmup 3 "$@"
SESSION
PAC_URL=http://127.0.0.1:$pac/proxy.pac dbus-run-session -- sh "$work/session.sh" "$@" \
    "$A/ornika-track --service-url $service $id" "$B/ornika-track --service-url $service $id"
echo "the script was fetched $(grep -c "GET /proxy.pac" "$work/pac.log") times"
