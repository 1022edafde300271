#!/usr/bin/env bash
# Makes demo.pat from the demo's trees: 2.0 is the new version, 1.0 and 1.1 the old ones. Run it
# with the build folder (default build/) after changing the trees or the patch maker.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
demo=$root/examples/demo

# The manual of 1.0 is the guide of 1.1 and 2.0; 2.0 puts a short note where the manual was. The
# fixed time stamp keeps the patch the same whatever the checkout's file times.
"$build/mendrix-make" \
  --info $'Mendrix demo patch\n\nBrings the demo application 1.0 or 1.1 to 2.0. Files that are\nreplaced are kept in the Backup directory.' \
  --backup Backup \
  --renamed docs/guide.txt=docs/manual.txt \
  --embed docs/manual.txt \
  --optional extras/sample.txt \
  --timestamp "2026-01-15 12:00:00" \
  -o "$demo/demo.pat" "$demo/2.0" "$demo/1.0" "$demo/1.1"
