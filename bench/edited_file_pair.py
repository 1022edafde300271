#!/usr/bin/env python3
# Writes DIR/old.bin, 256 MiB of random bytes, and DIR/new.bin, the same with scattered edits: some
# bytes changed, a block inserted, a block deleted, a block moved. The benchmarks of whole runs
# share it. Usage: bench/edited_file_pair.py DIR
import os, random, sys
work = sys.argv[1]
rng = random.Random(7)
size = 256 << 20
old = bytearray(b''.join(rng.randbytes(1 << 20) for _ in range(size >> 20)))
new = bytearray(old)
for _ in range(200):
    at = rng.randrange(size - 4096)
    new[at:at + 64] = rng.randbytes(64)
new[1000000:1000000] = rng.randbytes(100000)
del new[50000000:50050000]
block = bytes(new[120000000:121000000])
del new[120000000:121000000]
new[200000000:200000000] = block
open(os.path.join(work, "old.bin"), "wb").write(old)
open(os.path.join(work, "new.bin"), "wb").write(new)
