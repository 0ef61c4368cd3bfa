#!/usr/bin/env python3
"""Writes base, left and right versions of a source-like text for merge timing.

    make_inputs.py LINES OUTDIR [SEED]

The base mixes unique lines with the braces, blank lines and repeated
statements real code has. Each side edits it independently: about one edit
per 40 lines on the left and per 55 on the right (replacements, insertions,
deletions of one to four lines), so most edits merge cleanly and a few meet.
"""
import os
import random
import sys


def base_lines(n, rng):
    common = ["", "}", "    }", "        break;", "    return 0;", "{", "        continue;",
              "    // ---------------------------------------------------------------"]
    out = []
    for i in range(n):
        r = rng.random()
        if r < 0.30:
            out.append(rng.choice(common))
        elif r < 0.40:
            out.append(f"    value_{rng.randrange(500)} += step_{rng.randrange(50)};")
        else:
            out.append(f"    auto item_{i} = compute(input_{i % 997}, {rng.randrange(100000)});")
    return out


def edit(lines, every, tag, rng):
    out = []
    i = 0
    n = len(lines)
    while i < n:
        if rng.randrange(every) == 0:
            kind = rng.randrange(3)
            span = rng.randint(1, 4)
            if kind == 0:  # replace
                for k in range(span):
                    out.append(f"    {tag}_changed_{i}_{k} = {rng.randrange(1000)};")
                i += span
                continue
            if kind == 1:  # insert
                for k in range(span):
                    out.append(f"    {tag}_inserted_{i}_{k}();")
            else:  # delete
                i += span
                continue
        out.append(lines[i])
        i += 1
    return out


def main():
    n = int(sys.argv[1])
    outdir = sys.argv[2]
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    rng = random.Random(seed)
    base = base_lines(n, rng)
    left = edit(base, 40, "left", rng)
    right = edit(base, 55, "right", rng)
    os.makedirs(outdir, exist_ok=True)
    for name, lines in (("base", base), ("left", left), ("right", right)):
        with open(os.path.join(outdir, name + ".txt"), "w", newline="\n") as f:
            f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
