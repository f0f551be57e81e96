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

# The tests, on top: the fuzzer's compiler, an X server for real windows, and
# the tools that build and check the Debian packages and their metadata.
test_packages=(
    clang libclang-rt-dev
    xvfb xauth x11-utils
    dbus-daemon libxcb1-dev
    systemd
    file lintian desktop-file-utils appstream man-db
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
    "${sudo_cmd[@]}" apt-get update
    "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
