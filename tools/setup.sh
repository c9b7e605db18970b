#!/usr/bin/env bash
# Installs every package the build and the tests need, when it is missing.
# Idempotent and quiet when all is present.
set -euo pipefail

packages=(
  g++-mingw-w64-i686-posix mingw-w64-i686-dev mingw-w64-tools
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  libboost-dev googletest cmake make
  wine wine32:i386 wine64 xvfb xauth x11-utils
  nsis openjdk-17-jdk-headless
  clang libclang-rt-14-dev
  python3 python3-olefile libgsf-bin python3-capstone libcapstone-dev tzdata e2fsprogs
  libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -qq >/dev/null
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/tmp/lumivale-setup.log 2>&1 || {
  tail -n 40 /tmp/lumivale-setup.log >&2
  exit 1
}
echo "setup: done"
