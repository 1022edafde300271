#!/usr/bin/env bash
# The whole run of a single-file patch of a 256 MiB file (check pass and apply pass), timed beside
# cp of the new file in the same run, with the peak resident memory of each.
# Usage: bench/whole_run_bench.sh [BUILD]   (BUILD holds mendrix and mendrix-make; default build)
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# An old file of 256 MiB and a new one with scattered edits.
"$(dirname "$0")/edited_file_pair.py" "$work"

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
