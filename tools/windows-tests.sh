#!/usr/bin/env bash
# Builds the 32-bit and the 64-bit Windows executables with mingw-w64, runs the unit tests of the
# 32-bit build through Wine, then the end-to-end tests and the command-line cases of tests/cli
# against each build's mendrix.exe and mendrix-make.exe through Wine; every test set uses a private
# Wine prefix of its own build directory. Their libzstd comes from Debian's zstd source package,
# built once by tools/build-mingw-zstd.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-4}
zstd_root=$PWD/build-mingw-zstd
JOBS=$jobs bash tools/build-mingw-zstd.sh "$zstd_root"

for bits in 32 64; do
  processor=$([ "$bits" = 32 ] && echo i686 || echo x86_64)
  unit_tests=$([ "$bits" = 32 ] && echo ON || echo OFF)
  echo "== build-win$bits: mendrix.exe and mendrix-make.exe for $processor"
  cmake -S . -B "build-win$bits" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-$processor-w64-mingw32.cmake" \
    -DMENDRIX_BUILD_TESTS="$unit_tests" -DMENDRIX_BUILD_BENCH=OFF -DMENDRIX_ZSTD_PREFIX="$zstd_root/$processor"
  cmake --build "build-win$bits" -j "$jobs"
  if [ "$unit_tests" = ON ]; then
    echo "== unit tests of build-win$bits through Wine"
    ctest --test-dir "build-win$bits" --output-on-failure -j "$jobs"
  fi
  echo "== end-to-end tests and command-line cases against build-win$bits through Wine"
  cmake -S . -B "build-wine$bits" -DMENDRIX_WINE_PROGRAMS="$PWD/build-win$bits" -DMENDRIX_BUILD_BENCH=OFF
  cmake --build "build-wine$bits" -j "$jobs"
  ctest --test-dir "build-wine$bits" --output-on-failure -j "$jobs"
done
