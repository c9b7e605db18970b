#!/usr/bin/env bash
# The main command: installs what is missing, builds every deliverable into dist/ (32-bit
# Windows, as shipped) and runs the demonstration.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/setup.sh
build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}

bash tools/configure.sh "$build/i686" i686
cmake --build "$build/i686" --target deliverables -j"$jobs" >"$build/i686/build.log" 2>&1 \
  || { tail -n 80 "$build/i686/build.log"; exit 1; }
rm -rf dist
cmake --install "$build/i686" --prefix "$root/dist" >/dev/null
echo "Deliverables in dist/ (32-bit Windows):"
for f in dist/*; do
  [ -e "$f" ] || continue
  printf '  %-24s %s\n' "$(basename "$f")" "$(file -b "$f" | cut -d, -f1)"
  # A Windows user has no MinGW runtime: nothing here may need one.
  if i686-w64-mingw32-objdump -p "$f" | grep -qiE 'DLL Name: (libstdc|libgcc|libwinpthread)'; then
    echo "  $f needs a MinGW runtime DLL" >&2
    exit 1
  fi
done

bash tools/demo.sh "$build"
