#!/usr/bin/env bash
# Builds the Release driver in build/linediff-rel and runs the comparison.
# Extra arguments go to compare.py (e.g. --sizes 20000,200000 --timeout 120).
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="${LINEDIFF_BENCH_BUILD:-$repo/build/linediff-rel}"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEL_BENCH=ON -DTARVEL_TESTS=OFF >/dev/null
cmake --build "$build" --target linediff_count -j4 >/dev/null
exec python3 "$repo/bench/linediff/compare.py" --driver "$build/bin/linediff_count" "$@"
