#!/usr/bin/env bash
# Applies the demo patch to a fresh copy of the demo's oldest tree, first as a patch file and then as
# a self-applying copy of mendrix, and shows each time that the result is the new tree. Build first
# (see README); the argument is the build folder, build/ by default. Exits non-zero if anything
# differs.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd) || exit 1
if [ ! -x "$build/mendrix" ]; then
  echo "run-demo.sh: no mendrix in $build; build first (see README.md)" >&2
  exit 1
fi
demo=$root/examples/demo
old=$demo/1.0
new=$demo/2.0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A private temporary directory, so that files a run leaves behind show.
export TMPDIR=$work/tmp
mkdir "$TMPDIR"
failed=0

# Lists the patched tree and compares it with the new tree; the backup directory is the only extra.
show_result() {
  local status=$1 dir=$2
  echo
  echo "-- exit status $status"
  [ "$status" -eq 0 ] || failed=1
  echo "-- files in the patched tree"
  (cd "$dir" && find . -type f | LC_ALL=C sort)
  echo "-- diff -r against the new tree, the backup directory left out"
  if diff -r -x Backup "$new" "$dir"; then
    echo "(no differences)"
  else
    failed=1
  fi
  if [ -n "$(ls -A "$TMPDIR")" ]; then
    echo "-- left in the temporary directory: $(ls -A "$TMPDIR")"
    failed=1
  fi
}

echo "== mendrix examples/demo/demo.pat DIR, DIR a copy of examples/demo/1.0"
dir=$work/patch-file
cp -R "$old" "$dir"
"$build/mendrix" "$demo/demo.pat" "$dir" </dev/null 2>&1
show_result $? "$dir"

echo
echo "== a self-applying copy of mendrix, started without arguments in a fresh copy of 1.0"
"$root/tools/make-self-applying.sh" "$build/mendrix" "$demo/demo.pat" "$work/selfpatch" || exit 1
dir=$work/self-applying
cp -R "$old" "$dir"
(cd "$dir" && printf 'y\n' | "$work/selfpatch" 2>&1)
show_result $? "$dir"

echo
if [ "$failed" -eq 0 ]; then
  echo "Demo passed: both runs produced the new tree."
else
  echo "Demo FAILED: see above."
fi
exit "$failed"
