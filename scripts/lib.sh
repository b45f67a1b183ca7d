# Shared by the scripts: the Debian packages the project needs, installed
# when missing, and the build folder.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}

# What building and running the programs needs (scripts/run): the tool
# chain, the libraries, scdoc for the manual pages, python3 for the test
# configuration, and Wine's Tahoma for the design's font.
BUILD_PACKAGES=(cmake g++ make pkgconf qt6-base-dev qt6-translations-l10n nlohmann-json3-dev libgl-dev
                libcurl4-openssl-dev libproxy-dev libxlsxwriter-dev scdoc python3 fonts-wine fontconfig)
# What the test suites need on top (scripts/test).
TEST_PACKAGES=(xvfb xauth
               # what reads the batch formats back in tests/cli/consumers.py
               jq libreoffice-calc-nogui
               # the interop suite's peers: tests/interop/
               squid apache2-utils tinyproxy php-cli php-mbstring libproxy1-plugin-webkit
               # a Kerberos realm of the tests' own, for squid's Negotiate
               krb5-kdc krb5-admin-server krb5-user
               # a GNOME session's proxy settings, read by libproxy
               libproxy1-plugin-gsettings gsettings-desktop-schemas dconf-gsettings-backend dconf-service
               dbus-daemon libglib2.0-bin
               # the window tests under a window manager; the demo window read over AT-SPI
               openbox xdotool x11-utils at-spi2-core python3-pyatspi
               # the suites' loopback-only network namespace
               iproute2 util-linux)
# What scripts/windows needs on top of BUILD_PACKAGES (besides MinGW-w64's
# compilers for the architecture): Wine, the installers' tools (NSIS, wixl
# for the MSI, osslsigncode and openssl for signing), Debian's source
# tooling, and Xvfb for the program folder's window on its windows platform.
WINDOWS_PACKAGES=(wine64 wine nsis wixl msitools osslsigncode openssl qt6-translations-l10n dpkg-dev
                  ninja-build xz-utils curl pkgconf xvfb xauth
                  # a Russian locale for Wine, whose code page 1251 tst_cli_cp1251 runs under
                  locales)
# scripts/windows's single sign-on trial: the interop suite's squid, shop and
# Kerberos realm (tests/interop), met by the Windows program under Wine.
SSO_TRIAL_PACKAGES=(squid apache2-utils php-cli php-mbstring krb5-kdc krb5-admin-server krb5-user)
# Only scripts/bench needs these: the tools it measures against and its timers.
BENCH_PACKAGES=(libbenchmark-dev hyperfine curl jq time)

# Installs those of the packages named that are missing.
ensure_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The clang runtime (libFuzzer and the sanitizers' libraries) for the clang
# that `clang` runs, or, when none is installed, for the one the clang
# package would bring: libclang-rt-<major>-dev.
clang_runtime_package() {
    local major=""
    if command -v clang >/dev/null; then
        major=$(clang --version | sed -n '1s/.*clang version \([0-9][0-9]*\).*/\1/p')
    else
        major=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)
    fi
    [ -n "$major" ] || { echo "cannot tell which version of clang is installed or would be" >&2; return 1; }
    echo "libclang-rt-$major-dev"
}

configure() {
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
}

configure_and_build() {
    configure "$@"
    cmake --build "$BUILD" -j"$(nproc)"
}

# Every program, module and plugin the programs load from their own folder,
# as `cmake --install` lays them out (the component "program"); the demo,
# the package and the Windows folder all come from it. Prints the folder.
install_program_folder() { # <build> <prefix>
    local programdir
    programdir=$(sed -n 's/^ORNIKA_INSTALL_PROGRAMDIR:[A-Z]*=//p' "$1/CMakeCache.txt")
    [ -n "$programdir" ] || { echo "no ORNIKA_INSTALL_PROGRAMDIR in $1" >&2; return 1; }
    rm -rf "${2:?}.new"
    cmake --install "$1" --component program --prefix "$2.new" >/dev/null
    mkdir -p "$2/$programdir"
    # A fresh folder each time, so a file dropped from the layout is gone
    # from it too; a config.ini there stays.
    find "$2/$programdir" -mindepth 1 -maxdepth 1 ! -name config.ini -exec rm -rf {} +
    cp -a "$2.new/$programdir/." "$2/$programdir/"
    rm -rf "$2.new"
    if [ "$programdir" = . ]; then echo "$2"; else echo "$2/$programdir"; fi
}
