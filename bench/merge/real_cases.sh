#!/usr/bin/env bash
# Checks the three-way merge on real files against `git merge-file --diff3`.
#
# Three published versions of a few npm packages are fetched with `npm pack`
# (nothing is committed): for every file present in all three versions and
# changed in at least one later version, the oldest is the base, the middle
# one the left side and the newest the right side. Each case is merged by
# merge_files and by git; wherever git reports no conflict we must report
# none either and write byte-identical text.
#
#   bench/merge/real_cases.sh MERGE_FILES [WORKDIR]
#
# MERGE_FILES is the merge_files program (built with -DTARVEL_BENCH=ON).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/npm-packs.sh"

driver=${1:?usage: real_cases.sh MERGE_FILES [WORKDIR]}
work=${2:-/tmp/tarvel-merge-cases}
driver=$(realpath "$driver")
mkdir -p "$work/packs" "$work/out"

# package, then base, left, right versions.
packages=(
  "semver 7.5.0 7.5.4 7.6.0"
  "express 4.17.1 4.18.2 4.19.2"
  "commander 9.4.0 9.5.0 10.0.0"
  "debug 4.3.1 4.3.4 4.3.5"
  "yargs-parser 21.0.0 21.1.0 21.1.1"
  "minimatch 9.0.0 9.0.3 9.0.4"
  "axios 1.4.0 1.5.0 1.6.0"
  "lodash 4.17.19 4.17.20 4.17.21"
  "yaml 2.3.1 2.3.4 2.4.0"
  # The left is a fix released on an older line, the right the main line
  # after it: two sides that changed independently, as in a real merge.
  "qs 6.9.6 6.9.7 6.10.3"
  "semver 5.7.1 5.7.2 6.3.0"
  "json5 1.0.1 1.0.2 2.0.0"
  "node-fetch 2.6.1 2.6.7 3.0.0"
  "minimatch 3.0.4 3.1.2 4.0.0"
  "yargs-parser 13.1.1 13.1.2 15.0.0"
  "ini 1.3.5 1.3.8 2.0.0"
  "debug 2.6.8 2.6.9 3.0.0"
  "cross-spawn 6.0.5 6.0.6 7.0.0"
  "ws 7.4.6 7.5.10 8.0.0"
  "body-parser 1.19.0 1.20.3 2.0.0"
  "send 0.17.2 0.19.0 1.0.0"
)


total=0 same_clean=0 both_conflict=0 we_only=0 git_only=0 differ=0
report=()
for entry in "${packages[@]}"; do
  read -r name v_base v_left v_right <<<"$entry"
  base_dir=$(unpack "$name" "$v_base")
  left_dir=$(unpack "$name" "$v_left")
  right_dir=$(unpack "$name" "$v_right")
  while IFS= read -r rel; do
    b="$base_dir/$rel" l="$left_dir/$rel" r="$right_dir/$rel"
    [[ -f $l && -f $r ]] || continue
    if cmp -s "$b" "$l" && cmp -s "$b" "$r"; then continue; fi
    # git refuses binary files; so do we here.
    if grep -qP '\x00' "$b" "$l" "$r" 2>/dev/null; then continue; fi
    total=$((total + 1))
    id="$name@$v_base/${rel//\//_}"
    mkdir -p "$work/out/$name@$v_base"
    set +e
    git merge-file -p --diff3 -L left -L base -L right "$l" "$b" "$r" >"$work/out/$id.git" 2>/dev/null
    git_rc=$?
    "$driver" --stats "$l" "$b" "$r" >"$work/out/$id.ours" 2>"$work/out/$id.stats"
    our_rc=$?
    ours_n=$(sed -n 's/.* conflicts \([0-9]*\) .*/\1/p' "$work/out/$id.stats")
    set -e
    if ((our_rc > 1 || git_rc < 0 || git_rc > 127)); then
      report+=("ERROR   $id (git $git_rc, ours $our_rc)")
      differ=$((differ + 1))
      continue
    fi
    if ((git_rc == 0 && our_rc == 0)); then
      if cmp -s "$work/out/$id.git" "$work/out/$id.ours"; then
        same_clean=$((same_clean + 1))
      else
        differ=$((differ + 1))
        report+=("DIFFERS $id: both clean, texts differ")
      fi
    elif ((git_rc == 0)); then
      we_only=$((we_only + 1))
      report+=("CONFLICT-ONLY-US $id (ours $ours_n)")
    elif ((our_rc == 0)); then
      git_only=$((git_only + 1))
      report+=("CONFLICT-ONLY-GIT $id ($git_rc in git)")
    else
      both_conflict=$((both_conflict + 1))
      report+=("BOTH-CONFLICT $id (git $git_rc, ours $ours_n)")
    fi
  done < <(cd "$base_dir" && find . -type f | sed 's|^\./||' | sort)
done

printf '%s\n' "${report[@]}"
echo
echo "cases: $total"
echo "clean in both, identical text: $same_clean"
echo "conflicts in both: $both_conflict"
echo "clean in git, conflict in ours: $we_only"
echo "conflict in git, clean in ours: $git_only"
echo "clean in both but different text, or errors: $differ"
echo "outputs: $work/out"
((we_only == 0 && differ == 0))
