#!/usr/bin/env bash
# trv against the usual tools on real inputs, side by side: one line per
# case with the median wall time and peak memory of each (runs alternate,
# so a busy machine slows both alike) and the ratio peer / ours, above 1
# when trv is faster. Inputs are fetched at run time with `npm pack` or
# derived from what was fetched; nothing is committed.
#
#   rewrite          lib/typescript.js of typescript 4.9.5 and 5.0.4, a major
#                    version apart (about 170,000 lines, nearly all changed):
#                    trv --report against git diff --no-index --histogram
#   minor version    the same file of 5.3.3 and 5.4.5 (about 190,000 lines)
#   more real files  from the same packages: lib/tsc.js across the major
#                    version (about 110,000 lines rewritten) and across the
#                    minor one (127,000 lines, about 2 % edited here and
#                    there), and lib/lib.dom.d.ts across the major version
#                    (18,500 lines of declarations, about 12 % edited)
#   scattered edits  5.0.4's file against a copy with every 40th line edited,
#                    and the generated 200,000-line pair of bench/text
#   merge            5.3.2 as base, 5.3.3 and 5.4.5: trv --report L R BASE
#                    against git merge-file -p
#   hex by offset    two 30 MB files (the four versions' files back to back)
#                    with 5,000 bytes changed: trv --report --hex --by-offset
#                    against cmp -l | wc -l, with their processor times too;
#                    likewise two 30 MB files of machine code (the largest
#                    shared libraries of /usr/lib, back to back)
#   start-up         trv --version against git --version, and a two-line
#                    comparison against git diff --no-index
#   legacy load      300 MB of windows-1252 text and 300 MB of windows-1251
#                    text (moment's locale files converted with iconv and
#                    repeated) loaded by tarvel-inspect; with BASELINE_BIN
#                    (the bin/ folder of an older build) against that build,
#                    else timed alone
#
#   bench/trv/speed.sh BIN [WORKDIR] [RUNS] [BASELINE_BIN]
#
# BIN is the bin/ folder of a Release build (trv, trv-image.so and
# tarvel-inspect built).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:?usage: speed.sh BIN [WORKDIR] [RUNS] [BASELINE_BIN]}")
work=${2:-/tmp/tarvel-trv-speed}
runs=${3:-11}
baseline=${4:+$(realpath "$4")}
trv="$bin/trv"
alternate=(python3 "$here/../lib/alternate.py")
mkdir -p "$work/packs"
source "$here/../lib/npm-packs.sh"

ts() { echo "$(unpack typescript "$1")/lib/${2:-typescript.js}"; }
t495=$(ts 4.9.5) t504=$(ts 5.0.4) t532=$(ts 5.3.2) t533=$(ts 5.3.3) t545=$(ts 5.4.5)
cd "$work"

if [[ ! -f scattered.js ]]; then
  python3 - "$t504" scattered.js <<'EOF'
import sys
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
for i in range(7, len(lines), 40):
    lines[i] = lines[i].replace("return", "return /* edited */", 1) if "return" in lines[i] \
        else lines[i] + " // edited"
open(sys.argv[2], "w", encoding="utf-8").write("\n".join(lines))
EOF
fi
[[ -f gen200k.r ]] || python3 "$here/../text/make_inputs.py" gen200k.l gen200k.r --lines 200000
if [[ ! -f hex.r ]]; then
  python3 - "$t504" "$t533" "$t545" "$t495" <<'EOF'
import random, sys
data = bytearray(b"".join(open(p, "rb").read() for p in sys.argv[1:])[: 30 * 1024 * 1024])
open("hex.l", "wb").write(data)
rng = random.Random(43)
for at in rng.sample(range(len(data)), 5000):
    data[at] ^= 0x5A
open("hex.r", "wb").write(data)
EOF
fi
if [[ ! -f hex-code.r ]]; then
  find /usr/lib -name '*.so*' -type f -size +1M -printf '%s %p\n' | sort -rn | cut -d' ' -f2- |
    python3 -c '
import random, sys
data = bytearray()
for path in sys.stdin.read().splitlines():
    data += open(path, "rb").read(30 * 1024 * 1024 - len(data))
    if len(data) == 30 * 1024 * 1024:
        break
open("hex-code.l", "wb").write(data)
rng = random.Random(43)
for at in rng.sample(range(len(data)), 5000):
    data[at] ^= 0x5A
open("hex-code.r", "wb").write(data)
'
fi
printf 'one\ntwo\n' >two.l
printf 'one\nthree\n' >two.r
if [[ ! -f legacy-1252.txt ]]; then
  locale=$(unpack moment 2.29.4)/locale
  cat "$locale"/{fr,de,es,it,pt,ca,sv,da}.js | iconv -c -f utf-8 -t windows-1252 >seed-1252
  cat "$locale"/{ru,uk,bg}.js | iconv -c -f utf-8 -t windows-1251 >seed-1251
  python3 - <<'EOF'
for name in ("1252", "1251"):
    seed = open(f"seed-{name}", "rb").read()
    size = 300 * 1024 * 1024
    data = (seed * (size // len(seed) + 1))[:size]
    open(f"legacy-{name}.txt", "wb").write(data[: data.rindex(b"\n") + 1])
EOF
fi

pair() { "${alternate[@]}" "$@"; }

echo "== trv against git, cmp (ratio = peer time / trv time), median of $runs alternating runs"
pair "rewrite (ts 4.9.5 -> 5.0.4)" "$runs" -- "$trv" --report "$t495" "$t504" \
  -- git diff --no-index --histogram "$t495" "$t504"
pair "minor version (ts 5.3.3 -> 5.4.5)" "$runs" -- "$trv" --report "$t533" "$t545" \
  -- git diff --no-index --histogram "$t533" "$t545"
for entry in "tsc.js 4.9.5 5.0.4 rewrite" "tsc.js 5.3.3 5.4.5 minor version" \
             "lib.dom.d.ts 4.9.5 5.0.4 major version"; do
  read -r file old new label <<<"$entry"
  pair "$label ($file $old -> $new)" "$runs" -- "$trv" --report "$(ts "$old" "$file")" \
    "$(ts "$new" "$file")" -- git diff --no-index --histogram "$(ts "$old" "$file")" "$(ts "$new" "$file")"
done
pair "scattered edits (ts 5.0.4)" "$runs" -- "$trv" --report "$t504" scattered.js \
  -- git diff --no-index --histogram "$t504" scattered.js
pair "scattered edits (generated 200k)" "$runs" -- "$trv" --report gen200k.l gen200k.r \
  -- git diff --no-index --histogram gen200k.l gen200k.r
pair "merge (ts 5.3.2 / 5.3.3 / 5.4.5)" "$runs" -- "$trv" --report "$t533" "$t545" "$t532" \
  -- git merge-file -p "$t533" "$t532" "$t545"
pair --cpu "hex by offset (30 MB, 5,000 bytes)" "$runs" -- "$trv" --report --hex --by-offset hex.l hex.r \
  -- cmp -l hex.l hex.r "|" wc -l
pair --cpu "hex by offset (machine code)" "$runs" -- "$trv" --report --hex --by-offset hex-code.l \
  hex-code.r -- cmp -l hex-code.l hex-code.r "|" wc -l
pair "trv --version" $((runs * 20)) -- "$trv" --version -- git --version
pair "two-line comparison" $((runs * 20)) -- "$trv" --report two.l two.r \
  -- git diff --no-index two.l two.r

echo "== loading 300 MB of legacy text (tarvel-inspect)"
for name in 1252 1251; do
  if [[ -n $baseline ]]; then
    pair "windows-$name (ratio = before / now)" 3 -- "$bin/tarvel-inspect" --lines 1 "legacy-$name.txt" \
      -- "$baseline/tarvel-inspect" --lines 1 "legacy-$name.txt"
    if ! cmp -s <("$bin/tarvel-inspect" --lines 3 "legacy-$name.txt") \
                <("$baseline/tarvel-inspect" --lines 3 "legacy-$name.txt"); then
      echo "  DIFFERENT ANSWER from the baseline for windows-$name"
    fi
  else
    /usr/bin/time -f "windows-$name: %e s, %M KiB" "$bin/tarvel-inspect" --lines 1 "legacy-$name.txt" |
      sed -n 's/^  encoding: /  detected: /p'
  fi
done
