#!/usr/bin/env bash
# Installs what the program and its tests need on Debian 12, builds, then either starts the
# program (run) or runs every test (test). Quiet and quick when everything is already there.
set -euo pipefail

mode=${1:-run}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"

packages=(
    build-essential cmake ninja-build ccache pkg-config
    qt6-base-dev qt6-svg-dev libgl-dev qcoro-qt6-dev qtkeychain-qt6-dev
    fonts-noto-cjk fonts-noto-color-emoji fonts-liberation iputils-ping
    libicu-dev libssl-dev zlib1g-dev nlohmann-json3-dev
)
test_packages=(libgtest-dev libgmock-dev dbus gnome-keyring)
# The SSH component and its tests: libssh, a private OpenSSH server; the terminal tests compare
# screens with libvterm.
packages+=(libssh-dev)
# The editor view's code editor.
packages+=(libqscintilla2-qt6-dev)
# Lottie animations (the host list's empty state).
packages+=(librlottie-dev)
# Folder downloads arrive as a tar stream that is unpacked as it comes.
packages+=(libarchive-dev)
# Qt's own translations: text field menus and file dialogs in Chinese.
packages+=(qt6-translations-l10n)
# The cloud service vantle-server: its HTTP server and the Qt SQL drivers for SQLite (the
# default store) and PostgreSQL (several instances sharing one database).
packages+=(libcpp-httplib-dev libboost1.81-dev libqt6sql6-sqlite libqt6sql6-psql libsqlite3-dev)
# vantle-server sends e-mail codes through an SMTP relay.
packages+=(libcurl4-openssl-dev)
# ZMODEM transfers are tested against lrzsz's sz and rz.
test_packages+=(openssh-server openssh-client libvterm-dev lrzsz)
# The server monitor's probes read the private server with ps (procps).
test_packages+=(procps)
# The SSH paths are also tested against Dropbear, the server of many routers and small devices.
test_packages+=(dropbear-bin)
# The backup cipher is checked against the openssl command line.
test_packages+=(openssl)
# The cloud service's tests also run against a private PostgreSQL 15 cluster.
test_packages+=(postgresql)
# The e-mail tests run a small SMTP server on Python's smtpd module.
test_packages+=(python3)

if [ "$mode" = test ]; then packages+=("${test_packages[@]}"); fi

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq >/dev/null
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
jobs=$(nproc)
if ! cmake --build "$build" -j "$jobs" >"$build/last-build.log" 2>&1; then
    cat "$build/last-build.log" >&2
    exit 1
fi
# VANTLE_WARNINGS_AS_ERRORS=1 (set by .ci/run) fails on any warning of what this build compiled:
# the compiler cache replays the warnings of what it did not compile again, so a fresh build
# shows them all.
if [ -n "${VANTLE_WARNINGS_AS_ERRORS:-}" ] && grep -q 'warning:' "$build/last-build.log"; then
    echo "The build printed warnings:" >&2
    grep -A3 'warning:' "$build/last-build.log" >&2
    exit 1
fi

case "$mode" in
run)
    exec "$build/src/app/vantlepro" "${@:2}"
    ;;
test)
    cd "$build"
    exec ctest --output-on-failure -j "$jobs" --timeout 600
    ;;
*)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
