# Shared by the scripts: the Debian packages the project needs, installed
# when missing, and the build folder.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}

# scdoc: the manual pages; openbox, xdotool and xprop (x11-utils): the window
# tests that need a window manager (tests/main/under-openbox.sh).
PACKAGES=(cmake g++ make qt6-base-dev qt6-translations-l10n nlohmann-json3-dev libgl-dev
          fonts-wine fontconfig xvfb xauth libcurl4-openssl-dev libproxy-dev libxlsxwriter-dev pkgconf
          # what reads the batch formats back in tests/cli/consumers.py
          python3 jq libreoffice-calc-nogui
          # the interop suite's peers: tests/interop/
          squid apache2-utils tinyproxy php-cli php-mbstring libproxy1-plugin-webkit
          # a GNOME session's proxy settings, read by libproxy
          libproxy1-plugin-gsettings gsettings-desktop-schemas dconf-gsettings-backend dconf-service
          dbus-daemon libglib2.0-bin
          # man pages; the window tests under a window manager
          scdoc openbox xdotool x11-utils)
# Only scripts/bench needs these: the tools it measures against and its timers.
BENCH_PACKAGES=(libbenchmark-dev hyperfine curl jq time)

ensure_packages() {
    local missing=()
    for p in "${PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

configure_and_build() {
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
    cmake --build "$BUILD" -j"$(nproc)"
}
