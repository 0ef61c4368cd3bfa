#!/usr/bin/env bash
# Image comparison against ImageMagick, in one run: a SIZE × SIZE pair with
# scattered differences (one pixel in a thousand changed in one channel,
# plus fifty 40 × 40 patches), written as PAM, PNG, 32-bit BMP and
# uncompressed TIFF. For each format, whole-process wall time (median of
# RUNS) of
#   image_compare LEFT RIGHT      decode both, compare, paint the difference
#   image_compare --both-at-once  the same with the two decodes on two threads
#   compare -metric AE LEFT RIGHT null:
# and the two different-pixel counts, which must agree.
#
#   bench/image/bench_compare.sh IMAGE_COMPARE [SIZE] [RUNS] [WORKDIR]
#
# IMAGE_COMPARE is the image_compare program of a Release build with
# -DTARVEL_BENCH=ON. ImageMagick runs under a policy that lets it keep the
# pictures in memory (the distribution's default sends an 8k × 8k pair to a
# disk cache, or refuses it), once with all its OpenMP threads and once with
# one; ours always runs on one thread.
set -euo pipefail

driver=$(realpath "${1:?usage: bench_compare.sh IMAGE_COMPARE [SIZE] [RUNS] [WORKDIR]}")
size=${2:-8192}
runs=${3:-3}
work=${4:-/tmp/tarvel-image-bench}
im_convert=/usr/bin/convert-im6.q16
im_compare=/usr/bin/compare-im6.q16
[ -x "$im_compare" ] || { im_convert=/usr/bin/convert; im_compare=/usr/bin/compare; }
mkdir -p "$work/policy"
cat > "$work/policy/policy.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<policymap>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="8GiB"/>
  <policy domain="resource" name="area" value="1GP"/>
  <policy domain="resource" name="disk" value="16GiB"/>
</policymap>
XML
export MAGICK_CONFIGURE_PATH="$work/policy"

median_ms() {  # command... -> median wall time in ms over $runs runs
  local times=() t0 t1
  "$@" >/dev/null 2>&1 || true  # warm the cache
  for ((i = 0; i < runs; i++)); do
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.0f", a[int((NR+1)/2)]/1000}'
}

cd "$work"
if [ ! -f "left-$size.pam" ]; then
  "$driver" generate "$size" "$size" "left-$size.pam" "right-$size.pam" 1
fi
for side in left right; do
  [ -f "$side-$size.png" ] || "$im_convert" "$side-$size.pam" "$side-$size.png"
  [ -f "$side-$size.bmp" ] || "$im_convert" "$side-$size.pam" "$side-$size.bmp"
  [ -f "$side-$size.tif" ] || "$im_convert" "$side-$size.pam" -compress none "$side-$size.tif"
done

echo "== ${size}×${size} pair, median of $runs whole-process runs, $(nproc) cores"
printf '%-6s %10s %10s %10s %7s %12s %7s  %s\n' format "ours (ms)" "ours 2 dec" "IM (ms)" ratio \
  "IM 1 thread" ratio "different pixels (ours / ImageMagick)"
for ext in pam png bmp tif; do
  l="left-$size.$ext" r="right-$size.$ext"
  ours_count=$("$driver" "$l" "$r" | awk '/different/ {print $3}' || true)
  theirs_count=$("$im_compare" -metric AE "$l" "$r" null: 2>&1 || true)
  ours=$(median_ms "$driver" "$l" "$r")
  ours2=$(median_ms "$driver" --both-at-once "$l" "$r")
  theirs=$(median_ms "$im_compare" -metric AE "$l" "$r" null:)
  single=$(median_ms "$im_compare" -limit thread 1 -metric AE "$l" "$r" null:)
  ratio=$(awk -v a="$theirs" -v b="$ours" 'BEGIN {printf "%.1f×", a / b}')
  ratio1=$(awk -v a="$single" -v b="$ours" 'BEGIN {printf "%.1f×", a / b}')
  printf '%-6s %10s %10s %10s %7s %12s %7s  %s / %s\n' "$ext" "$ours" "$ours2" "$theirs" "$ratio" "$single" "$ratio1" \
    "$ours_count" "$theirs_count"
done
echo "== where our time goes (one run each)"
for ext in pam png bmp tif; do
  printf '%-6s ' "$ext"
  "$driver" "left-$size.$ext" "right-$size.$ext" | tail -1 || true
done
