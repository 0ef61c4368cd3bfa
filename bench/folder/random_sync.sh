#!/usr/bin/env bash
# The randomized synchronisation check on many seeds: two random trees per
# seed, each of the five modes planned, executed and checked against the
# disk (the unit test runs 20 seeds; this runs 200 by default).
#
#   bench/folder/random_sync.sh [BUILD_DIR] [SEEDS] [FIRST_SEED]
#
# BUILD_DIR is a configured build tree with tests (default build/test); the
# test program is built there if needed.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build/test}
seeds=${2:-200}
first=${3:-1}
cmake --build "$build" --target tarvel_folder_random_sync_test >/dev/null
bin=$(find "$build" -name tarvel_folder_random_sync_test -type f -perm -u+x | head -n 1)
start=$(date +%s.%N)
TARVEL_RANDOM_SYNC_SEEDS=$seeds TARVEL_RANDOM_SYNC_FIRST=$first TARVEL_RANDOM_SYNC_STATS=1 \
  "$bin" --gtest_brief=1
end=$(date +%s.%N)
echo "seeds $first..$((first + seeds - 1)), 5 modes each: $(echo "$end - $start" | bc) s"
