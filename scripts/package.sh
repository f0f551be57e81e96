#!/usr/bin/env bash
# Builds the two Debian packages into dist/: quelmir (the client) and
# quelmir-server, from the same build folder as scripts/run.sh and
# scripts/test.sh, and shows what lintian says about them (failing on an
# error).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config build/CPackConfig.cmake -B "$work"
mkdir -p dist
rm -f dist/*.deb
mv "$work"/*.deb dist/

for deb in dist/*.deb; do
    echo
    echo "== $deb: $(stat -c %s "$deb") bytes"
    dpkg-deb --field "$deb" Package Version Installed-Size Depends
    dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print "    " $NF }'
done
echo
echo "== lintian"
remarks=$(lintian dist/*.deb 2>&1 | grep -v '^running with root privileges is not recommended!$' || true)
printf '%s\n' "${remarks:-(nothing)}"
if grep -q '^E: ' <<<"$remarks"; then
    echo "lintian finds errors in the packages" >&2
    exit 1
fi
