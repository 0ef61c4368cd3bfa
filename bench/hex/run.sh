#!/usr/bin/env bash
# Hex benchmark on two 100 MiB files, warm cache, median wall time of RUNS
# whole-process runs (loading both files included):
#  1. by offset against `cmp -l | wc -l` (which lists every differing byte),
#     with 1,000 scattered changed bytes and with 1 % of the bytes changed;
#  2. aligned against by offset on the same pair, the right file holding 100
#     scattered insertions of 1 to 64 bytes.
# The in-process load and compare times follow each line.
#
#   bench/hex/run.sh [RUNS] [WORKDIR]
#
# Builds the Release driver in build/hex-rel (override with HEX_BENCH_BUILD).
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="${HEX_BENCH_BUILD:-$repo/build/hex-rel}"
runs=${1:-5}
work=${2:-/tmp/tarvel-hex-bench}

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEL_BENCH=ON \
  -DTARVEL_TESTS=OFF >/dev/null
cmake --build "$build" --target hex_compare -j4 >/dev/null
driver="$build/bin/hex_compare"

[[ -f "$work/inserted.bin" ]] || python3 "$repo/bench/hex/make_inputs.py" "$work"

median_ms() {  # command... -> median wall time in ms over $runs runs
  local times=() t0 t1
  bash -c "$*" >/dev/null 2>&1 || true  # warm the cache
  for ((i = 0; i < runs; i++)); do
    t0=$(date +%s%N)
    bash -c "$*" >/dev/null 2>&1 || true
    t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]/1000}'
}

by_offset_case() {  # name right-file
  local right="$work/$2" ours theirs
  ours=$(median_ms "$driver" "$work/base.bin" "$right")
  theirs=$(median_ms "cmp -l '$work/base.bin' '$right' | wc -l")
  awk -v n="$1" -v a="$ours" -v c="$theirs" 'BEGIN {
    printf "%-22s hex by offset %8.1f ms   cmp -l | wc -l %8.1f ms   ours/cmp %.2f\n", n, a, c, a / c }'
  echo "  differing bytes per cmp: $(cmp -l "$work/base.bin" "$right" | wc -l)"
  echo "  $("$driver" "$work/base.bin" "$right" 2>/dev/null || true)"
  { "$driver" --repeat "$runs" "$work/base.bin" "$right" 2>&1 >/dev/null || true; } | sed 's/^/  /'
}

echo "== by offset against cmp, 100 MiB per side, median of $runs"
by_offset_case "1,000 changed bytes" sparse.bin
by_offset_case "1 % changed bytes" dense.bin

echo "== aligned against by offset, 100 insertions, median of $runs"
offset_ms=$(median_ms "$driver" "$work/base.bin" "$work/inserted.bin")
aligned_ms=$(median_ms "$driver" --align "$work/base.bin" "$work/inserted.bin")
awk -v a="$aligned_ms" -v b="$offset_ms" 'BEGIN {
  printf "aligned %8.1f ms   by offset %8.1f ms   aligned/by offset %.2f\n", a, b, a / b }'
echo "  by offset: $("$driver" "$work/base.bin" "$work/inserted.bin" 2>/dev/null || true)"
echo "  aligned:   $("$driver" --align "$work/base.bin" "$work/inserted.bin" 2>/dev/null || true)"
for mode in "" --align; do
  { "$driver" $mode --repeat "$runs" "$work/base.bin" "$work/inserted.bin" 2>&1 >/dev/null || true; } |
    sed 's/^/  /'
done
