#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Makes the benchmark data set (random bytes, fixed seed for the sizes).

Usage: make_data.py DIR [--scale S]
  DIR/big/big.bin        one file of 1 GiB
  DIR/one-mib/one.bin    one file of 1 MiB (the memory baseline)
  DIR/mixed/...          about 1 GiB in 2,000 files of mixed sizes
  DIR/small-N/...        N small files (100 B to 4 KiB), N = 10, 1,000, 10,000, 20,000, 50,000
  DIR/player/...         a player's folder: 30 memory cards of 8-16 MiB and 200 saves
                         (1-64 KiB), about 375 MiB
--scale shrinks every size and count (for a quick trial run of the script).
"""
import argparse
import math
import os
import random

GIB = 1 << 30
MIB = 1 << 20


def write_random(path, size, chunk=8 * MIB):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        left = size
        while left > 0:
            n = min(chunk, left)
            out.write(os.urandom(n))
            left -= n


def mixed_sizes(count, total, rng):
    # Log-uniform from 1 KiB to 16 MiB: many small saves, a few large files.
    raw = [math.exp(rng.uniform(math.log(1024), math.log(16 * MIB))) for _ in range(count)]
    factor = total / sum(raw)
    return [max(1, int(size * factor)) for size in raw]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dir")
    parser.add_argument("--scale", type=float, default=1.0)
    args = parser.parse_args()
    rng = random.Random(20261220)
    root = args.dir

    write_random(os.path.join(root, "big", "big.bin"), int(GIB * args.scale))
    write_random(os.path.join(root, "one-mib", "one.bin"), MIB)

    count = max(10, int(2000 * args.scale))
    for i, size in enumerate(mixed_sizes(count, int(GIB * args.scale), rng)):
        write_random(os.path.join(root, "mixed", "slot%02d" % (i % 40), "save-%04d.bin" % i), size)

    # A player's folder: the memory cards are most of the bytes, the saves
    # most of the files.
    for i in range(max(2, int(30 * args.scale))):
        size = int(rng.randint(8 * MIB, 16 * MIB) * args.scale)
        write_random(os.path.join(root, "player", "cards", "card%02d.raw" % i), size)
    for i in range(max(4, int(200 * args.scale))):
        write_random(os.path.join(root, "player", "saves", "game%02d" % (i % 20), "save%03d.dat" % i),
                     rng.randint(1024, 64 * 1024))

    blob = os.urandom(4096 * 64)
    # A move file holds at most 65,535 entries (no ZIP64): 50,000 is the largest set.
    for files in (10, 1000, 10000, 20000, 50000):
        files = files if files == 10 else max(20, int(files * args.scale))
        base = os.path.join(root, "small-%d" % files)
        for i in range(files):
            folder = os.path.join(base, "d%04d" % (i // 100))
            if i % 100 == 0:
                os.makedirs(folder, exist_ok=True)
            size = rng.randint(100, 4096)
            start = rng.randint(0, len(blob) - size)
            with open(os.path.join(folder, "f%05d.sav" % i), "wb") as out:
                out.write(blob[start:start + size])


if __name__ == "__main__":
    main()
