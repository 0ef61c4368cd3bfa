#!/usr/bin/env python3
"""Writes a pair of CSV tables for the table benchmark.

usage: make_tables.py OUT_DIR [ROWS] [COLS] [CHANGE_SHARE] [SEED]

left.csv: a header row, then ROWS rows of COLS columns: a unique integer id
(rows in ascending id order), then a mix of words, integers, decimals, dates
and quoted texts with commas. right.csv: the same rows with CHANGE_SHARE of
all non-id cells changed (default 1%).
"""
import csv
import os
import random
import sys

WORDS = ("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi "
         "omicron pi rho sigma tau upsilon phi chi psi omega north south east west").split()


def cell(rng, c, r):
    kind = c % 5
    if kind == 1:
        return rng.choice(WORDS)
    if kind == 2:
        return str(rng.randrange(1_000_000))
    if kind == 3:
        return f"{rng.uniform(-1000, 1000):.2f}"
    if kind == 4:
        return f"20{rng.randrange(10, 25)}-{rng.randrange(1, 13):02d}-{rng.randrange(1, 29):02d}"
    return f"{rng.choice(WORDS)}, {rng.choice(WORDS)} {r % 97}"


def main():
    out = sys.argv[1]
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    cols = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    share = float(sys.argv[4]) if len(sys.argv) > 4 else 0.01
    rng = random.Random(int(sys.argv[5]) if len(sys.argv) > 5 else 1)
    os.makedirs(out, exist_ok=True)
    header = ["id"] + [f"col{c}" for c in range(1, cols)]
    changed = 0
    with open(os.path.join(out, "left.csv"), "w", newline="") as lf, \
         open(os.path.join(out, "right.csv"), "w", newline="") as rf:
        lw = csv.writer(lf, lineterminator="\n")
        rw = csv.writer(rf, lineterminator="\n")
        lw.writerow(header)
        rw.writerow(header)
        for r in range(rows):
            row = [str(r)] + [cell(rng, c, r) for c in range(1, cols)]
            lw.writerow(row)
            other = list(row)
            for c in range(1, cols):
                if rng.random() < share * cols / (cols - 1):
                    other[c] = other[c] + "x"
                    changed += 1
            rw.writerow(other)
    print(f"{rows} rows x {cols} columns, {changed} changed cells "
          f"({100.0 * changed / (rows * cols):.2f}% of all cells)")


if __name__ == "__main__":
    main()
