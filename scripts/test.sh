#!/usr/bin/env bash
# Builds everything and runs every test: first the layout check
# (scripts/check-format.sh), then the normal build (warnings as errors), then
# the tests again under AddressSanitizer and UndefinedBehaviorSanitizer (leak
# detection on: the unit suites are leak-free), then the fuzzers for a bounded time. Beside these, the Windows
# program is cross-built and its tests run under wine
# (scripts/build-windows.sh --test); its output goes to build/windows.log and
# is shown at the end. BM_WINDOWS=0 leaves it out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BM_BUILD_DIR:-$root/build}
jobs=${BM_JOBS:-$(nproc)}  # BM_JOBS: fewer on a shared machine
"$root/scripts/deps.sh"
"$root/scripts/check-format.sh"
mkdir -p "$build"

# The Windows side builds its libraries with configure scripts and runs wine
# tests that mostly wait, so it overlaps the Linux phases well.
windows_pid=""
if [ "${BM_WINDOWS:-1}" != 0 ]; then
  # A group of its own, so that a failed Linux phase can end all of it.
  BM_BUILD_DIR=$build BM_JOBS=$jobs setsid "$root/scripts/build-windows.sh" --test >"$build/windows.log" 2>&1 &
  windows_pid=$!
  trap 'kill -- -"$windows_pid" 2>/dev/null || true' EXIT
fi
# Each phase's start, and the time the one before it took.
started=$SECONDS current="" current_at=0
phase() {
  [ -z "$current" ] || echo "== $current: $((SECONDS - current_at)) s"
  current=$1 current_at=$SECONDS
  echo "== $1 ($(date -u +%T))"
}

phase "normal build and tests"
cmake -S "$root" -B "$build/test" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBM_WERROR=ON >/dev/null
cmake --build "$build/test" -j "$jobs"
ctest --test-dir "$build/test" --output-on-failure -j "$jobs"

phase "sanitizer build and tests"
cmake -S "$root" -B "$build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBM_WERROR=ON -DBM_SANITIZE=ON \
  -DBM_BUILD_BENCH=OFF >/dev/null
cmake --build "$build/asan" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$build/asan" --output-on-failure -j "$jobs" -LE e2e

if [ -x "$root/fuzz/run.sh" ]; then
  phase "fuzzers"
  BM_JOBS=$jobs "$root/fuzz/run.sh" "$build/fuzz"
fi

if [ -n "$windows_pid" ]; then
  phase "waiting for the Windows build and its wine tests"
  status=0
  wait "$windows_pid" || status=$?
  trap - EXIT
  tail -n 60 "$build/windows.log"
  if [ "$status" != 0 ]; then
    echo "the Windows build or its wine tests FAILED (full output: $build/windows.log)"
    exit "$status"
  fi
fi
phase "done"
echo "== all in $((SECONDS - started)) s"
