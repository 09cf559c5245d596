#!/usr/bin/env bash
# Builds the program and starts it. By default it serves dev/ on
# http://localhost:3000/ and opens that page; pass another page as
# BM_APP_URL=... to skip the local server.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BM_BUILD_DIR:-$root/build}
"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target brellowmint
if [ -z "${BM_APP_URL+x}" ]; then
  python3 -m http.server 3000 --bind 127.0.0.1 --directory "$root/dev" >/dev/null 2>&1 &
  server=$!
  trap 'kill $server 2>/dev/null' EXIT
  export BM_APP_URL=http://localhost:3000/
fi
"$build/src/brellowmint" "$@"
