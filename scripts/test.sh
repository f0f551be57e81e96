#!/usr/bin/env bash
# Builds everything and runs every test: the plain build, the same tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, and a short fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
passed=0
failed=0

# Runs ctest on a build folder and adds its counts to the totals.
run_ctest() {
    local log
    log=$(mktemp)
    local status=0
    ctest --test-dir "$1" --output-on-failure -j "$jobs" 2>&1 | tee "$log" || status=$?
    local summary
    summary=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    rm -f "$log"
    if [ -z "$summary" ]; then
        echo "ctest in $1 printed no summary" >&2
        exit 1
    fi
    local total bad
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
    bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
    return "$status"
}

echo "== plain build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
run_ctest build

echo "== sanitizer build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUELMIR_SANITIZE=ON \
    -DQUELMIR_BENCHMARKS=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1 \
LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp":print_suppressions=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest build-asan

if [ -f fuzz/CMakeLists.txt ]; then
    echo "== fuzz run"
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQUELMIR_FUZZ=ON -DQUELMIR_BENCHMARKS=OFF
    cmake --build build-fuzz -j "$jobs" --target fuzz_wire fuzz_relaysim
    # The relay simulation's fuzz target is built here and run by hand until
    # its open finding (fuzz/open/) is mended; its corpus runs in tst_relaysim.
    bash fuzz/run.sh build-fuzz/fuzz/fuzz_wire 60
    passed=$((passed + 1))
fi

# The client for Windows, under Wine, when Qt for Windows is already built:
# building it takes about an hour, more than a fresh CI machine has.
if bash scripts/windows.sh cached >/dev/null; then
    echo "== Windows tests"
    log=$(mktemp)
    status=0
    bash scripts/windows.sh test 2>&1 | tee "$log" || status=$?
    summary=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    rm -f "$log"
    if [ -z "$summary" ]; then
        echo "the Windows build printed no test summary" >&2
        exit 1
    fi
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
    bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
    [ "$status" -eq 0 ] || exit "$status"
else
    echo "Windows tests: skipped (build the cache with: bash scripts/windows.sh)"
fi

echo "tests: $passed passed, $failed failed"
