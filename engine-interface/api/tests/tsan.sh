#!/usr/bin/env bash
# Builds the engine interface tests with ThreadSanitizer in their own build
# folder and runs them. Not part of CI, which runs the AddressSanitizer build.
# Usage: bash engine-interface/api/tests/tsan.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="${1:-$root/build/api-tsan}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" \
  -DTARVEL_SANITIZE=OFF -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_C_FLAGS=-fsanitize=thread
cmake --build "$build" --target tarvel_api_test -j4
"$build/bin/tarvel_api_test"
