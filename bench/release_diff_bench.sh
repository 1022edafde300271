#!/usr/bin/env bash
# Whether a tree patch leaves exactly the new release, on real npm releases: each pair is fetched
# with npm pack, a patch is made with its release manifest (the default) and one with
# --no-manifest, and each is applied in place to a copy of the old release and to a new path. After
# each run the tree is compared with the new release by diff -r (the backup directory left out) and
# by the execute bits of its files; "same" means both are equal. The table also gives the
# manifest's size as the listing shows it, each patch's size, the median time of three runs of each
# kind, and the time of mendrix --verify on the tree a run left. Both patches are compressed, so
# the differences in size and time are the manifest's.
# Usage: bench/release_diff_bench.sh [BUILD]   (BUILD holds mendrix and mendrix-make; default build)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name, package, old version, new version
pairs=(
  "lodash|lodash|4.17.20|4.17.21"
  "prettier|prettier|3.0.0|3.0.3"
  "webpack|webpack|5.89.0|5.90.0"
  "typescript 5.3|typescript|5.3.2|5.3.3"
  "esbuild|@esbuild/linux-x64|0.19.11|0.19.12"
  "three|three|0.160.0|0.161.0"
  "typescript 5.7|typescript|5.6.3|5.7.2"
)
runs=3

fetch() {  # package, version, directory: the unpacked package
  mkdir -p "$3"
  (cd "$work" && npm pack --silent "$1@$2" >"$work/packed")
  tar -xzf "$work/$(tail -n 1 "$work/packed")" -C "$3" --strip-components=1
}

# "same" when the tree equals the release in contents and execute bits, else what differs.
compare() {  # release, tree
  local contents modes
  contents=$(diff -r -x Backup "$1" "$2" | wc -l)
  modes=$(diff <(cd "$1" && find . -type f -perm -u+x | sort) \
               <(cd "$2" && find . -path ./Backup -prune -o -type f -perm -u+x -print | sort) | grep -c '^[<>]' || true)
  if [ "$contents" -eq 0 ] && [ "$modes" -eq 0 ]; then
    echo same
  else
    echo "diff -r ${contents} lines, ${modes} modes"
  fi
}

seconds() {  # command...: the run's elapsed seconds
  /usr/bin/time -f %e -o "$work/time" "$@" </dev/null >/dev/null 2>&1 || true
  cat "$work/time"
}

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

# One kind of run, three times, each on a fresh copy of the old release: prints
# "median-seconds|comparison|verify-seconds".
apply_runs() {  # patch, dir, where ("in place" or "new path")
  local times=() tree result
  for _ in $(seq "$runs"); do
    rm -rf "$2/app" "$2/out"
    cp -a "$2/old" "$2/app"
    if [ "$3" = "in place" ]; then
      tree="$2/app"
      times+=("$(seconds "$build/mendrix" "$1" "$2/app")")
    else
      tree="$2/out"
      times+=("$(seconds "$build/mendrix" "$1" "$2/app" "$2/out")")
    fi
  done
  result=$(compare "$2/new" "$tree")
  echo "$(median "${times[@]}")|$result|$(seconds "$build/mendrix" --verify "$1" "$tree")"
}

printf '| pair | files (new) | gone | manifest | patch | --no-manifest | place | with manifest: result | s | --verify s | --no-manifest: result | s |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|---|\n'
for pair in "${pairs[@]}"; do
  IFS='|' read -r label package old_version new_version <<<"$pair"
  dir="$work/${label// /_}"
  fetch "$package" "$old_version" "$dir/old"
  fetch "$package" "$new_version" "$dir/new"
  "$build/mendrix-make" -o "$dir/p.pat" "$dir/new" "$dir/old" >/dev/null 2>&1
  "$build/mendrix-make" --no-manifest -o "$dir/plain.pat" "$dir/new" "$dir/old" >/dev/null 2>&1
  manifest=$("$build/mendrix-make" --list "$dir/p.pat" | sed -n 's/^release manifest \([0-9]*\) bytes.*/\1/p')
  files=$(find "$dir/new" -type f | wc -l)
  gone=$(diff <(cd "$dir/old" && find . -type f | sort) <(cd "$dir/new" && find . -type f | sort) | grep -c '^<' || true)
  for where in "in place" "new path"; do
    IFS='|' read -r with_s with_result verify_s <<<"$(apply_runs "$dir/p.pat" "$dir" "$where")"
    IFS='|' read -r plain_s plain_result _ <<<"$(apply_runs "$dir/plain.pat" "$dir" "$where")"
    printf '| %s %s→%s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' \
      "$label" "$old_version" "$new_version" "$files" "$gone" "$manifest" \
      "$(stat -c %s "$dir/p.pat")" "$(stat -c %s "$dir/plain.pat")" "$where" \
      "$with_result" "$with_s" "$verify_s" "$plain_result" "$plain_s"
  done
  rm -rf "$dir"
done
