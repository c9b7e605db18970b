#!/usr/bin/env bash
# Configures a cross build: configure.sh <folder> <i686|x86_64>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
arch=${2:-i686}
mkdir -p "$build"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw.cmake" \
      -DLUMIVALE_ARCH="$arch" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DLUMIVALE_DIST_DIR="${LUMIVALE_DIST_DIR:-$root/dist}" -DLUMIVALE_ONLY="${LUMIVALE_ONLY:-}" >"$build/configure.log" 2>&1 \
  || { cat "$build/configure.log"; exit 1; }
