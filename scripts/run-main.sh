#!/usr/bin/env bash
# Sets up the machine, builds the release configuration and runs the command-
# line tool trv with the arguments given (a report on two example files when
# none are given).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
build="$here/build/release"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEL_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
if [ $# -eq 0 ]; then
  set -- --report "$here/examples/left.txt" "$here/examples/right.txt"
fi
main="$build/bin/trv"
if [ -x "$main" ]; then
  # trv exits 1 when it found differences: an outcome, not a failure.
  set +e
  "$main" "$@"
  code=$?
  set -e
  echo "trv exit code: $code (0 no differences, 1 differences, 2 error)"
  if [ "$code" -le 1 ]; then exit 0; fi
  exit "$code"
fi
echo "built; no main program yet"
