#!/usr/bin/env bash
# quelmir-server --help and the server's manual page list the same options,
# with the same value names: an option added to one must be added to the
# other.
#
#   check_server_options.sh <quelmir-server> <quelmir-server.1>
set -euo pipefail
server=$1
page=$2

# "  -a, --address <address>  Listen on ..." gives "-a, --address address".
from_help=$("$server" --help |
    sed -nE 's/^  (-[^ ].*)$/\1/p' | sed -E 's/  .*//; s/[<>]//g' | sort)

# The tag lines of the OPTIONS section, as man shows them:
# "       -a, --address address".
from_page=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" |
    sed -n '/^OPTIONS$/,/^[A-Z]/p' | sed -nE 's/^       (-[^ ].*)$/\1/p' | sed -E 's/ +$//' | sort)

echo "== options in quelmir-server --help"
printf '%s\n' "$from_help"
echo "== options in $page"
printf '%s\n' "$from_page"

if [ -z "$from_help" ]; then
    echo "FAIL: found no option in quelmir-server --help" >&2
    exit 1
fi
if [ "$from_help" != "$from_page" ]; then
    echo "FAIL: the manual page and --help differ (< --help, > manual page):" >&2
    diff <(printf '%s\n' "$from_help") <(printf '%s\n' "$from_page") >&2 || true
    exit 1
fi
echo "The manual page lists every option of --help and no other."
