#!/usr/bin/env bash
# Cross-compiles the Windows program, build/windows/src/brellowmint.exe (x64,
# GUI subsystem), with mingw-w64 on Debian; `--test` then runs its tests under
# wine64. Installs the Debian packages in .ci/deps that are missing, and builds
# the libraries Debian does not ship for mingw-w64 once, into the user's cache
# folder (scripts/windows-deps.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BM_BUILD_DIR:-$root/build}/windows
jobs=${BM_JOBS:-$(nproc)}
run_tests=0
for arg in "$@"; do
  case $arg in
    --test) run_tests=1 ;;
    *) echo "usage: $0 [--test]" >&2; exit 2 ;;
  esac
done

"$root/scripts/deps.sh"
step_at=$SECONDS
took() { echo "== windows: $1 $((SECONDS - step_at)) s"; step_at=$SECONDS; }
mapfile -t prefixes < <(BM_JOBS=$jobs "$root/scripts/windows-deps.sh")
prefix_list=$(IFS=';'; echo "${prefixes[*]}")
took "libraries"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBM_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DBM_WIN_DEPS_PREFIXES="$prefix_list" \
  -DBM_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"
took "build"
if ((run_tests)); then
  ctest --test-dir "$build" --output-on-failure -j "$jobs"
  took "tests under wine"
fi
