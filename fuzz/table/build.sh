#!/usr/bin/env bash
# Builds the table parser's fuzz target with clang's libFuzzer and
# AddressSanitizer/UBSan, and optionally runs it.
#
#   bash fuzz/table/build.sh [OUT_DIR]          build only
#   bash fuzz/table/build.sh OUT_DIR run SECS   build, replay the saved
#                                               inputs, then fuzz for SECS s
#
# The engine needs C++23; clang 16 with Debian's libstdc++ 12 lacks
# <expected>, so only the sources that do without it are built here (the
# parser, the detectors and the numeric test are exactly those).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/build/fuzz-table}
mkdir -p "$out"
out=$(cd "$out" && pwd)
cxx=${CXX_FUZZ:-clang++-16}
flags=(-std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$root")
"$cxx" "${flags[@]}" -o "$out/csv_fuzz" \
  "$here/csv_fuzz.cpp" \
  "$root/engine/table/csv.cpp" \
  "$root/engine/table/numeric.cpp" \
  "$root/engine/table/internal/unicode.cpp" \
  -licuuc -licudata
echo "built $out/csv_fuzz"

if [[ "${2:-}" == run ]]; then
  secs=${3:-180}
  corpus="$out/corpus"
  mkdir -p "$corpus"
  cp -n "$root/engine/table/tests/data/csv-spectrum/"*.csv "$corpus/" 2>/dev/null || true
  # Saved inputs that once broke something must keep passing.
  "$out/csv_fuzz" "$here/regressions/"*
  cd "$out"
  "$out/csv_fuzz" -max_total_time="$secs" -max_len=4096 -dict="$here/csv.dict" \
    -print_final_stats=1 "$corpus"
fi
