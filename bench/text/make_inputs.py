#!/usr/bin/env python3
"""Writes a pair of code-like text files for timing the two-way comparison.

    make_inputs.py LEFT RIGHT --lines N [--hunk-every K] [--seed S]

The left file is N lines of generated source code (indented blocks, blank
lines, comments, repeated boilerplate); the right file is the left one with
an edit about every K lines: a changed token inside a line, a line inserted
or deleted, or a small block replaced. Deterministic for a given seed.
"""
import argparse
import random

WORDS = ("value index count buffer result node entry source target offset length "
         "state config handler request response error cache parent child item "
         "stream token range limit total").split()


def make_line(rng, depth):
    pad = "    " * depth
    kind = rng.random()
    if kind < 0.08:
        return ""
    if kind < 0.16:
        return pad + "// " + " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 9)))
    if kind < 0.22:
        return pad + "}"
    if kind < 0.30:
        return pad + "if (%s.%s > %d) {" % (rng.choice(WORDS), rng.choice(WORDS), rng.randint(0, 999))
    if kind < 0.36:
        return pad + "return %s;" % rng.choice(WORDS)
    a, b, c = rng.choice(WORDS), rng.choice(WORDS), rng.choice(WORDS)
    return pad + "%s_%d = %s(%s, %d) + %s;" % (a, rng.randint(0, 99), b, c, rng.randint(0, 9999), a)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("left")
    ap.add_argument("right")
    ap.add_argument("--lines", type=int, required=True)
    ap.add_argument("--hunk-every", type=int, default=40)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    left = []
    depth = 0
    while len(left) < args.lines:
        line = make_line(rng, depth)
        left.append(line)
        if line.endswith("{"):
            depth = min(depth + 1, 6)
        elif line.strip() == "}":
            depth = max(depth - 1, 0)
    right = []
    i = 0
    while i < len(left):
        if rng.randrange(args.hunk_every) == 0:
            r = rng.random()
            if r < 0.45:  # a changed token inside the line
                words = left[i].split(" ")
                j = rng.randrange(len(words))
                words[j] = rng.choice(WORDS) + str(rng.randint(0, 9))
                right.append(" ".join(words))
                i += 1
                continue
            if r < 0.65:  # inserted lines
                for _ in range(rng.randint(1, 4)):
                    right.append(make_line(rng, 2))
                continue
            if r < 0.8:  # deleted lines
                i += rng.randint(1, 3)
                continue
            n = rng.randint(2, 6)  # a replaced block
            for k in range(n):
                right.append(make_line(rng, 2))
            i += rng.randint(1, 6)
            continue
        right.append(left[i])
        i += 1
    for path, lines in ((args.left, left), (args.right, right)):
        with open(path, "w") as f:
            f.write("\n".join(lines))
            f.write("\n")


if __name__ == "__main__":
    main()
