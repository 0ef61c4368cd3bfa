#!/usr/bin/env bash
# Table benchmark: a pair of generated CSV tables (default 1,000,000 rows x 10
# columns, 1% of the cells changed), compared keyed (by the id column) and
# unkeyed (rows aligned by a line diff) by the engine in a Release build, and
# the same pair by daff (its pinned npm tarball, unpacked by scripts/setup.sh)
# as the reference. Not run by CI.
#
#   bash bench/table/run.sh [ROWS] [COLS]
#
# Environment: BUILD (build folder, default build/table-release), WORK (data
# folder, default a temporary one), SKIP_DAFF=1 to time the engine only,
# DAFF_TIMEOUT (seconds, default 3600).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
rows=${1:-1000000}
cols=${2:-10}
build=${BUILD:-$root/build/table-release}
work=${WORK:-$(mktemp -d /tmp/tarvel-table-bench-XXXXXX)}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEL_BENCH=ON \
  -DTARVEL_TESTS=OFF >/dev/null
cmake --build "$build" --target table_compare -j4 >/dev/null

if [[ ! -f "$work/right.csv" ]]; then
  python3 "$here/make_tables.py" "$work" "$rows" "$cols" 0.01
fi
ls -l "$work"/left.csv "$work"/right.csv | awk '{print $5, $9}'

seconds() {  # runs a command, prints its wall time in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  python3 -c "print(f'{$end - $start:.2f}')"
}

echo "== engine (Release; load + parse with detection + compare; 3 runs each)"
echo "-- keyed by id"
"$build/bin/table_compare" "$work/left.csv" "$work/right.csv" --key 0 --repeat 3
echo "-- unkeyed (line diff of row keys)"
"$build/bin/table_compare" "$work/left.csv" "$work/right.csv" --repeat 3
ours_keyed=$(seconds "$build/bin/table_compare" "$work/left.csv" "$work/right.csv" --key 0)
ours_unkeyed=$(seconds "$build/bin/table_compare" "$work/left.csv" "$work/right.csv")
echo "engine wall time: keyed ${ours_keyed} s, unkeyed ${ours_unkeyed} s"

if [[ "${SKIP_DAFF:-0}" == 1 ]]; then exit 0; fi

daff=("node" "--max-old-space-size=16384" "$root/third_party/cache/daff/bin/daff.js")
[[ -f "${daff[2]}" ]] ||
  { echo "run.sh: daff is missing (bash scripts/setup.sh unpacks it)" >&2; exit 2; }
echo "== daff $("${daff[@]}" version 2>/dev/null || true)"
limit=${DAFF_TIMEOUT:-3600}
run_daff() {
  local label=$1; shift
  local t
  if t=$(seconds timeout "$limit" "${daff[@]}" diff --no-color --output "$work/daff-$label.csv" "$@" \
      "$work/left.csv" "$work/right.csv"); then
    echo "daff $label: $t s" >&2
    echo "$t"
  else
    echo "daff $label: failed or exceeded ${limit} s" >&2
    echo ""
  fi
}
daff_keyed=$(run_daff keyed --id id)
daff_unkeyed=$(run_daff unkeyed)
for mode in keyed unkeyed; do
  ours_var="ours_$mode"; daff_var="daff_$mode"
  if [[ -n "${!daff_var}" ]]; then
    echo "$mode: engine ${!ours_var} s, daff ${!daff_var} s, ratio $(python3 -c "print(f'{${!daff_var} / ${!ours_var}:.1f}')")x"
  fi
done
