#!/usr/bin/env bash
# Times the whole two-way comparison (load both files, line diff, inline
# spans) against `git diff --no-index --histogram --word-diff=porcelain` on
# the same pairs, and reports the median wall time and peak memory of each.
#
#   bench/text/bench_git.sh DIFF_FILES [WORKDIR] [RUNS]
#
# Pairs: lib/typescript.js of typescript 5.3.3 and 5.4.5 (about 190,000
# real lines, fetched with `npm pack`), a generated 200,000-line pair with an
# edit about every 40 lines, and a generated pair of 100 MB (2.1 million
# lines) with an edit about every 60 lines. Nothing is committed. The two
# programs run alternately so a busy machine slows both alike.
set -euo pipefail

driver=$(realpath "${1:?usage: bench_git.sh DIFF_FILES [WORKDIR] [RUNS]}")
work=${2:-/tmp/tarvel-diff-bench}
runs=${3:-7}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
cd "$work"

if [[ ! -f ts-5.4.5/package/lib/typescript.js ]]; then
  for v in 5.3.3 5.4.5; do
    mkdir -p "ts-$v"
    tarball=$(cd "ts-$v" && npm pack --silent "typescript@$v" | tail -n 1)
    tar -xzf "ts-$v/$tarball" -C "ts-$v"
  done
fi
[[ -f gen200k.r ]] || python3 "$here/make_inputs.py" gen200k.l gen200k.r --lines 200000
[[ -f big.r ]] || python3 "$here/make_inputs.py" big.l big.r --lines 2100000 --hunk-every 60

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

measure() {  # label left right runs
  local label=$1 l=$2 r=$3 n=$4 ours=() git=() ours_mem=() git_mem=()
  for ((i = 0; i < n; i++)); do
    /usr/bin/time -f "%e %M" -o "$work/t.ours" "$driver" "$l" "$r" 2>/dev/null || true
    /usr/bin/time -f "%e %M" -o "$work/t.git" \
      git diff --no-index --histogram --word-diff=porcelain "$l" "$r" >/dev/null 2>&1 || true
    read -r t m < <(tail -n 1 "$work/t.ours"); ours+=("$t"); ours_mem+=("$m")
    read -r t m < <(tail -n 1 "$work/t.git"); git+=("$t"); git_mem+=("$m")
  done
  local o g om gm
  o=$(printf '%s\n' "${ours[@]}" | median)
  g=$(printf '%s\n' "${git[@]}" | median)
  om=$(printf '%s\n' "${ours_mem[@]}" | median)
  gm=$(printf '%s\n' "${git_mem[@]}" | median)
  printf '%-16s ours %6.2f s %5d MiB   git %6.2f s %5d MiB   speed-up %.2fx\n' \
    "$label" "$o" $((om / 1024)) "$g" $((gm / 1024)) "$(echo "$g / $o" | bc -l)"
  "$driver" "$l" "$r" 2>&1 | sed 's/^/    /' || true
}

measure "typescript.js" ts-5.3.3/package/lib/typescript.js ts-5.4.5/package/lib/typescript.js "$runs"
measure "generated 200k" gen200k.l gen200k.r "$runs"
measure "generated 100MB" big.l big.r $(((runs + 1) / 2))
