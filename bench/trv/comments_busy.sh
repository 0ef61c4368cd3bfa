#!/usr/bin/env bash
# `trv --report --ignore-comments` on two real pairs, many at a time on a
# busy machine: every run of a pair must give the same answer (exit code and
# counts), and none may compare comments as text. The answer must not depend
# on how busy the machine is.
#
#   js        the .js files of the system's npm (/usr/lib/node_modules/npm,
#             in path order, whole files up to 1.6 MB) concatenated, against
#             a copy with twenty line comments edited
#   markdown  Node's CHANGELOG_V12.md (/usr/share/doc/nodejs/changelogs)
#             against a copy with one HTML comment edited
#
# Each pair runs ROUNDS rounds of PARALLEL runs at once, beside BUSY
# processes that spin on the processors (default: as many as runs). Prints
# per pair the distinct answers with their counts, the runs that compared
# comments as text, and the median and slowest wall time of a run.
#
#   bench/trv/comments_busy.sh TRV [WORKDIR] [ROUNDS] [PARALLEL] [BUSY]
set -euo pipefail

trv=$(realpath "${1:?usage: comments_busy.sh TRV [WORKDIR] [ROUNDS] [PARALLEL] [BUSY]}")
work=${2:-/tmp/tarvel-comments-busy}
rounds=${3:-2}
parallel=${4:-24}
busy=${5:-$parallel}
mkdir -p "$work"

npm_root=/usr/lib/node_modules/npm
changelog=/usr/share/doc/nodejs/changelogs/CHANGELOG_V12.md
if [ ! -d "$npm_root" ] || [ ! -f "$changelog" ]; then
  echo "comments_busy: needs the nodejs and npm packages (apt-get install -y npm)" >&2
  exit 2
fi

# The pairs, made once.
python3 - "$npm_root" "$changelog" "$work" <<'EOF'
import os, re, sys
npm_root, changelog, work = sys.argv[1:4]
files = []
for root, dirs, names in os.walk(npm_root):
    dirs.sort()
    for name in sorted(names):
        if name.endswith(".js"):
            files.append(os.path.join(root, name))
data = b""
for path in files:
    if len(data) >= 1_600_000:
        break
    with open(path, "rb") as f:
        data += f.read()
    if not data.endswith(b"\n"):
        data += b"\n"
lines = data.split(b"\n")
# Line comments on lines of their own, twenty of them spread over the text.
commented = [i for i, l in enumerate(lines) if re.match(rb"^\s*// \w", l)]
step = max(1, len(commented) // 20)
edited = list(lines)
for i in commented[::step][:20]:
    edited[i] = edited[i] + b" (edited)"
open(os.path.join(work, "left.js"), "wb").write(data)
open(os.path.join(work, "right.js"), "wb").write(b"\n".join(edited))

text = open(changelog, "rb").read()
at = text.index(b"<!--")
end = text.index(b"-->", at)
changed = text[:end] + b" edited " + text[end:]
open(os.path.join(work, "left.md"), "wb").write(text)
open(os.path.join(work, "right.md"), "wb").write(changed)
print(f"js: {len(data)} bytes, {len(commented[::step][:20])} comments edited; "
      f"markdown: {len(text)} bytes, one comment edited")
EOF

spinners=()
stop_spinners() {
  for pid in "${spinners[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_spinners EXIT
for ((i = 0; i < busy; i++)); do
  (while :; do :; done) &
  spinners+=("$!")
done
echo "busy processes: $busy, runs at once: $parallel, rounds: $rounds"

for ext in js md; do
  out="$work/out-$ext"
  rm -rf "$out"
  mkdir -p "$out"
  for ((r = 0; r < rounds; r++)); do
    pids=()
    for ((p = 0; p < parallel; p++)); do
      n=$((r * parallel + p))
      (
        start=$(date +%s.%N)
        set +e
        "$trv" --report --ignore-comments "$work/left.$ext" "$work/right.$ext" >"$out/$n.out" 2>&1
        code=$?
        end=$(date +%s.%N)
        echo "$code $(echo "$end - $start" | bc)" >"$out/$n.status"
      ) &
      pids+=("$!")
    done
    wait "${pids[@]}"
  done
  echo "== $ext"
  for f in "$out"/*.out; do
    n=${f%.out}
    echo "exit=$(cut -d' ' -f1 "$n.status") $(grep '^# sections=' "$f" || echo 'no counts')"
  done | sort | uniq -c
  echo "compared as text: $(grep -l 'compared as text' "$out"/*.out 2>/dev/null | wc -l) runs"
  cut -d' ' -f2 "$out"/*.status | sort -n |
    awk '{ t[NR] = $1 } END { printf "wall seconds: median %.2f, slowest %.2f\n", t[int((NR + 1) / 2)], t[NR] }'
done
