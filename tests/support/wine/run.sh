#!/usr/bin/env bash
# run.sh PREFIX PROGRAM [ARGS...]: runs a Windows program under wine64 in the
# wine prefix PREFIX, which is made once (wineboot -i, time-limited) by
# whichever run comes first. ctest uses this as the cross build's emulator.
# Console programs need no display. Carriage returns are dropped from the
# output so that tools reading it see plain lines.
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} WINEARCH=win64
# No prompts to fetch the .NET or HTML engines of wine.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=$(command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
# A wine server's desktop keeps the display of the program that started it,
# and the unit tests share one server that mostly starts without one. So a
# program that makes windows (BM_WINE_DISPLAY=1) gets a prefix of its own,
# whose server is started afresh on that program's own display.
display=""
if [ "${BM_WINE_DISPLAY:-}" = 1 ] && [ -z "${DISPLAY:-}" ]; then
  display=1
  prefix=$prefix-display
  export WINEPREFIX=$prefix
fi
mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/.ready" ]; then
    rm -rf "$prefix"
    timeout 300 "$wine" wineboot -i >/dev/null 2>&1 || { echo "wineboot -i failed or timed out" >&2; exit 1; }
    timeout 60 "$wineserver" -w 2>/dev/null || true
    touch "$prefix/.ready"
  fi
) 9>"$prefix.lock"
set -o pipefail
if [ -n "$display" ]; then
  # One such program at a time; a server left by an earlier one would keep
  # that run's display, which is gone.
  exec 8>"$prefix.run.lock"
  flock 8
  "$wineserver" -k 2>/dev/null || true
  timeout 30 "$wineserver" -w 2>/dev/null || true
  xvfb-run -a "$wine" "$@" | tr -d '\r'
else
  "$wine" "$@" | tr -d '\r'
fi
