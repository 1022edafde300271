#!/usr/bin/env bash
# The whole run of a single-file patch of a 256 MiB file (check pass and apply pass), timed beside
# cp of the new file in the same run, with the peak resident memory of each.
# Usage: bench/whole_run_bench.sh [BUILD [WINDOWS_BUILD]]   (BUILD holds mendrix and mendrix-make;
# default build). With WINDOWS_BUILD, its mendrix.exe runs the same patch through Wine as well, in a
# private prefix, and the ratio to the Linux program's run is shown.
set -euo pipefail
build=${1:-build}
windows_build=${2:-}
work=$(mktemp -d)
cleanup() {
    if [ -n "$windows_build" ]; then WINEPREFIX="$work/wine-prefix" wineserver -k 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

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

if [ -n "$windows_build" ]; then
    bash "$(dirname "$0")/../tests/wine/make-prefix.sh" "$work/wine-prefix"
    mkdir "$work/wine-tmp"
    cp "$work/old.bin" "$work/target.bin"
    measure "mendrix.exe through Wine" env WINEPREFIX="$work/wine-prefix" WINEDEBUG=-all \
        MENDRIX_TMP="Z:${work//\//\\}\\wine-tmp" \
        wine "$windows_build/mendrix.exe" "Z:${work//\//\\}\\patch.pat" \
        "Z:${work//\//\\}\\target.bin" </dev/null
    wine_run=$(cat "$work/last")
    cmp "$work/target.bin" "$work/new.bin"
    python3 -c "print('ratio mendrix.exe through Wine / mendrix: %.2f' % ($wine_run / max($run, 0.01)))"
fi
