#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (BM_FUZZ_SECONDS, 20 by default). Fails on any crash or sanitizer report.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-fuzz}
mkdir -p "$build" && build=$(cd "$build" && pwd)  # the fuzzers run from inside it
seconds=${BM_FUZZ_SECONDS:-20}
targets="fuzz_protocol_call fuzz_bridge_message fuzz_url_roundtrip fuzz_urlpattern fuzz_glob fuzz_handoff
  fuzz_frame_message fuzz_update_manifest fuzz_minisign_text fuzz_zip_extract"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DBM_FUZZ=ON -DBM_SANITIZE=ON -DBM_BUILD_TESTS=OFF -DBM_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target $targets

status=0
for target in $targets; do
  name=${target#fuzz_}
  corpus="$build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  echo "== $target for ${seconds}s"
  log="$build/fuzz/$name.log"
  # The fuzzer's progress lines go to a log; its last lines are shown either way.
  if (cd "$build/fuzz" && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "./$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        "$corpus" "$root/fuzz/seeds/$name") >"$log" 2>&1; then
    tail -n 12 "$log"
  else
    tail -n 80 "$log"
    echo "$target FAILED"
    status=1
  fi
done
exit $status
