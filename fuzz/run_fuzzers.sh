#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs the three at once, each for SECONDS (default 60) on a
# copy of its seed corpus in a work directory outside the repository, so that the committed corpus
# is never written. Any finding (crash, sanitizer report, failed check, timeout) fails the script
# and leaves the input in the work directory. The targets turn off leak detection themselves: a
# fatal end jumps back over destructors.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
targets=(container_walk delta_step whole_run)

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DMENDRIX_BUILD_FUZZ=ON -DMENDRIX_BUILD_TESTS=OFF -DMENDRIX_BUILD_BENCH=OFF
# The seed writer is built too, so that it keeps building with the maker it uses.
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}" mendrix_fuzz_seeds

work=$(mktemp -d "${TMPDIR:-/tmp}/mendrix-fuzz-run-XXXXXX")
# The runs' scratch places: a memory file system where there is one, as every input writes files.
scratch="$work"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scratch=$(mktemp -d /dev/shm/mendrix-fuzz-XXXXXX)
fi
echo "fuzzing for ${seconds} s per target in $work"

pids=()
for target in "${targets[@]}"; do
  cp -r "fuzz/corpus/$target" "$work/$target"
  mkdir "$work/$target-findings"
  TMPDIR="$scratch" "build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=30 \
    -detect_leaks=0 -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$work/$target-findings/" "$work/$target" >"$work/$target.log" 2>&1 &
  pids+=($!)
done

failed=0
passed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    passed=$((passed + 1))
    echo "== $target: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$work/$target.log" | tail -1)"
  else
    failed=$((failed + 1))
    echo "== $target: FINDING"
    tail -n 60 "$work/$target.log"
    ls "$work/$target-findings"
  fi
done
[ "$scratch" = "$work" ] || rm -rf "$scratch"
echo "fuzz: $passed passed, $failed failed"
if [ "$failed" -gt 0 ]; then
  exit 1
fi
rm -rf "$work"
