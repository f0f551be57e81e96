#!/usr/bin/env bash
# Runs a libFuzzer target for a bounded time, starting from the shipped seed
# corpus (fuzz/corpus unless another folder is given). Exits non-zero when
# the fuzzer finds anything; the input that shows it is kept next to the
# binary.
#
#   bash fuzz/run.sh <fuzz binary> [seconds] [seed corpus folder]
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 3 ]; then
    echo "usage: $0 <fuzz binary> [seconds] [seed corpus folder]" >&2
    exit 2
fi
binary=$(realpath "$1")
seconds=${2:-60}
seeds=$(realpath "${3:-$(dirname "$0")/corpus}")
artifacts=$(dirname "$binary")/findings/
mkdir -p "$artifacts"

# New inputs go to a scratch directory so the shipped corpus stays as it is.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

"$binary" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts" "$work" "$seeds"
