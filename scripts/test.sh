#!/usr/bin/env bash
# Builds everything and runs every test: the normal build (warnings as
# errors), then the tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer (leak detection on: the unit suites are
# leak-free), then the fuzzers for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BM_BUILD_DIR:-$root/build}
jobs=${BM_JOBS:-$(nproc)}  # BM_JOBS: fewer on a shared machine
"$root/scripts/deps.sh"

cmake -S "$root" -B "$build/test" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBM_WERROR=ON >/dev/null
cmake --build "$build/test" -j "$jobs"
ctest --test-dir "$build/test" --output-on-failure -j "$jobs"

cmake -S "$root" -B "$build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBM_WERROR=ON -DBM_SANITIZE=ON \
  -DBM_BUILD_BENCH=OFF >/dev/null
cmake --build "$build/asan" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$build/asan" --output-on-failure -j "$jobs" -LE e2e

if [ -x "$root/fuzz/run.sh" ]; then
  "$root/fuzz/run.sh" "$build/fuzz"
fi
