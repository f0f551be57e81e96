#!/usr/bin/env bash
# Each manual page formats without a warning and names this version.
#
#   check_man_pages.sh <version> <page>...
set -euo pipefail
version=$1
shift
status=0

# The pages hold Russian words, so they are read in a UTF-8 locale, as
# lintian and every Russian-speaking user read them.
export LC_ALL=C.UTF-8 MANWIDTH=80
for page in "$@"; do
    echo "== man --warnings -l $page"
    warnings=$(man --warnings -l "$page" 2>&1 >/dev/null) || {
        echo "FAIL: man exited with $?" >&2
        status=1
    }
    if [ -n "$warnings" ]; then
        printf '%s\n' "$warnings"
        echo "FAIL: man printed warnings for $page" >&2
        status=1
    fi
    if ! grep -qE "^\.TH .*\"Quelmir ${version//./\\.}\"" "$page"; then
        echo "FAIL: the .TH line of $page does not name Quelmir $version" >&2
        status=1
    fi
done
exit "$status"
