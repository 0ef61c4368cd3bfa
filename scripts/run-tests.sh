#!/usr/bin/env bash
# Sets up the machine, builds everything with AddressSanitizer and UBSan and
# runs every test. This is what CI runs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
# Unoptimised with light debug info: compiles in half the time, and the
# sanitized tests still run in seconds.
build="$here/build/test"
jobs=$(nproc)
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" -DCMAKE_C_FLAGS_DEBUG="-O0 -g1" \
  -DTARVEL_SANITIZE=ON -DTARVEL_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs"
# Stacks of allocations are unwound in full, through the system libraries
# built without frame pointers (the C library, Qt): a leak report names the
# code that made the object, not only malloc's caller inside libc.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:fast_unwind_on_malloc=0}
# Leaks that a system library owns and frees itself (see the file), matched
# without a word on standard error, which the tests of trv's output read;
# options given by the caller come after these and win.
export LSAN_OPTIONS="suppressions=$here/scripts/lsan-suppressions.txt:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 600
