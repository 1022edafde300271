#!/usr/bin/env bash
# Builds the static zstd library for the Windows executables from Debian's own zstd source package,
# for i686 and x86_64 with the mingw-w64 toolchains: Debian ships no mingw build of it. Each
# processor's library and headers go to PREFIX/PROCESSOR (default build-mingw-zstd/PROCESSOR); a
# prefix that already holds the library is kept. Needs root for apt-get when the source is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(realpath -m "${1:-build-mingw-zstd}")
processors=(i686 x86_64)

built=true
for processor in "${processors[@]}"; do
  [ -e "$root/$processor/lib/libzstd.a" ] || built=false
done
if $built; then
  echo "== mingw zstd: already built in $root"
  exit 0
fi

# apt-get source needs a deb-src line; one for Debian's main archive is added beside the binary
# lines when none is there.
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  echo "== adding a deb-src line for Debian's main archive"
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  cat >/etc/apt/sources.list.d/mendrix-deb-src.sources <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  apt-get update
fi

source_root="$root/source"
mkdir -p "$source_root"
# The binary package zstd comes from the source package libzstd.
if ! compgen -G "$source_root/*zstd-*/build/cmake/CMakeLists.txt" >/dev/null; then
  echo "== apt-get source zstd"
  (cd "$source_root" && apt-get source zstd)
fi
source_dir=$(compgen -G "$source_root/*zstd-*/build/cmake" | head -n 1)

for processor in "${processors[@]}"; do
  triple=$processor-w64-mingw32
  echo "== mingw zstd for $processor"
  cmake -S "$source_dir" -B "$root/build-$processor" -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_SYSTEM_PROCESSOR="$processor" -DCMAKE_C_COMPILER="$triple-gcc-posix" \
    -DCMAKE_CXX_COMPILER="$triple-g++-posix" -DCMAKE_RC_COMPILER="$triple-windres" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$root/$processor" \
    -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
    -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF -DZSTD_LEGACY_SUPPORT=OFF
  cmake --build "$root/build-$processor" -j "${JOBS:-4}"
  cmake --install "$root/build-$processor"
done
