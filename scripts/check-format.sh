#!/usr/bin/env bash
# Fails on a C or C++ file of the repository that differs from .clang-format,
# naming each one. `scripts/check-format.sh --fix` rewrites them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
status=0
for f in "${files[@]}"; do
  if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "differs from .clang-format: $f (scripts/check-format.sh --fix)"
    status=1
  fi
done
exit $status
