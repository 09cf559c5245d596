#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (BM_FUZZ_SECONDS, 20 by default). Fails on any crash or sanitizer report.
# The targets are those fuzz/CMakeLists.txt declares.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-fuzz}
mkdir -p "$build" && build=$(cd "$build" && pwd)  # the fuzzers run from inside it
seconds=${BM_FUZZ_SECONDS:-20}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DBM_FUZZ=ON -DBM_SANITIZE=ON -DBM_BUILD_TESTS=OFF -DBM_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_all
targets=$(cat "$build/fuzz/targets.txt")

# One target per core at a time (BM_JOBS, else every core): each fuzzer is
# single-threaded and bounded by time, so they share nothing but the CPU.
jobs=${BM_JOBS:-$(nproc)}
run_one() {  # TARGET: runs it into its log; fails on a crash or a sanitizer report
  local target=$1 name=${1#fuzz_}
  local corpus="$build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  (cd "$build/fuzz" && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
     "./$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
     "$corpus" "$root/fuzz/seeds/$name") >"$build/fuzz/$name.log" 2>&1
}
rm -f "$build"/fuzz/*.status
for target in $targets; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  (status=0; run_one "$target" || status=$?; echo "$status" >"$build/fuzz/${target#fuzz_}.status") &
done
wait
# The fuzzer's progress lines went to its log; its last lines are shown either way.
status=0
for target in $targets; do
  log="$build/fuzz/${target#fuzz_}.log"
  echo "== $target for ${seconds}s"
  if [ "$(cat "$build/fuzz/${target#fuzz_}.status" 2>/dev/null)" = 0 ]; then
    tail -n 12 "$log"
  else
    tail -n 80 "$log"
    echo "$target FAILED"
    status=1
  fi
done
exit $status
