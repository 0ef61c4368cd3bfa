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
# Then inputs of millions of tiny pieces: two files of 100,000,000 line
# breaks (one line differs in the middle) as a text, HTML, merge and
# folder-by-rules report, and a table of one row of 20,971,521 empty fields
# (the last one differs): the median wall time, the peak memory and what it
# comes to a line of each side (a field).
#
#   [ONLY=limits|pieces] bench/trv/endless.sh TRV [RUNS]
#
# ONLY runs one of the two parts.
#
# TRV is the trv of a Release build (trv-image.so beside it).
set -euo pipefail
trv=$(realpath "${1:?usage: endless.sh TRV [RUNS]}")
runs=${2:-5}
command -v /usr/bin/time >/dev/null ||
  { echo "endless.sh: GNU time (/usr/bin/time) is missing" >&2; exit 2; }
only=${ONLY:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

limit_kib=$((512 * 1024))
chunk_kib=$((4 * 1024))
program_kib=$((16 * 1024))  # what trv takes at start and for a one-line file
too_large='file too large: 536870913 bytes (limit 536870912)'

# run_case LABEL EXIT MESSAGE ARGS...: runs trv RUNS times with ARGS,
# expecting the exit code and, when MESSAGE is not empty, that message on
# standard error; sets median_s and peak_kib.
run_case() {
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
  median_s=$(printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p")
  peak_kib=$(printf '%s\n' "${peaks[@]}" | sort -n | tail -n 1)
}

# measure LABEL EXIT MESSAGE ARGS...: one line of the first part.
measure() {
  local label=$1 verdict=within
  run_case "$@"
  ((peak_kib <= limit_kib + chunk_kib + program_kib)) || verdict=OVER
  printf '%-28s median %6.2f s   peak %7.1f MiB   (limit 512 MiB + chunk 4 MiB: %s)\n' \
    "$label" "$median_s" "$(echo "$peak_kib / 1024" | bc -l)" "$verdict"
}

# pieces LABEL EXIT COUNT UNIT ARGS...: one line of the second part, the
# peak also shown per piece (COUNT of them, each a UNIT).
pieces() {
  local label=$1 expected=$2 count=$3 unit=$4
  shift 4
  run_case "$label" "$expected" "" "$@"
  printf '%-34s median %6.2f s   peak %8.1f MiB   %5.1f bytes a %s\n' \
    "$label" "$median_s" "$(echo "$peak_kib / 1024" | bc -l)" \
    "$(echo "$peak_kib * 1024 / $count" | bc -l)" "$unit"
}

if [[ $only != pieces ]]; then
  printf 'x\n' >"$work/x"
  head -c $((256 << 20)) /dev/urandom >"$work/random1"
  head -c $((256 << 20)) /dev/urandom >"$work/random2"
  for kind in text hex image table; do
    flag=()
    [[ $kind == text ]] || flag=("--$kind")
    measure "$kind /dev/zero" 2 "$too_large" "${flag[@]}" /dev/zero "$work/x"
  done
  measure "hex by offset x /dev/zero" 2 "$too_large" --hex --by-offset "$work/x" /dev/zero
  measure "hex by offset 2 x 256 MiB" 1 "" --hex --by-offset "$work/random1" "$work/random2"
  rm -f "$work/random1" "$work/random2"
fi

if [[ $only != limits ]]; then
  lines=100000000
  fields=$(((20 << 20) + 1))
  mkdir "$work/old" "$work/new"
  python3 - "$work" "$lines" "$fields" <<'PY'
import sys
work, lines, fields = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
half = lines // 2
open(f"{work}/a", "wb").write(b"\n" * lines)
open(f"{work}/b", "wb").write(b"\n" * half + b"x" + b"\n" * (lines - half))
open(f"{work}/c.csv", "wb").write(b"," * (fields - 1))
open(f"{work}/d.csv", "wb").write(b"," * (fields - 1) + b"x")
PY
  ln "$work/a" "$work/old/t.txt"
  ln "$work/b" "$work/new/t.txt"
  sides=$((2 * lines))
  pieces "line breaks 2 x 100M, text" 1 "$sides" line "$work/a" "$work/b"
  pieces "line breaks 2 x 100M, HTML" 1 "$sides" line --format html "$work/a" "$work/b"
  pieces "line breaks 3 x 100M, merge" 0 $((3 * lines)) line "$work/a" "$work/b" "$work/a"
  pieces "line breaks 2 x 100M, folder rules" 1 "$sides" line --criteria rules \
    "$work/old" "$work/new"
  pieces "one row of 20,971,521 fields, table" 1 "$fields" field --table \
    "$work/c.csv" "$work/d.csv"
fi
