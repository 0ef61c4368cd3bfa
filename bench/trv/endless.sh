#!/usr/bin/env bash
# An input without end: `trv --report /dev/zero x` as a text, hex, image and
# table report, and `trv --report --hex --by-offset x /dev/zero`. Each must
# stop one byte past the 512 MiB limit with "file too large: 536870913 bytes
# (limit 536870912)". Then two different random files of 256 MiB by offset,
# every row of which differs: the report must print them all (exit 1). One
# line per case with the median wall time, the peak memory (GNU time's
# maximum resident size) and whether that peak stays within the limit plus
# one read chunk (4 MiB) and the few MiB the program itself takes.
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
head -c $((256 << 20)) /dev/urandom >"$work/random1"
head -c $((256 << 20)) /dev/urandom >"$work/random2"

limit_kib=$((512 * 1024))
chunk_kib=$((4 * 1024))
program_kib=$((16 * 1024))  # what trv takes at start and for a one-line file
too_large='file too large: 536870913 bytes (limit 536870912)'

# measure LABEL EXIT MESSAGE ARGS...: runs trv with ARGS, expecting the exit
# code and, when MESSAGE is not empty, that message on standard error.
measure() {
  local label=$1 expected=$2 message=$3
  shift 3
  local times=() peaks=() code start end
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s.%N)
    set +e
    /usr/bin/time -f %M -o "$work/peak" "$trv" --report "$@" >/dev/null 2>"$work/err"
    code=$?
    set -e
    end=$(date +%s.%N)
    if [[ $code -ne $expected ]] || { [[ -n $message ]] && ! grep -qF "$message" "$work/err"; }; then
      echo "endless.sh: $label: exit $code, expected $expected${message:+ and \"$message\"}:" >&2
      cat "$work/err" >&2
      exit 1
    fi
    times+=("$(echo "$end - $start" | bc -l)")
    peaks+=("$(tail -n 1 "$work/peak")")
  done
  local median_s peak_kib verdict=within
  median_s=$(printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p")
  peak_kib=$(printf '%s\n' "${peaks[@]}" | sort -n | tail -n 1)
  ((peak_kib <= limit_kib + chunk_kib + program_kib)) || verdict=OVER
  printf '%-28s median %6.2f s   peak %7.1f MiB   (limit 512 MiB + chunk 4 MiB: %s)\n' \
    "$label" "$median_s" "$(echo "$peak_kib / 1024" | bc -l)" "$verdict"
}

for kind in text hex image table; do
  flag=()
  [[ $kind == text ]] || flag=("--$kind")
  measure "$kind /dev/zero" 2 "$too_large" "${flag[@]}" /dev/zero "$work/x"
done
measure "hex by offset x /dev/zero" 2 "$too_large" --hex --by-offset "$work/x" /dev/zero
measure "hex by offset 2 x 256 MiB" 1 "" --hex --by-offset "$work/random1" "$work/random2"
