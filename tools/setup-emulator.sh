#!/usr/bin/env bash
# Installs the host packages of the emulated 32-bit test machine (tools/test-shipped.sh): the
# full-system emulator, debootstrap, and the tools that make its kernel, initrd and disk. What
# runs inside the guest (its kernel, busybox, Wine...) is fetched as Debian packages by
# test-shipped.sh itself and never installed on this machine. Idempotent, quiet when all is present.
set -euo pipefail

packages=(qemu-system-x86 seabios debootstrap kmod cpio xz-utils e2fsprogs debian-archive-keyring)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# The guest's own packages are i386 ones, looked up through this machine's apt.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  missing+=(i386-lists)
fi
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup-emulator: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq >/dev/null
missing=("${missing[@]/i386-lists}")
[ -n "${missing[*]// }" ] || { echo "setup-emulator: done"; exit 0; }
apt-get install -y -qq --no-install-recommends ${missing[*]} >/tmp/lumivale-setup-emulator.log 2>&1 || {
  tail -n 40 /tmp/lumivale-setup-emulator.log >&2
  exit 1
}
echo "setup-emulator: done"
