#!/usr/bin/env bash
# An input without end: `trv --report /dev/zero x` as a text, hex, image and
# table report. Each must stop one byte past the 512 MiB limit with "file too
# large: 536870913 bytes (limit 536870912)". One line per kind with the
# median wall time, the peak memory (GNU time's maximum resident size) and
# whether that peak stays within the limit plus one read chunk (4 MiB) and
# the few MiB the program itself takes.
#
#   bench/trv/endless.sh TRV [RUNS]
#
# TRV is the trv of a Release build (trv-image.so beside it).
set -euo pipefail
trv=$(realpath "${1:?usage: endless.sh TRV [RUNS]}")
runs=${2:-5}
command -v /usr/bin/time >/dev/null ||
  { echo "endless.sh: GNU time (/usr/bin/time) is missing" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'x\n' >"$work/x"

limit_kib=$((512 * 1024))
chunk_kib=$((4 * 1024))
program_kib=$((16 * 1024))  # what trv takes at start and for a one-line file

for kind in text hex image table; do
  flag=()
  [[ $kind == text ]] || flag=("--$kind")
  times=() peaks=()
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s.%N)
    set +e
    /usr/bin/time -f %M -o "$work/peak" "$trv" --report "${flag[@]}" /dev/zero "$work/x" \
      >/dev/null 2>"$work/err"
    code=$?
    set -e
    end=$(date +%s.%N)
    if [[ $code -ne 2 ]] || ! grep -q 'file too large: 536870913 bytes (limit 536870912)' "$work/err"; then
      echo "endless.sh: $kind: exit $code, expected 2 and the too-large message:" >&2
      cat "$work/err" >&2
      exit 1
    fi
    times+=("$(echo "$end - $start" | bc -l)")
    peaks+=("$(tail -n 1 "$work/peak")")
  done
  median_s=$(printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p")
  peak_kib=$(printf '%s\n' "${peaks[@]}" | sort -n | tail -n 1)
  verdict=within
  ((peak_kib <= limit_kib + chunk_kib + program_kib)) || verdict=OVER
  printf '%-6s /dev/zero   median %6.2f s   peak %7.1f MiB   (limit 512 MiB + chunk 4 MiB: %s)\n' \
    "$kind" "$median_s" "$(echo "$peak_kib / 1024" | bc -l)" "$verdict"
done
