#!/usr/bin/env bash
# Sets up the machine, builds the release configuration and runs the main
# program on the paths given (two example files when none are given).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
build="$here/build/release"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEL_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
if [ $# -eq 0 ]; then
  set -- "$here/examples/left.txt" "$here/examples/right.txt"
fi
main="$build/bin/tarvel-inspect"
if [ -x "$main" ]; then
  exec "$main" "$@"
fi
echo "built; no main program yet"
