#!/usr/bin/env python3
# Writes DIR/old.bin, 32 MiB of random bytes, and DIR/new.bin, whose delta reads the old file all
# over and its own output far back: blocks of the old file moved, 2,000 short copies from anywhere
# in it, 7 MiB of new text (which the maker keeps as literal inserts in a compressed body) and a
# repeat of part of that text. Peak memory of a whole run on it (/usr/bin/time -f %M) shows whether
# the pages held of the old file's and the output's mappings stay within their limits, also where
# the file system caches files in large blocks. Usage: bench/scattered_copies_pair.py DIR
import os
import random
import sys

work = sys.argv[1]
rng = random.Random(5)
mib = 1 << 20
old = rng.randbytes(32 * mib)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randrange(2, 9)))
         for _ in range(3000)]
text = bytearray()
while len(text) < 7 * mib:
    text += rng.choice(words) + b" "
text = bytes(text[:7 * mib])
new = bytearray(old[:8 * mib])
new += text[:5 * mib]
for _ in range(2000):
    at = rng.randrange(32 * mib - 5000)
    new += old[at:at + rng.randrange(100, 3000)]
new += old[20 * mib:]
new += text[5 * mib:]
new += text[mib:2 * mib]
new += old[8 * mib:20 * mib]
open(os.path.join(work, "old.bin"), "wb").write(old)
open(os.path.join(work, "new.bin"), "wb").write(new)
