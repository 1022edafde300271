#!/usr/bin/env bash
# The whole run of a single-file patch of a 256 MiB file (check pass and apply pass), timed beside
# cp of the new file in the same run, with the peak resident memory of each.
# Usage: bench/whole_run_bench.sh [BUILD]   (BUILD holds mendrix and mendrix-make; default build)
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# An old file of 256 MiB and a new one with scattered edits: some bytes changed, a block inserted,
# a block deleted, a block moved.
python3 - "$work" <<'PY'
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
PY

measure() {  # label, command...: wall seconds and peak memory
    local label=$1; shift
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1
    read -r seconds kib <"$work/time"
    printf '%-28s %8.2f s %10d KiB peak\n' "$label" "$seconds" "$kib"
    echo "$seconds" >"$work/last"
}

"$build/mendrix-make" --single -o "$work/patch.pat" "$work/new.bin" "$work/old.bin" >/dev/null
printf 'patch: %d bytes\n' "$(stat -c %s "$work/patch.pat")"
cat "$work/old.bin" "$work/new.bin" >/dev/null  # into the page cache

cp "$work/old.bin" "$work/target.bin"
measure "mendrix (check + apply)" "$build/mendrix" "$work/patch.pat" "$work/target.bin" </dev/null
run=$(cat "$work/last")
cmp "$work/target.bin" "$work/new.bin"
measure "cp of the new file" cp "$work/new.bin" "$work/copy.bin"
copy=$(cat "$work/last")
python3 -c "print('ratio mendrix / cp: %.1f' % ($run / max($copy, 0.01)))"
