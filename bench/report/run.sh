#!/usr/bin/env bash
# Peak memory of large HTML text reports against the line diff alone, each
# measurement in its own process. Usage: bench/report/run.sh [BUILD_DIR]
# (a build configured with -DTARVEL_BENCH=ON, Release recommended).
set -euo pipefail
build=${1:-build/report-bench}
bin="$build/bin/report_memory"
[ -x "$bin" ] || { echo "run.sh: build report_memory first ($bin)" >&2; exit 2; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for kind in same edits; do
  for lines in 125000 250000 500000 1000000; do
    "$bin" --dir "$scratch" --kind "$kind" --diff-only "$lines"
    for view in 0 1; do
      "$bin" --dir "$scratch" --kind "$kind" --view "$view" "$lines"
    done
  done
done
