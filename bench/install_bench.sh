#!/usr/bin/env bash
# Whole runs of three patches with several builds side by side, in one run: the demo tree, a tree of
# a few thousand files, and a 256 MiB single file. Each run applies the patch to a fresh copy of the
# old tree (the copy is not timed); the median of RUNS runs (default 5) is printed for each build,
# with its ratio to the first build. Every build applies the same patches, made by the last build's
# maker.
# Usage: [RUNS=n] bench/install_bench.sh BUILD...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
builds=()
for build in "$@"; do
    builds+=("$(cd "$build" && pwd)")
done
after=${builds[-1]}
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work/tmp
mkdir "$TMPDIR"

python3 - "$work" <<'PY'
import os, random, sys
work = sys.argv[1]
rng = random.Random(11)
# A tree of 3,000 files of 4 KiB in 30 directories; every other file changes.
for tree in ("tree-old", "tree-new"):
    os.makedirs(os.path.join(work, tree))
for i in range(3000):
    d = "dir%02d" % (i % 30)
    data = rng.randbytes(4096)
    for tree in ("tree-old", "tree-new"):
        os.makedirs(os.path.join(work, tree, d), exist_ok=True)
    open(os.path.join(work, "tree-old", d, "f%04d.dat" % i), "wb").write(data)
    if i % 2:
        data = data[:1000] + rng.randbytes(50) + data[1050:]
    open(os.path.join(work, "tree-new", d, "f%04d.dat" % i), "wb").write(data)
PY
"$root/bench/edited_file_pair.py" "$work"
mkdir "$work/big-old"
mv "$work/old.bin" "$work/big-old/big.bin"
mv "$work/new.bin" "$work/big.bin"

"$after/mendrix-make" -o "$work/tree.pat" "$work/tree-new" "$work/tree-old" >/dev/null
"$after/mendrix-make" --single -o "$work/big.pat" "$work/big.bin" "$work/big-old/big.bin" >/dev/null
cp "$root/examples/demo/demo.pat" "$work/demo.pat"
cp -r "$root/examples/demo/1.0" "$work/demo-old"

# One timed run of a build on a patch: a fresh copy of the old tree, then the run; microseconds.
timed_run() {  # build, patch, old tree, target below the copy
    rm -rf "$work/target"
    cp -r "$work/$3" "$work/target"
    sync
    local start end
    start=$(date +%s%N)
    "$1/mendrix" "$work/$2" "$work/target$4" </dev/null >/dev/null 2>&1
    end=$(date +%s%N)
    echo $(( (end - start) / 1000 ))
}

# The builds take turns, run after run, so that a change in the machine's load meets them all.
compare() {  # label, patch, old tree, target below the copy
    local times=()
    for _ in $(seq "$runs"); do
        for i in "${!builds[@]}"; do
            times+=("$i $(timed_run "${builds[$i]}" "$2" "$3" "$4")")
        done
    done
    local line first=
    line=$(printf '%-16s' "$1")
    for i in "${!builds[@]}"; do
        local median
        median=$(printf '%s\n' "${times[@]}" | awk -v b="$i" '$1 == b { print $2 }' | sort -n |
            sed -n "$(( (runs + 1) / 2 ))p")
        first=${first:-$median}
        line+=$(python3 -c "print(' %10.1f ms (%.2f)' % ($median / 1000, $median / $first))")
    done
    echo "$line"
}

echo "builds: ${builds[*]}"
compare demo demo.pat demo-old ""
compare "3000-file tree" tree.pat tree-old ""
compare "256 MiB file" big.pat big-old /big.bin
