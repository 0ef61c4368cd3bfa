#!/usr/bin/env bash
# Times a three-way merge of three large inputs against `git merge-file -p` on
# the same files, both as whole processes that read the files and write the
# merged text (to /dev/null), and reports the median of several runs.
#
#   bench/merge/compare_git.sh MERGE_FILES [LINES] [RUNS] [WORKDIR]
#
# MERGE_FILES is the merge_files program from a Release build with
# -DTARVEL_BENCH=ON.
set -euo pipefail

driver=$(realpath "${1:?usage: compare_git.sh MERGE_FILES [LINES] [RUNS] [WORKDIR]}")
lines=${2:-200000}
runs=${3:-7}
work=${4:-/tmp/tarvel-merge-bench}
here=$(cd "$(dirname "$0")" && pwd)

python3 "$here/make_inputs.py" "$lines" "$work"
cd "$work"
wc -l base.txt left.txt right.txt | sed 's/^/  /'

# The two programs run in turns, so a busy machine slows both alike.
ours_times=() git_times=()
for ((i = 0; i < runs; i++)); do
  t0=$(date +%s%N)
  "$driver" left.txt base.txt right.txt >/dev/null || true
  t1=$(date +%s%N)
  git merge-file -p left.txt base.txt right.txt >/dev/null || true
  t2=$(date +%s%N)
  ours_times+=($(((t1 - t0) / 1000)))
  git_times+=($(((t2 - t1) / 1000)))
done
median_ms() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]/1000}'; }
ours=$(median_ms "${ours_times[@]}")
git_ms=$(median_ms "${git_times[@]}")
echo "merge_files (read, key, merge, write): ${ours} ms median of $runs"
echo "git merge-file -p:                     ${git_ms} ms median of $runs"
awk -v a="$ours" -v b="$git_ms" 'BEGIN {printf "ratio ours/git: %.2f\n", a / b}'

echo "breakdown of one run of ours (merge: best of $runs in-process runs):"
"$driver" --stats --repeat "$runs" left.txt base.txt right.txt 2>&1 >/dev/null | sed 's/^/  /'
# git's exit status stops counting at 127, so count its conflict markers.
echo "  git: $(git merge-file -p --diff3 left.txt base.txt right.txt | grep -c '^<<<<<<< ') conflicts (--diff3)"
