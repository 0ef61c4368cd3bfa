#!/usr/bin/env python3
"""Generates two folder trees for the folder benchmark.

    make_tree.py FILES WORKDIR

WORKDIR/l holds FILES small files in 100 folders of 10 subfolders each; WORKDIR/r
is a copy with the same times, in which 1% of the files were rewritten (new
bytes, new time), 0.5% removed and 0.5% added. Deterministic for a given
FILES.
"""
import os
import random
import shutil
import sys


def main():
    files = int(sys.argv[1])
    work = sys.argv[2]
    rng = random.Random(files)
    left = os.path.join(work, "l")
    right = os.path.join(work, "r")
    shutil.rmtree(work, ignore_errors=True)
    per_sub = max(1, files // 1000)
    base_time = 1_600_000_000
    paths = []
    for d in range(100):
        for s in range(10):
            folder = os.path.join(left, f"d{d:03}", f"s{s:02}")
            os.makedirs(folder)
            for f in range(per_sub):
                rel = os.path.join(f"d{d:03}", f"s{s:02}", f"file{f}.txt")
                path = os.path.join(left, rel)
                with open(path, "wb") as out:
                    out.write(rng.randbytes(rng.randint(50, 400)))
                t = base_time + rng.randint(0, 10_000_000)
                os.utime(path, (t, t))
                paths.append(rel)
    shutil.copytree(left, right, copy_function=shutil.copy2)
    rng.shuffle(paths)
    n = len(paths)
    changed = paths[: n // 100]
    removed = paths[n // 100 : n // 100 + n // 200]
    for rel in changed:
        path = os.path.join(right, rel)
        with open(path, "wb") as out:
            out.write(rng.randbytes(rng.randint(50, 400)))
        t = base_time + 20_000_000 + rng.randint(0, 1000)
        os.utime(path, (t, t))
    for rel in removed:
        os.remove(os.path.join(right, rel))
    for k in range(n // 200):
        path = os.path.join(right, f"d{k % 100:03}", f"s{k % 10:02}", f"added{k}.txt")
        with open(path, "wb") as out:
            out.write(rng.randbytes(100))
    print(f"{n} files on the left; right: {len(changed)} rewritten, {len(removed)} removed, {n // 200} added")


if __name__ == "__main__":
    main()
