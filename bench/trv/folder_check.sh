#!/usr/bin/env bash
# Checks `trv --report` on folders against `diff -rq`.
#
# Two published versions of a few npm packages (fetched with `npm pack` at
# run time; nothing is committed) are unpacked and compared by content with
# the default exclusions switched off (`--exclude ''`), then the same trees
# again after a few edits that packages rarely hold (a one-sided nested
# folder, an empty folder, hidden files, a file against a folder of the same
# name, a file emptied). For every pair, the paths the HTML report marks
# different, left-only and right-only must be exactly the paths `diff -rq`
# lists as differing or present on one side only (a one-sided folder counts
# once, as diff lists it; a file against a folder counts on both sides), and
# trv must exit 1 exactly when diff finds something.
#
#   bench/trv/folder_check.sh TRV [WORKDIR]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/npm-packs.sh"

trv=$(realpath "${1:?usage: folder_check.sh TRV [WORKDIR]}")
work=${2:-/tmp/tarvel-trv-cases}
mkdir -p "$work/packs"

pairs=(
  "typescript 5.3.3 5.4.5"
  "lodash 4.17.19 4.17.21"
  "express 4.17.1 4.19.2"
  "axios 1.4.0 1.6.0"
  "commander 9.4.0 10.0.0"
  "yaml 2.3.1 2.4.0"
  "ws 7.4.6 8.0.0"
  "body-parser 1.19.0 2.0.0"
  "semver 5.7.1 6.3.0"
  "minimatch 3.0.4 4.0.0"
)


# Prints "OK <counts>" or the differences between the two path sets.
check_pair() {  # left right
  local left=$1 right=$2 rc html listing
  html=$(mktemp) listing=$(mktemp)
  set +e
  "$trv" --report --format html --folder-filter all --criteria content --exclude '' \
    "$left" "$right" >"$html"
  rc=$?
  diff -rq "$left" "$right" >"$listing"
  local diff_rc=$?
  set -e
  python3 - "$left" "$right" "$html" "$listing" "$rc" "$diff_rc" <<'PY'
import html, re, sys
left, right, page, listing, rc, diff_rc = sys.argv[1:7]
rc, diff_rc = int(rc), int(diff_rc)

ours = {"different": set(), "left-only": set(), "right-only": set()}
rows = re.findall(r'<tr class="[^"]*"><td>(.*?)</td><td>([a-z-]+)</td>', open(page, encoding="utf-8").read())
# (path, status): a file and a folder of one name are two items.
one_sided = set()
for cell, status in rows:
    path = html.unescape(cell)
    folder = path.endswith("/")
    path = path.rstrip("/")
    if status == "different" and not folder:
        ours["different"].add(path)
    elif status in ("left-only", "right-only"):
        one_sided.add((path, status))
for path, status in one_sided:
    # Only the outermost one-sided item, as diff lists it.
    parts = path.split("/")
    if any(("/".join(parts[:i]), status) in one_sided for i in range(1, len(parts))):
        continue
    ours[status].add(path)

theirs = {"different": set(), "left-only": set(), "right-only": set()}
for line in open(listing, encoding="utf-8", errors="surrogateescape").read().splitlines():
    if line.startswith("Files ") and line.endswith(" differ"):
        middle = line[len("Files " + left + "/"):-len(" differ")]
        n = (len(middle) - len(" and " + right + "/")) // 2
        theirs["different"].add(middle[:n])
    elif line.startswith("Only in "):
        where, name = line[len("Only in "):].split(": ", 1)
        for side, root in (("left-only", left), ("right-only", right)):
            if where == root or where.startswith(root + "/"):
                rel = where[len(root) + 1:]
                theirs[side].add(rel + "/" + name if rel else name)
    elif line.startswith("File ") and " while file " in line:
        first = line[len("File " + left + "/"):line.index(" is a ")]
        theirs["left-only"].add(first)
        theirs["right-only"].add(first)
    else:
        print("UNPARSED", line)

problems = []
for kind in ours:
    for p in sorted(ours[kind] - theirs[kind]):
        problems.append(f"  only trv   {kind:10} {p}")
    for p in sorted(theirs[kind] - ours[kind]):
        problems.append(f"  only diff  {kind:10} {p}")
expected_rc = 1 if diff_rc == 1 else 0
if rc != expected_rc:
    problems.append(f"  exit code {rc}, diff says {diff_rc}")
counts = " ".join(f"{k}={len(v)}" for k, v in ours.items())
print(f"OK items={len(rows)} {counts}" if not problems else "MISMATCH\n" + "\n".join(problems))
PY
  rm -f "$html" "$listing"
}

# A copy of `src` with edits that exercise what packages rarely have.
edited_copy() {  # src dst
  local src=$1 dst=$2 first
  rm -rf "$dst"
  mkdir -p "$(dirname "$dst")"
  cp -a "$src" "$dst"
  mkdir -p "$dst/extra/nested/deeper" "$dst/empty-folder"
  echo one >"$dst/extra/nested/deeper/file.txt"
  echo hidden >"$dst/.hidden-file"
  mkdir -p "$dst/.hidden-folder" && echo x >"$dst/.hidden-folder/x"
  first=$(cd "$dst" && find . -type f -name '*.js' | sort | head -n 1)
  if [[ -n $first ]]; then
    rm "$dst/$first" && mkdir "$dst/$first" && echo y >"$dst/$first/inside"
  fi
  first=$(cd "$dst" && find . -type f -name '*.json' | sort | head -n 1)
  [[ -n $first ]] && : >"$dst/$first"
  # A changed byte that keeps the size (content, not size, must decide).
  first=$(cd "$dst" && find . -type f -name '*.md' | sort | head -n 1)
  [[ -n $first ]] && printf 'Z' | dd of="$dst/$first" bs=1 seek=0 conv=notrunc status=none
  return 0
}

failures=0
total=0
for entry in "${pairs[@]}"; do
  read -r name v_old v_new <<<"$entry"
  old_dir=$(unpack "$name" "$v_old")
  new_dir=$(unpack "$name" "$v_new")
  for variant in versions edited; do
    if [[ $variant == edited ]]; then
      right="$work/edited/$name"
      edited_copy "$old_dir" "$right"
    else
      right=$new_dir
    fi
    total=$((total + 1))
    result=$(check_pair "$old_dir" "$right")
    printf '%-32s %-9s %s\n' "$name $v_old" "$variant" "$result"
    [[ $result == OK* ]] || failures=$((failures + 1))
  done
done
echo "pairs: $total, mismatches: $failures"
((failures == 0))
