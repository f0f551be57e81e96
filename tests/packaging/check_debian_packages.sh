#!/usr/bin/env bash
# Builds the two Debian packages from a finished build folder with CPack and
# checks them as a new user would meet them: the client depends on the font
# its window is laid out for and on Qt's Russian texts; lintian finds no
# error; systemd accepts the server's unit as shipped, with the program it
# starts, in a root the package is unpacked into; both install into a
# throwaway root with dpkg; every file they list is there, each hicolor PNG has
# the size its folder names; the installed client starts on an X server,
# shows its window with the whole icon set, the installed server answers
# --version and listens; and purging both leaves that root as it was.
#
#   check_debian_packages.sh <build folder> <version>
set -euo pipefail
build=$(realpath "$1")
version=$2
arch=$(dpkg --print-architecture)

work=$(mktemp -d)
xvfb_pid=""
client_pid=""
server_pid=""
cleanup() {
    [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

echo "== cpack"
cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
client_deb=$work/cpack/quelmir_${version}_${arch}.deb
server_deb=$work/cpack/quelmir-server_${version}_${arch}.deb
debs=("$client_deb" "$server_deb")
for deb in "${debs[@]}"; do
    [ -f "$deb" ] || fail "cpack made no $(basename "$deb"); it made: $(ls "$work/cpack")"
    echo "$(basename "$deb"): $(stat -c %s "$deb") bytes, Installed-Size $(dpkg-deb -f "$deb" Installed-Size) KiB"
    echo "  Depends: $(dpkg-deb -f "$deb" Depends)"
    # dpkg-shlibdeps wrote the dependencies: nothing here names libc6 by hand.
    dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>= ' || fail "$(basename "$deb") has no libc6 dependency"
    dpkg-deb -f "$deb" Depends | grep -q 'libqt6core6 (>= ' || fail "$(basename "$deb") has no Qt dependency"
    # Quelmir has no web site to name.
    [ -z "$(dpkg-deb -f "$deb" Homepage)" ] || fail "$(basename "$deb") names a homepage"
done
# What the client needs beyond libraries: the font its fields are measured
# for, and Qt's own texts in Russian.
for p in fonts-liberation2 qt6-translations-l10n; do
    dpkg-deb -f "$client_deb" Depends | tr ',' '\n' | grep -qE "^ *$p( |\$)" ||
        fail "$(basename "$client_deb") does not depend on $p"
done

# The server announces itself through Avahi where its daemon runs.
dpkg-deb -f "$server_deb" Recommends | tr ',' '\n' | grep -qE '^ *avahi-daemon( |$)' ||
    fail "$(basename "$server_deb") does not recommend avahi-daemon"

echo "== lintian"
lintian_out=$(lintian --info "${debs[@]}" 2>&1 | grep -v '^running with root privileges is not recommended!$' || true)
printf '%s\n' "${lintian_out:-(nothing)}"
if grep -q '^E: ' <<<"$lintian_out"; then
    fail "lintian reports errors"
fi

echo "== the systemd unit as shipped"
# The server's package unpacked into a root of its own, beside the units that
# systemd itself ships (the targets the unit needs and is ordered after), so
# that systemd-analyze finds the unit where systemd looks for units and
# checks the program it starts inside that root.
unit_root=$work/unit-root
mkdir -p "$unit_root/lib/systemd/system"
find /lib/systemd/system/ -maxdepth 1 \( -type f -o -type l \) ! -name 'quelmir*' \
    -exec cp -P -t "$unit_root/lib/systemd/system" {} +
dpkg-deb -x "$server_deb" "$unit_root"
unit=$(dpkg-deb -c "$server_deb" | grep -oE '\./[^ ]*/systemd/system/quelmir-server\.service$' |
    sed 's/^\.//') || fail "$(basename "$server_deb") has no quelmir-server.service"
echo "  $unit: $(grep '^ExecStart=' "$unit_root$unit")"
verify=$(systemd-analyze verify --man=no --root="$unit_root" quelmir-server.service 2>&1) || {
    printf '%s\n' "$verify"
    fail "systemd-analyze verify rejects the unit as shipped"
}
[ -z "$verify" ] || { printf '%s\n' "$verify"; fail "systemd-analyze verify has remarks on the unit"; }

echo "== install into a throwaway root"
root=$work/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
: >"$admin/available"
# The root's package database holds the host's entries for the packages ours
# depend on, so that dpkg checks their versions without installing them; the
# programs run from the root on the host's libraries.
mapfile -t depends < <(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Depends; done |
    tr ',|' '\n\n' | sed -E 's/\(.*\)//; s/^ +//; s/ +$//' | sort -u)
dpkg-query --status "${depends[@]}" >"$admin/status" ||
    fail "a dependency is not installed on this machine: ${depends[*]}"
for p in "${depends[@]}"; do
    : >"$admin/info/$(dpkg-query -W -f='${binary:Package}' "$p").list"
done
echo 1 >"$admin/info/format"
# Everything in the root but dpkg's own database, which is checked apart.
snapshot() {
    (cd "$root" && find . -path ./var/lib/dpkg -prune -o -print | sort)
}
snapshot >"$work/before"

# Every file, whatever the host's dpkg configuration leaves out (a container's
# dpkg may skip manual pages). The packages have no maintainer scripts: one
# would have to run in the empty root, and fail there.
dpkg_root=(dpkg --root="$root" --log="$work/dpkg.log" --path-include='*')
if [ "$(id -u)" -ne 0 ]; then
    dpkg_root+=(--force-not-root)
fi
"${dpkg_root[@]}" --install "${debs[@]}"

for package in quelmir quelmir-server; do
    echo "== files of $package"
    count=0
    while IFS= read -r path; do
        [ "$path" = "/." ] && continue
        [ -e "$root$path" ] || fail "$package lists $path, which is not in the root"
        [ -d "$root$path" ] || { echo "  $path"; count=$((count + 1)); }
    done < <("${dpkg_root[@]}" --listfiles "$package")
    [ "$count" -gt 0 ] || fail "$package lists no file"
done

echo "== licence"
for package in quelmir quelmir-server; do
    copyright=$root/usr/share/doc/$package/copyright
    grep -q '^License: GPL-3+$' "$copyright" && grep -q '/usr/share/common-licenses/GPL-3' "$copyright" ||
        fail "$copyright does not give the GPL, version 3 or later"
    echo "  $package: $(grep -m 1 '^License: ' "$copyright")"
done

echo "== icon sizes"
icons=$root/usr/share/icons/hicolor
for size in 16 32 48 64 128 256; do
    png=$icons/${size}x${size}/apps/quelmir.png
    [ -f "$png" ] || fail "no ${size}x${size} icon"
    file "$png" | grep -q "PNG image data, $size x $size," || fail "$(file "$png")"
    echo "  $size: $(file -b "$png")"
done
[ -f "$icons/scalable/apps/quelmir.svg" ] || fail "no scalable icon"

echo "== the installed server"
server_version=$("$root/usr/bin/quelmir-server" --version)
[ "$(head -n 1 <<<"$server_version")" = "quelmir-server $version" ] &&
    grep -q '^License GPLv3+: GNU GPL version 3 or later' <<<"$server_version" ||
    fail "quelmir-server --version: $server_version"
sed 's/^/  /' <<<"$server_version"
"$root/usr/bin/quelmir-server" --port 0 >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do
    grep -q '^Listening on 127\.0\.0\.1:[0-9]' "$work/server.out" && break
    kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log"; fail "the server exited"; }
    sleep 0.1
done
listening=$(grep '^Listening on 127\.0\.0\.1:[0-9]' "$work/server.out") ||
    { cat "$work/server.log"; fail "the server did not listen"; }
echo "  $listening"
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true
server_pid=""

echo "== the installed client under Xvfb"
exec 3>"$work/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
    sleep 0.1
done
export DISPLAY=:$(head -n 1 "$work/display")
QT_QPA_PLATFORM=xcb "$root/usr/bin/quelmir" >"$work/client.log" 2>&1 &
client_pid=$!
window=""
for _ in $(seq 100); do
    # The window titled "Quelmir" whose class names the program.
    window=$(xwininfo -root -tree 2>/dev/null |
        sed -nE 's/^ +(0x[0-9a-f]+) "Quelmir": \("quelmir" "Quelmir"\).*/\1/p' | head -n 1)
    [ -n "$window" ] && xwininfo -id "$window" | grep -q 'Map State: IsViewable' && break
    window=""
    kill -0 "$client_pid" 2>/dev/null || { cat "$work/client.log"; fail "the client exited"; }
    sleep 0.1
done
[ -n "$window" ] || { cat "$work/client.log"; fail "no window \"Quelmir\" showed"; }
echo "  window $window: $(xwininfo -id "$window" | sed -nE 's/^ +(Width|Height): /\1 /p' | tr '\n' ' ')"
sizes=$(xprop -len 4000000 -id "$window" -notype _NET_WM_ICON | grep -oE 'Icon \([0-9]+ x [0-9]+\)' |
    sed -E 's/Icon \(([0-9]+) x ([0-9]+)\)/\1x\2/' | sort -n | tr '\n' ' ')
echo "  window icons: $sizes"
[ "$sizes" = "16x16 32x32 48x48 64x64 128x128 256x256 " ] || fail "the window's icons are $sizes"
kill "$client_pid"
wait "$client_pid" 2>/dev/null || true
client_pid=""

echo "== purge"
"${dpkg_root[@]}" --purge quelmir quelmir-server
snapshot >"$work/after"
if ! diff "$work/before" "$work/after"; then
    fail "purging left the root changed (< before installing, > after purging)"
fi
if grep -q '^Package: quelmir' "$admin/status" || ls "$admin/info" | grep -q '^quelmir'; then
    fail "the package database still knows a quelmir package"
fi
echo "Both packages installed, ran and went without a trace."
