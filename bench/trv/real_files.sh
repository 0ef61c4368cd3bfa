#!/usr/bin/env bash
# Checks `trv --report` on real files against cmp and git.
#
# Two-way: the same files of two published versions of a few npm packages
# (fetched with `npm pack` at run time; nothing is committed). For every
# text file present in both versions, trv must exit 1 exactly when `cmp`
# finds the files different (default, exact rules), and its changed,
# left-only and right-only line totals must stay within 2% of the lines
# `git diff --no-index --histogram --numstat` counts as added and deleted
# (ours: deleted = changed + left_only, added = changed + right_only).
#
# Three-way: three versions of a package, the oldest as BASE; for every file
# changed in at least one later version, trv must exit 0 exactly when
# `git merge-file -p` reports no conflict.
#
#   bench/trv/real_files.sh TRV [WORKDIR]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/npm-packs.sh"

trv=$(realpath "${1:?usage: real_files.sh TRV [WORKDIR]}")
work=${2:-/tmp/tarvel-trv-cases}
mkdir -p "$work/packs"

pairs=("${npm_version_pairs[@]}")
# package, then base, left, right versions.
triples=(
  "semver 7.5.0 7.5.4 7.6.0"
  "express 4.17.1 4.18.2 4.19.2"
  "commander 9.4.0 9.5.0 10.0.0"
  "axios 1.4.0 1.5.0 1.6.0"
  "yaml 2.3.1 2.3.4 2.4.0"
  "qs 6.9.6 6.9.7 6.10.3"
  "semver 5.7.1 5.7.2 6.3.0"
  "minimatch 3.0.4 3.1.2 4.0.0"
  "ws 7.4.6 7.5.10 8.0.0"
  "body-parser 1.19.0 1.20.3 2.0.0"
  "typescript 5.3.2 5.3.3 5.4.5"
)


has_nul() { grep -qP '\x00' "$@" 2>/dev/null; }

# --- two-way ---------------------------------------------------------------
pairs_total=0 pairs_same=0 exit_wrong=0 exact_counts=0
ours_add=0 ours_del=0 git_add=0 git_del=0
problems=()
for entry in "${pairs[@]}"; do
  read -r name v_old v_new <<<"$entry"
  old_dir=$(unpack "$name" "$v_old")
  new_dir=$(unpack "$name" "$v_new")
  while IFS= read -r rel; do
    l="$old_dir/$rel" r="$new_dir/$rel"
    [[ -f $r ]] || continue
    has_nul "$l" "$r" && continue
    pairs_total=$((pairs_total + 1))
    want=1
    if cmp -s "$l" "$r"; then want=0; pairs_same=$((pairs_same + 1)); fi
    set +e
    summary=$("$trv" --report "$l" "$r" | tail -n 1)
    rc=${PIPESTATUS[0]}
    set -e
    if [[ $rc != "$want" ]]; then
      exit_wrong=$((exit_wrong + 1))
      problems+=("EXIT $name $rel: trv $rc, cmp says $want")
    fi
    ((want == 0)) && continue
    changed=$(sed -n 's/.* changed=\([0-9]*\).*/\1/p' <<<"$summary")
    left_only=$(sed -n 's/.* left_only=\([0-9]*\).*/\1/p' <<<"$summary")
    right_only=$(sed -n 's/.* right_only=\([0-9]*\).*/\1/p' <<<"$summary")
    g_add=- g_del=-
    read -r g_add g_del _ < <(git diff --no-index --histogram --numstat "$l" "$r" || true) || true
    [[ $g_add == "-" ]] && continue
    o_add=$((changed + right_only)) o_del=$((changed + left_only))
    ours_add=$((ours_add + o_add)) ours_del=$((ours_del + o_del))
    git_add=$((git_add + g_add)) git_del=$((git_del + g_del))
    if ((o_add == g_add && o_del == g_del)); then
      exact_counts=$((exact_counts + 1))
    else
      problems+=("COUNTS $name $rel: ours +$o_add -$o_del, git +$g_add -$g_del")
    fi
  done < <(cd "$old_dir" && find . -type f | sed 's|^\./||' | sort)
done

pct() { echo "scale=3; d = $1 - $2; if (d < 0) d = -d; if ($2 == 0) 0 else 100 * d / $2" | bc -l; }

# --- three-way -------------------------------------------------------------
merges_total=0 merges_agree=0 clean_both=0 conflict_both=0
for entry in "${triples[@]}"; do
  read -r name v_base v_left v_right <<<"$entry"
  base_dir=$(unpack "$name" "$v_base")
  left_dir=$(unpack "$name" "$v_left")
  right_dir=$(unpack "$name" "$v_right")
  while IFS= read -r rel; do
    b="$base_dir/$rel" l="$left_dir/$rel" r="$right_dir/$rel"
    [[ -f $l && -f $r ]] || continue
    if cmp -s "$b" "$l" && cmp -s "$b" "$r"; then continue; fi
    has_nul "$b" "$l" "$r" && continue
    merges_total=$((merges_total + 1))
    set +e
    git merge-file -p "$l" "$b" "$r" >/dev/null 2>&1
    git_rc=$?
    "$trv" --report "$l" "$r" "$b" >/dev/null
    our_rc=$?
    set -e
    if ((our_rc > 1 || git_rc < 0 || git_rc > 127)); then
      problems+=("MERGE ERROR $name $rel: trv $our_rc, git $git_rc")
      continue
    fi
    if (((git_rc == 0) == (our_rc == 0))); then
      merges_agree=$((merges_agree + 1))
      if ((our_rc == 0)); then clean_both=$((clean_both + 1)); else conflict_both=$((conflict_both + 1)); fi
    else
      problems+=("MERGE $name $rel: trv exit $our_rc, git conflicts $git_rc")
    fi
  done < <(cd "$base_dir" && find . -type f | sed 's|^\./||' | sort)
done

printf '%s\n' "${problems[@]+"${problems[@]}"}"
echo
echo "two-way pairs: $pairs_total ($pairs_same identical); exit code wrong: $exit_wrong"
echo "changed pairs with the same +/- counts as git: $exact_counts of $((pairs_total - pairs_same))"
echo "totals: ours +$ours_add -$ours_del, git +$git_add -$git_del" \
  "(added off by $(pct "$ours_add" "$git_add")%, deleted off by $(pct "$ours_del" "$git_del")%)"
echo "three-way cases: $merges_total; agree on clean/conflict: $merges_agree" \
  "($clean_both clean, $conflict_both conflicting)"
add_ok=$(echo "$(pct "$ours_add" "$git_add") <= 2" | bc -l)
del_ok=$(echo "$(pct "$ours_del" "$git_del") <= 2" | bc -l)
((exit_wrong == 0 && merges_agree == merges_total && add_ok == 1 && del_ok == 1))
