#!/usr/bin/env bash
# The desktop entry and the AppStream metadata pass their validators without a
# remark, and the metadata has what a software centre shows: a summary and a
# description in Russian and in English, the licence, the content rating and
# this version's release. It names no web address, since Quelmir has no site;
# the screenshot its comment offers to whoever serves a catalogue is in the
# repository, at the size the comment gives.
#
#   check_desktop_metadata.sh <desktop file> <metainfo file> <version>
set -euo pipefail
desktop=$1
metainfo=$2
version=$3
status=0

fail() {
    echo "FAIL: $*" >&2
    status=1
}

echo "== desktop-file-validate $desktop"
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate exited with $?"
if [ -n "$out" ]; then
    printf '%s\n' "$out"
    fail "desktop-file-validate has remarks"
fi

echo "== appstreamcli validate --no-net --pedantic $metainfo"
out=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1) || fail "appstreamcli exited with $?"
printf '%s\n' "$out"
if grep -qE '^[EWIP]: ' <<<"$out"; then
    fail "appstreamcli has remarks"
fi

# One element per line in the file, as it is written.
has() {
    grep -qE "$1" "$metainfo" || fail "$metainfo has no $2"
}
has '<summary>[^<]+</summary>' "English summary"
has '<summary xml:lang="ru">[^<]+</summary>' "Russian summary"
has '^ *<p>$' "English description"
has '^ *<p xml:lang="ru">$' "Russian description"
has '<project_license>GPL-3\.0-or-later</project_license>' "GPL-3.0-or-later licence"
has '<content_rating type="oars-1\.1">' "content rating"
has "<release version=\"${version//./\\.}\"" "release $version"
has '<launchable type="desktop-id">'"$(basename "$desktop")"'</launchable>' \
    "launchable $(basename "$desktop")"

if grep -nE '[a-z]+://' "$metainfo"; then
    fail "$metainfo names a web address"
fi

name=$(grep -oE 'screenshots/[^ ,]+\.png' "$metainfo" | head -n 1 || true)
size=$(sed -nE 's|.*<image type="source" width="([0-9]+)" height="([0-9]+)">.*|\1 \2|p' "$metainfo")
read -r width height <<<"$size"
shot=$(dirname "$metainfo")/$name
if [ -z "$name" ] || [ ! -f "$shot" ] || [ -z "$height" ]; then
    fail "no screenshot offered with its size in $metainfo, or its image is not in the repository"
elif ! file "$shot" | grep -q "PNG image data, $width x $height,"; then
    fail "$(file "$shot"), not ${width} x ${height} as the metadata says"
fi

exit "$status"
