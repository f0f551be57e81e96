#!/usr/bin/env bash
# Installs the Debian packages that Quelmir needs, and only those that are
# missing. Runs as root (or through sudo when available).
#
#   install-deps.sh run    what building and running need (scripts/run.sh)
#   install-deps.sh test   that, and what the tests need (scripts/test.sh);
#                          also with no argument
set -euo pipefail

# Building and running: the window is laid out for Liberation Sans, and Qt's
# own texts in it (context menus, buttons) come from Qt's Russian
# translations, as in the client's package.
packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libicu-dev
    librsvg2-bin
    fonts-dejavu-core
    fonts-liberation2
    qt6-translations-l10n
)

# The tests, on top: the fuzzer's compiler, an X server for real windows, the
# tools that build and check the Debian packages and their metadata, and the
# Avahi daemon with ip(8) for finding the server inside a network namespace.
test_packages=(
    clang libclang-rt-dev
    xvfb xauth x11-utils
    dbus-daemon libxcb1-dev
    systemd
    file lintian desktop-file-utils appstream man-db
    avahi-daemon iproute2
)

case "${1:-test}" in
    run) ;;
    test) packages+=("${test_packages[@]}") ;;
    *)
        echo "usage: $0 run|test" >&2
        exit 2
        ;;
esac

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo_cmd=(sudo)
    fi
    export DEBIAN_FRONTEND=noninteractive
    # The tests start the daemons they need inside namespaces of their own;
    # installing one (avahi-daemon) must not start it on this machine's
    # interfaces. A policy that forbids starting services holds while apt
    # runs, unless the machine has one already.
    policy=/usr/sbin/policy-rc.d
    own_policy=false
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
        "${sudo_cmd[@]}" chmod 755 "$policy"
        own_policy=true
    fi
    status=0
    { "${sudo_cmd[@]}" apt-get update &&
        "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"; } || status=$?
    if $own_policy; then
        "${sudo_cmd[@]}" rm -f "$policy"
    fi
    # systemd may still have started it (socket or bus activation).
    if pgrep -x avahi-daemon >/dev/null; then
        echo "Stopping the avahi-daemon that the installation started"
        "${sudo_cmd[@]}" systemctl stop avahi-daemon.socket avahi-daemon.service 2>/dev/null ||
            "${sudo_cmd[@]}" avahi-daemon --kill || true
    fi
    exit "$status"
fi
