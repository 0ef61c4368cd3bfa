#!/usr/bin/env bash
# Start-up time (exec to the main window being viewable) and idle resident
# memory of TarvelCompare, side by side with a minimal Qt Widgets program
# (reference_window.cpp: a main window with eight menus and a label), on a
# private X display. Builds a Release tree first.
#
#   bench/app/startup.sh [BUILD_DIR] [RUNS]     (default build/h-e2e-rel, 10)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/h-e2e-rel}
runs=${2:-10}

log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEL_TESTS=OFF &&
       cmake --build "$build" -j 3 --target TarvelCompare; } >"$log" 2>&1; then
  grep -E -A5 "error|Error|FAILED" "$log" | head -40 >&2
  echo "startup.sh: the Release build of TarvelCompare failed" >&2
  exit 1
fi

# The reference program is built the same way (-O2, no sanitizers) but
# outside the project: it is no part of it.
reference=$build/bench-app
mkdir -p "$reference"
if [ "$here/reference_window.cpp" -nt "$reference/ReferenceWindow" ]; then
  # shellcheck disable=SC2046  # pkg-config's flags are words
  c++ -std=c++17 -O2 -fPIC "$here/reference_window.cpp" -o "$reference/ReferenceWindow" \
    $(pkg-config --cflags --libs Qt6Widgets)
fi

echo "TarvelCompare: $(stat -c %s "$build/bin/TarvelCompare") bytes;" \
  "ReferenceWindow: $(stat -c %s "$reference/ReferenceWindow") bytes"
/usr/bin/python3 -B "$here/startup.py" "$build/bin" "$reference" "$runs"
