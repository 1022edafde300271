#!/usr/bin/env bash
# Runs one Windows unit-test program through Wine with a temporary directory of its own (the
# prefix's TMP and TEMP follow MENDRIX_TMP), removed afterwards with whatever the program's death
# tests left there: each of their children is a new process that ends without its clean-up.
set -uo pipefail
program=$1
shift
directory=$(mktemp -d "$(dirname "$program")/unit-tmp-XXXXXX")
MENDRIX_TMP="Z:$directory" wine "$program" "$@"
status=$?
rm -rf "$directory"
exit "$status"
