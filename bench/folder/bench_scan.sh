#!/usr/bin/env bash
# Folder benchmark, in one run:
#  1. 100,000 generated files per side, quick criteria (size and time), warm
#     cache: the folder scan against `rsync -rn --delete` and `diff -rq` on the
#     same trees (median wall time of RUNS whole-process runs each);
#  2. content criteria on 1 GiB of equal files (one 1 GiB pair, and sixteen
#     64 MiB pairs), against `cmp` on the same pairs: throughput in MB/s;
#  3. the peak resident memory per node of the scan.
#
#   bench/folder/bench_scan.sh FOLDER_SCAN [FILES] [RUNS] [WORKDIR]
#
# FOLDER_SCAN is the folder_scan program of a Release build with
# -DTARVEL_BENCH=ON.
set -euo pipefail

driver=$(realpath "${1:?usage: bench_scan.sh FOLDER_SCAN [FILES] [RUNS] [WORKDIR]}")
files=${2:-100000}
runs=${3:-5}
work=${4:-/tmp/tarvel-folder-bench}
here=$(cd "$(dirname "$0")" && pwd)

median_ms() {  # command... -> median wall time in ms over $runs runs
  local times=() t0 t1
  "$@" >/dev/null 2>&1 || true  # warm the cache
  for ((i = 0; i < runs; i++)); do
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]/1000}'
}

echo "== quick criteria, $files files per side, warm cache, median of $runs"
python3 "$here/make_tree.py" "$files" "$work/tree"
ours=$(median_ms "$driver" --no-excludes "$work/tree/l" "$work/tree/r")
rsync_ms=$(median_ms rsync -rn --delete "$work/tree/l/" "$work/tree/r/")
diff_ms=$(median_ms diff -rq "$work/tree/l" "$work/tree/r")
echo "folder_scan (quick):   $ours ms"
echo "rsync -rn --delete:    $rsync_ms ms"
echo "diff -rq:              $diff_ms ms"
awk -v a="$ours" -v b="$rsync_ms" -v c="$diff_ms" \
  'BEGIN {printf "ratio ours/rsync %.2f, ours/diff %.2f\n", a / b, a / c}'
echo "in-process scan and memory:"
"$driver" --no-excludes --repeat "$runs" "$work/tree/l" "$work/tree/r" 2>&1 >/dev/null | sed 's/^/  /'
echo "single thread:"
"$driver" --threads 1 --no-excludes --repeat "$runs" "$work/tree/l" "$work/tree/r" 2>&1 >/dev/null |
  grep 'best scan' | sed 's/^/  /'

content_case() {  # name count size_mib
  local dir="$work/content-$1" count=$2 mib=$3
  rm -rf "$dir"
  mkdir -p "$dir/l" "$dir/r"
  for ((k = 0; k < count; k++)); do
    head -c $((mib * 1048576)) /dev/urandom >"$dir/l/f$k.bin"
    cp "$dir/l/f$k.bin" "$dir/r/f$k.bin"
  done
  local bytes=$((count * mib * 1048576))
  local ours_ms cmp_ms
  ours_ms=$(median_ms "$driver" --no-excludes --content "$dir/l" "$dir/r")
  cmp_all() { for ((k = 0; k < count; k++)); do cmp "$dir/l/f$k.bin" "$dir/r/f$k.bin"; done; }
  cmp_ms=$(median_ms cmp_all)
  awk -v n="$1" -v b="$bytes" -v a="$ours_ms" -v c="$cmp_ms" 'BEGIN {
    printf "%-12s folder_scan --content %7.1f ms (%6.0f MB/s)   cmp %7.1f ms (%6.0f MB/s)   ours/cmp throughput %.2f\n",
      n, a, b / a / 1000, c, b / c / 1000, c / a }'
  rm -rf "$dir"
}

echo "== content criteria on 1 GiB of equal files per side, warm cache, median of $runs"
content_case "1 x 1 GiB" 1 1024
content_case "16 x 64 MiB" 16 64
