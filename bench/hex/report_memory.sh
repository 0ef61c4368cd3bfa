#!/usr/bin/env bash
# Peak memory and wall time of the aligned hex report, `trv --report --hex`,
# on two files of SIZE bytes (default 300,000,000) with about 3,000 changed
# bytes: 2,990 single bytes changed at scattered places and ten insertions of
# one byte, so the sides also fall out of step. Warm cache; the figures of
# /usr/bin/time -v for each of RUNS runs, then their median. Given a second
# trv (an older build, say), it is measured on the same pair and the two
# reports must be the same byte for byte.
#
#   bench/hex/report_memory.sh [RUNS] [WORKDIR] [OTHER_TRV]
#
# Builds the Release trv in build/release (override with HEX_BENCH_BUILD).
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="${HEX_BENCH_BUILD:-$repo/build/release}"
runs=${1:-3}
work=${2:-/tmp/tarvel-hex-report-bench}
other=${3:-}
size=${SIZE:-300000000}

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEL_BENCH=ON >/dev/null
cmake --build "$build" --target trv -j3 >/dev/null
trv="$build/bin/trv"

mkdir -p "$work"
if [[ ! -f "$work/right.bin" || $(stat -c %s "$work/left.bin") != "$size" ]]; then
  python3 - "$work" "$size" <<'PY'
import os, random, sys
work, size = sys.argv[1], int(sys.argv[2])
rng = random.Random(53)
block = 1 << 24
left = b"".join(rng.randbytes(min(block, size - at)) for at in range(0, size, block))
with open(os.path.join(work, "left.bin"), "wb") as f:
    f.write(left)
right = bytearray(left)
for pos in rng.sample(range(size), 2990):
    right[pos] ^= 0x5A
for pos in sorted(rng.sample(range(1, size), 10), reverse=True):
    right[pos:pos] = bytes([rng.randrange(256)])
with open(os.path.join(work, "right.bin"), "wb") as f:
    f.write(right)
PY
fi

measure() {  # name trv -> one line per run and the medians
  local name=$1 program=$2 rss=() wall=() line
  cat "$work/left.bin" "$work/right.bin" >/dev/null  # warm the cache
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -v "$program" --report --hex "$work/left.bin" "$work/right.bin" \
      >"$work/$name.txt" 2>"$work/$name.time" || [[ $? == 1 ]]
    rss+=($(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/$name.time"))
    wall+=($(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0;
      for (k = 1; k <= n; k++) s = s * 60 + p[k]; print s}' "$work/$name.time"))
  done
  printf '%s\n' "${rss[@]}" | sort -n | awk -v n="$name" -v w="$(printf '%s\n' "${wall[@]}" |
    sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')" \
    '{a[NR]=$1} END {printf "%-8s peak RSS %8.1f MiB   wall %6.2f s   (median of %d)\n",
      n, a[int((NR+1)/2)] / 1024, w, NR}'
}

echo "== trv --report --hex (aligned), $size bytes per side"
echo "   load: $(cut -d' ' -f1-3 /proc/loadavg)"
measure this "$trv"
tail -1 "$work/this.txt"
if [[ -n "$other" ]]; then
  measure other "$other"
  cmp "$work/this.txt" "$work/other.txt" && echo "reports identical"
fi
echo "   load: $(cut -d' ' -f1-3 /proc/loadavg)"
