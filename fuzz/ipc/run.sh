#!/usr/bin/env bash
# Builds the socket-message fuzz target with clang and libFuzzer (plus
# AddressSanitizer and UBSan) and runs it for SECONDS from a few valid and
# broken messages.
#
#   fuzz/ipc/run.sh [SECONDS] [BUILD_DIR]
#
# Needs clang-16 and libclang-rt-16-dev (third_party/apt-packages.txt). GCC
# 12's <expected> asks for the C++20 concepts feature level, which clang 16
# implements but does not yet announce; the build announces it for it.
# Crashes, if any, are left as crash-* files in BUILD_DIR/findings/ and listed
# at the end.
set -euo pipefail
seconds=${1:-180}
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${2:-$here/build/ipc-fuzz}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"
flags+=" -D__cpp_concepts=202002L -Wno-builtin-macro-redefined -Wno-macro-redefined"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DTARVEL_FUZZ=ON -DTARVEL_TESTS=OFF -DTARVEL_SANITIZE=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target fuzz_ipc_decode

corpus="$build/corpus" findings="$build/findings"
mkdir -p "$corpus" "$findings"
seed() { printf '%s\n' "$2" >"$corpus/seed-$1"; }
seed open '{"v":1,"type":"open","id":"12-34","paths":["/a/l.txt","/a/r.txt"],"wait":true,"titles":[]}'
seed merge '{"v":1,"type":"open","id":"x","paths":["l","r","b","o"],"wait":false}'
seed accepted '{"v":1,"type":"accepted","id":"\u4e2d\n\"\\"}'
seed done '{"id":"a","exit_code":-2147483648,"type":"done","v":1}'
seed error '{"v":1,"type":"error","message":"permission denied","x":[[{"y":null}]]}'
seed version '{"v":2,"type":"done"}'
seed broken '{"v":1,"type":"open","id":"a","paths":["p",1],"wait":"yes"'

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
echo "== fuzz_ipc_decode for ${seconds}s"
(cd "$findings" && "$build/bin/fuzz_ipc_decode" -max_total_time="$seconds" -timeout=10 \
   -rss_limit_mb=2560 -max_len=4096 -dict="$here/fuzz/ipc/ipc.dict" -print_final_stats=1 \
   "$corpus" 2>&1 |
   grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss_mb|==[0-9]+==ERROR|SUMMARY)' || true)
found=$(ls "$findings" | grep -c -E '^(crash|leak|timeout|oom)-' || true)
echo "== findings: $found"
ls "$findings" | grep -E '(crash|leak|timeout|oom)-' || true
[ "$found" -eq 0 ]
