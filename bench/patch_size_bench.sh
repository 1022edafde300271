#!/usr/bin/env bash
# Patch sizes of real releases beside xdelta3 -9 -S djw, bsdiff and zstd -19 --long=27
# --patch-from: each pair is fetched from the npm registry (npm pack), a tree pair is given to the
# peers as two tar files, and every patch is also measured after xz -9. Two uncompressed peers stand
# beside them as well: xdelta3 -9 with its secondary compression off (-S none -D), and bsdiff's
# three blocks before bzip2. Mendrix's patch is made four ways (the default, compressed, with its
# release manifest; the same with --no-manifest; --plain; with the unchanged files kept, as before
# they were left out) and the default one is applied to a copy of the old release, which must then
# equal the new one. Each row ends with Mendrix's default patch and its --no-manifest patch divided
# by the smallest compressed peer (at most 1.00 where it is the smallest), and the default patch
# divided by the smallest uncompressed peer. Encode time and peak memory of every maker, and the time of
# mendrix-make --list on the largest patch, follow.
# Usage: bench/patch_size_bench.sh [BUILD]   (BUILD holds mendrix and mendrix-make; default build)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
for tool in xdelta3 bsdiff zstd xz npm; do
  if ! command -v "$tool" >/dev/null; then
    apt-get update >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y xdelta3 bsdiff zstd xz-utils npm >/dev/null
    break
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name, package, old version, new version, the file compared ("" for the whole package tree).
pairs=(
  "lodash tree|lodash|4.17.20|4.17.21|"
  "prettier tree|prettier|3.0.0|3.0.3|"
  "webpack tree|webpack|5.89.0|5.90.0|"
  "typescript.js|typescript|5.3.2|5.3.3|lib/typescript.js"
  "esbuild binary|@esbuild/linux-x64|0.19.11|0.19.12|bin/esbuild"
  "eslint tree|eslint|8.56.0|8.57.0|"
  "biome binary|@biomejs/cli-linux-x64|1.8.2|1.8.3|biome"
  "date-fns tree|date-fns|3.3.0|3.3.1|"
)

fetch() {  # package, version, directory: the unpacked package
  mkdir -p "$3"
  (cd "$work" && npm pack --silent "$1@$2" >"$work/packed")
  tar -xzf "$work/$(tail -n 1 "$work/packed")" -C "$3" --strip-components=1
}

measure() {  # output file, command...: runs it, prints "seconds KiB"
  local output=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" ||
    { cat "$work/stderr" >&2; return 1; }
  [ -s "$output" ]
  cat "$work/time"
}

size() { stat -c %s "$1"; }
xzsize() { xz -9 -c "$1" | wc -c; }

# The size of a bsdiff patch before bzip2: its 32-byte header and its three blocks unpacked.
bsdiff_raw() {
  python3 - "$1" <<'PY'
import bz2, struct, sys
data = open(sys.argv[1], "rb").read()
control, diff = struct.unpack("<qq", data[8:24])
blocks = (data[32:32 + control], data[32 + control:32 + control + diff], data[32 + control + diff:])
print(32 + sum(len(bz2.decompress(block)) for block in blocks))
PY
}

tarball() {  # directory, file: a tar that does not depend on the checkout's times or owners
  tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -C "$1" -cf "$2" .
}

printf '| pair | new | mendrix | (xz) | --no-manifest | --plain | unchanged kept | xdelta3 -9 -S djw | (xz) | xdelta3 -9 -S none | bsdiff | (xz) | bsdiff before bzip2 | zstd -19 --long=27 | (xz) | mendrix / smallest peer | --no-manifest / smallest peer | mendrix / smallest uncompressed peer |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n'
timings=()
largest=""
largest_size=0
for pair in "${pairs[@]}"; do
  IFS='|' read -r label package old_version new_version file <<<"$pair"
  dir="$work/${label// /_}"
  fetch "$package" "$old_version" "$dir/old"
  fetch "$package" "$new_version" "$dir/new"
  if [ -n "$file" ]; then
    old_input="$dir/old/$file"
    new_input="$dir/new/$file"
    single=(--single)
  else
    old_input="$dir/old.tar"
    new_input="$dir/new.tar"
    tarball "$dir/old" "$old_input"
    tarball "$dir/new" "$new_input"
    single=()
  fi
  make_args() { if [ -n "$file" ]; then echo "$dir/new/$file $dir/old/$file"; else echo "$dir/new $dir/old"; fi; }
  # shellcheck disable=SC2046
  t_mendrix=$(measure "$dir/m.pat" "$build/mendrix-make" "${single[@]}" -o "$dir/m.pat" $(make_args))
  # shellcheck disable=SC2046
  measure "$dir/n.pat" "$build/mendrix-make" "${single[@]}" --no-manifest -o "$dir/n.pat" \
    $(make_args) >/dev/null
  # shellcheck disable=SC2046
  measure "$dir/p.pat" "$build/mendrix-make" "${single[@]}" --plain -o "$dir/p.pat" $(make_args) \
    >/dev/null
  # shellcheck disable=SC2046
  measure "$dir/k.pat" "$build/mendrix-make" "${single[@]}" --keep-unchanged -o "$dir/k.pat" \
    $(make_args) >/dev/null
  t_xdelta=$(measure "$dir/x.pat" xdelta3 -9 -S djw -e -f -s "$old_input" "$new_input" "$dir/x.pat")
  measure "$dir/xr.pat" xdelta3 -9 -S none -D -e -f -s "$old_input" "$new_input" "$dir/xr.pat" \
    >/dev/null
  t_bsdiff=$(measure "$dir/b.pat" bsdiff "$old_input" "$new_input" "$dir/b.pat")
  t_zstd=$(measure "$dir/z.pat" zstd -19 -q -f --long=27 --patch-from="$old_input" "$new_input" -o "$dir/z.pat")

  # The patch must bring a copy of the old release to the new one.
  if [ -n "$file" ]; then
    cp "$dir/old/$file" "$dir/target"
    "$build/mendrix" "$dir/m.pat" "$dir/target" </dev/null >/dev/null 2>&1
    cmp -s "$dir/target" "$dir/new/$file" || { echo "$label: the patch did not apply" >&2; exit 1; }
  else
    cp -r "$dir/old" "$dir/target"
    "$build/mendrix" "$dir/m.pat" "$dir/target" </dev/null >/dev/null 2>&1
    diff -r --exclude=Backup "$dir/target" "$dir/new" >/dev/null ||
      { echo "$label: the patch did not apply" >&2; exit 1; }
  fi

  m=$(size "$dir/m.pat")
  smallest=$(printf '%s\n' "$(size "$dir/x.pat")" "$(size "$dir/b.pat")" "$(size "$dir/z.pat")" | sort -n | head -1)
  ratio=$(awk -v s="$smallest" -v m="$m" 'BEGIN { printf "%.2f", m / s }')
  ratio_bare=$(awk -v s="$smallest" -v m="$(size "$dir/n.pat")" 'BEGIN { printf "%.2f", m / s }')
  braw=$(bsdiff_raw "$dir/b.pat")
  smallest_raw=$(printf '%s\n' "$(size "$dir/xr.pat")" "$braw" | sort -n | head -1)
  ratio_raw=$(awk -v s="$smallest_raw" -v m="$m" 'BEGIN { printf "%.2f", m / s }')
  printf '| %s | %d | %d | %d | %d | %d | %d | %d | %d | %d | %d | %d | %d | %d | %d | %s | %s | %s |\n' \
    "$label" "$(size "$new_input")" "$m" "$(xzsize "$dir/m.pat")" "$(size "$dir/n.pat")" \
    "$(size "$dir/p.pat")" "$(size "$dir/k.pat")" \
    "$(size "$dir/x.pat")" "$(xzsize "$dir/x.pat")" "$(size "$dir/xr.pat")" \
    "$(size "$dir/b.pat")" "$(xzsize "$dir/b.pat")" "$braw" \
    "$(size "$dir/z.pat")" "$(xzsize "$dir/z.pat")" "$ratio" "$ratio_bare" "$ratio_raw"
  timings+=("| $label | ${t_mendrix/ / s, } KiB | ${t_xdelta/ / s, } KiB | ${t_bsdiff/ / s, } KiB | ${t_zstd/ / s, } KiB |")
  if [ "$m" -gt "$largest_size" ]; then
    largest_size=$m
    largest="$dir/m.pat"
  fi
done

printf '\nEncode time and peak memory:\n\n'
printf '| pair | mendrix-make | xdelta3 -9 -S djw | bsdiff | zstd -19 --long=27 |\n|---|---|---|---|---|\n'
printf '%s\n' "${timings[@]}"
/usr/bin/time -f "%e %M" -o "$work/time" "$build/mendrix-make" --list "$largest" >/dev/null
read -r seconds kib <"$work/time"
printf '\nmendrix-make --list of the largest patch (%d bytes): %s s, %s KiB peak\n' "$largest_size" "$seconds" "$kib"
