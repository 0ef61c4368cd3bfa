#!/usr/bin/env bash
# Times `trv --report` on 200,000-line pairs (output to /dev/null) against
# `git diff --no-index --histogram` on the same pairs, and the start-up time
# of `trv --version`. Uses hyperfine (Debian's package, installed by
# scripts/setup.sh). Build trv in Release first.
#
# Pairs: a generated 200,000-line pair of code-like text with an edit about
# every 40 lines (bench/text/make_inputs.py), and lib/typescript.js of
# typescript 5.3.3 and 5.4.5 (about 190,000 real lines, fetched with
# `npm pack`). Nothing is committed.
#
#   bench/trv/bench.sh TRV [WORKDIR] [RUNS]
set -euo pipefail

trv=$(realpath "${1:?usage: bench.sh TRV [WORKDIR] [RUNS]}")
work=${2:-/tmp/tarvel-trv-bench}
runs=${3:-15}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
cd "$work"

command -v hyperfine >/dev/null ||
  { echo "bench.sh: hyperfine is missing (bash scripts/setup.sh installs it)" >&2; exit 2; }

[[ -f gen200k.r ]] || python3 "$here/../text/make_inputs.py" gen200k.l gen200k.r --lines 200000
if [[ ! -f ts-5.4.5/package/lib/typescript.js ]]; then
  for v in 5.3.3 5.4.5; do
    mkdir -p "ts-$v"
    tarball=$(cd "ts-$v" && npm pack --silent "typescript@$v" | tail -n 1)
    tar -xzf "ts-$v/$tarball" -C "ts-$v"
  done
fi

# The median of one hyperfine command, in milliseconds.
median_ms() {  # json index
  python3 -c 'import json,sys; print("%.1f" % (json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["median"] * 1000))' "$1" "$2"
}

compare() {  # label left right
  local label=$1 l=$2 r=$3
  hyperfine -N -i --warmup 2 --runs "$runs" --export-json "$work/$label.json" \
    "$trv --report $l $r" "git diff --no-index --histogram $l $r" >/dev/null
  local ours git
  ours=$(median_ms "$work/$label.json" 0)
  git=$(median_ms "$work/$label.json" 1)
  printf '%-14s lines %7s / %7s   trv --report %8s ms   git diff --histogram %8s ms   git/trv %.2f\n' \
    "$label" "$(wc -l <"$l")" "$(wc -l <"$r")" "$ours" "$git" "$(echo "$git / $ours" | bc -l)"
  "$trv" --report "$l" "$r" | tail -n 1 | sed 's/^/    /' || true
}

compare gen200k "$work/gen200k.l" "$work/gen200k.r"
compare typescript.js "$work/ts-5.3.3/package/lib/typescript.js" "$work/ts-5.4.5/package/lib/typescript.js"

hyperfine -N --warmup 10 --runs 200 --export-json "$work/version.json" "$trv --version" >/dev/null
startup=$(median_ms "$work/version.json" 0)
printf 'trv --version start-up: median %s ms (target < 15 ms)\n' "$startup"
