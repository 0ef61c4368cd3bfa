#!/usr/bin/env python3
"""Writes the hex benchmark's inputs into a folder:

  base.bin      SIZE MiB of seeded random bytes
  sparse.bin    base with 1,000 single bytes changed at scattered places
  dense.bin     base with one byte in 100 changed (about 1 % of the file)
  inserted.bin  base with 100 insertions of 1 to 64 random bytes at scattered places

usage: make_inputs.py FOLDER [SIZE_MIB]
"""
import os
import random
import sys


def main():
    folder = sys.argv[1]
    size = int(sys.argv[2]) * 1048576 if len(sys.argv) > 2 else 100 * 1048576
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(20240611)
    base = rng.randbytes(size)
    with open(os.path.join(folder, "base.bin"), "wb") as f:
        f.write(base)

    sparse = bytearray(base)
    for pos in rng.sample(range(size), 1000):
        sparse[pos] ^= 0x5A
    with open(os.path.join(folder, "sparse.bin"), "wb") as f:
        f.write(sparse)

    dense = bytearray(base)
    for pos in range(rng.randrange(100), size, 100):
        dense[pos] ^= 0xA5
    with open(os.path.join(folder, "dense.bin"), "wb") as f:
        f.write(dense)

    cuts = sorted(rng.sample(range(1, size), 100))
    parts = []
    prev = 0
    for cut in cuts:
        parts.append(base[prev:cut])
        parts.append(rng.randbytes(rng.randint(1, 64)))
        prev = cut
    parts.append(base[prev:])
    with open(os.path.join(folder, "inserted.bin"), "wb") as f:
        f.write(b"".join(parts))


if __name__ == "__main__":
    main()
