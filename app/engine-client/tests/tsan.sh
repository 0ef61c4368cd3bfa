#!/usr/bin/env bash
# Builds the client layer's tests with ThreadSanitizer in their own build
# folder and runs them. Not part of CI, which runs the AddressSanitizer build.
# Usage: bash app/engine-client/tests/tsan.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="${1:-$root/build/client-tsan}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" \
  -DTARVEL_SANITIZE=OFF -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_C_FLAGS=-fsanitize=thread \
  >/dev/null
cmake --build "$build" --target tarvel_engine_client_test tarvel_engine_client_teardown_test -j4
export QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
"$build/bin/tarvel_engine_client_test" "$@"
"$build/bin/tarvel_engine_client_teardown_test" "$@"
