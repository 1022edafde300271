#!/usr/bin/env bash
# Makes a self-applying patch: a copy of the built mendrix program with a patch container appended,
# which then applies itself when started without arguments.
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "Usage: make-self-applying.sh MENDRIX PATCH OUTPUT" >&2
  exit 1
fi
program=$1
patch=$2
output=$3

# The program finds the container by the magic in the last four bytes of its own file.
magic=$(tail -c 4 "$patch" | od -An -tx1 | tr -d ' \n')
if [ "$magic" != "43847f3e" ]; then
  echo "make-self-applying.sh: \"$patch\" is no patch container" >&2
  exit 1
fi

partial="$output.partial"
cat "$program" "$patch" >"$partial"
chmod +x "$partial"
mv -f "$partial" "$output"
