#!/usr/bin/env bash
# Builds the table fuzz targets with clang and libFuzzer (plus AddressSanitizer
# and UBSan), replays the saved regression inputs, then runs each target for
# SECONDS starting from the csv-spectrum test files.
#
#   fuzz/table/run.sh [SECONDS] [BUILD_DIR]
#
# Needs clang-16 and libclang-rt-16-dev (third_party/apt-packages.txt). GCC
# 12's <expected> asks for the C++20 concepts feature level, which clang 16
# implements but does not yet announce; the build announces it for it.
# Crashes, if any, are left as crash-* files in BUILD_DIR/findings/<target>/
# and listed at the end; copy each into fuzz/table/regressions/<target>/.
set -euo pipefail
seconds=${1:-60}
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${2:-$here/build/table-fuzz}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"
flags+=" -D__cpp_concepts=202002L -Wno-builtin-macro-redefined -Wno-macro-redefined"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DTARVEL_FUZZ=ON -DTARVEL_TESTS=OFF -DTARVEL_SANITIZE=OFF >/dev/null
targets=(csv compare)
cmake --build "$build" -j "${JOBS:-4}" --target "${targets[@]/#/fuzz_table_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
regressions="$here/fuzz/table/regressions"
crashes=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t" findings="$build/findings/$t"
  mkdir -p "$corpus" "$findings"
  cp -n "$here"/engine/table/tests/data/csv-spectrum/*.csv "$corpus/" 2>/dev/null || true
  if compgen -G "$regressions/$t/*" >/dev/null; then
    echo "== fuzz_table_$t: saved inputs"
    "$build/bin/fuzz_table_$t" "$regressions/$t"/* 2>&1 | grep -E '^(Executed|==[0-9]+==ERROR|SUMMARY)' || true
  fi
  echo "== fuzz_table_$t for ${seconds}s"
  (cd "$findings" && "$build/bin/fuzz_table_$t" -max_total_time="$seconds" -timeout=10 \
     -rss_limit_mb=2560 -max_len=8192 -dict="$here/fuzz/table/csv.dict" -print_final_stats=1 \
     "$corpus" 2>&1 |
     grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss_mb|==[0-9]+==ERROR|SUMMARY|invariant)' || true)
  found=$(ls "$findings" | grep -c -E '^(crash|leak|timeout|oom)-' || true)
  crashes=$((crashes + found))
done
echo "== findings: $crashes"
ls "$build"/findings/*/ 2>/dev/null | grep -E '(crash|leak|timeout|oom)-' || true
[ "$crashes" -eq 0 ]
