#!/usr/bin/env bash
# Checks the two-way comparison on real files: the same files from two
# published versions of a few npm packages, fetched with `npm pack` at run
# time (nothing is committed). Every pair of text files present in both
# versions and not identical is compared by diff_files --check, which runs
# every invariant of the result and rebuilds the right file from the rows,
# once with the exact rules and once with case, white-space amount and blank
# lines ignored; the result digests of a 1-thread and an 8-thread run must
# agree.
#
#   bench/text/real_files.sh DIFF_FILES [WORKDIR]
#
# DIFF_FILES is the diff_files program (built with -DTARVEL_BENCH=ON).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/npm-packs.sh"

driver=${1:?usage: real_files.sh DIFF_FILES [WORKDIR]}
work=${2:-/tmp/tarvel-diff-cases}
driver=$(realpath "$driver")
mkdir -p "$work/packs"

packages=("${npm_version_pairs[@]}")


total=0 passed=0 failed=0 lines=0
failures=()
for entry in "${packages[@]}"; do
  read -r name v_old v_new <<<"$entry"
  old_dir=$(unpack "$name" "$v_old")
  new_dir=$(unpack "$name" "$v_new")
  while IFS= read -r rel; do
    l="$old_dir/$rel" r="$new_dir/$rel"
    [[ -f $r ]] || continue
    cmp -s "$l" "$r" && continue
    grep -qP '\x00' "$l" "$r" 2>/dev/null && continue
    total=$((total + 1))
    set +e
    out=$("$driver" --check "$l" "$r" 2>&1)
    rc=$?
    loose=$("$driver" --check --ignore-case --ignore-ws 5 --ignore-blank "$l" "$r" 2>&1)
    rc2=$?
    d1=$("$driver" --threads 1 "$l" "$r" 2>&1 | sed -n 's/.*digest //p')
    d8=$("$driver" --threads 8 "$l" "$r" 2>&1 | sed -n 's/.*digest //p')
    set -e
    if [[ -z $d1 || $d1 != "$d8" ]]; then
      out="$out
1 and 8 threads differ: $d1 $d8"
      rc=3
    fi
    if ((rc2 == 3 || rc2 == 2)) || ! grep -q "check ok" <<<"$loose"; then
      out="$out
with loose rules: $loose"
      rc=3
    fi
    if ((rc == 3 || rc == 2)) || ! grep -q "check ok" <<<"$out"; then
      failed=$((failed + 1))
      failures+=("$name/$rel: $out")
    else
      passed=$((passed + 1))
      n=$(sed -n 's/^lines \([0-9]*\) .*/\1/p' <<<"$out")
      lines=$((lines + n))
    fi
  done < <(cd "$old_dir" && find . -type f | sed 's|^\./||' | sort)
done

for f in "${failures[@]}"; do echo "FAILED $f"; done
echo "pairs $total, left lines $lines"
echo "$passed passed, $failed failed"
((failed == 0))
