#!/usr/bin/env bash
# Builds the emulated i386 machine of tools/test-shipped.sh into <folder>, once: Debian's 686
# kernel unpacked here, an initrd of our own (static busybox and the modules of the virtio disk,
# ext4 and the 9p share), and a raw ext4 root with 32-bit Wine and every tool the test suite runs
# (Xvfb, CTest, Python with olefile and Capstone, gsf, LibreOffice, the JDK, NSIS), whose package
# configuration and Wine prefix are made by the guest itself on its first boot. Rebuilt when this
# recipe changes.
#   image.sh <folder>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vm=$1
mkdir -p "$vm"
vm=$(cd "$vm" && pwd)

guest_packages=(
  wine wine32 xvfb xauth x11-utils cmake file
  python3 python3-olefile python3-capstone libgsf-bin
  openjdk-17-jdk-headless nsis
  libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
)
recipe=$(cat "$here/image.sh" "$here/first-boot.sh" "$here/initrd-init" "$here/guest-init" | sha256sum | cut -d' ' -f1)
if [ -f "$vm/image.stamp" ] && [ "$(cat "$vm/image.stamp")" = "$recipe" ] &&
   [ -f "$vm/root.img" ] && [ -f "$vm/vmlinuz" ] && [ -f "$vm/initrd.img" ]; then
  exit 0
fi
started=$(date +%s)
echo "shipped-vm: building the emulated i386 machine in $vm (once; about 20 minutes)"
rm -f "$vm/image.stamp" "$vm/root.img"
work=$vm/work
rm -rf "$work"
mkdir -p "$work/debs"
log=$vm/image.log
: >"$log"

# The package mirror and release this machine's apt uses.
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
mirror=${SHIPPED_MIRROR:-}
if [ -z "$mirror" ]; then
  mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '
      /^URIs:/ {u=$2} /^Suites:/ {s=$0} /^$/ {if (u && s ~ (" '"$suite"'( |$)")) {print u; exit} u=""; s=""}
      END {if (u && s ~ (" '"$suite"'( |$)")) print u}' | head -n 1)
fi
if [ -z "$mirror" ]; then
  mirror=$(grep -hE "^deb +(\[[^]]*\] +)?[a-z]+://[^ ]+ +$suite +" /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
           | sed -E 's/^deb +(\[[^]]*\] +)?//' | awk '{print $1; exit}')
fi
[ -n "$mirror" ] || { echo "shipped-vm: no Debian mirror for $suite in this machine's apt sources (set SHIPPED_MIRROR)"; exit 1; }

# Kernel and busybox: i386 packages, unpacked here, never installed.
kpkg=$(apt-cache depends linux-image-686:i386 2>/dev/null | awk '/Depends: linux-image-/ {print $2; exit}')
kpkg=${kpkg%:i386}
[ -n "$kpkg" ] || { echo "shipped-vm: no linux-image-686:i386 in apt's lists (apt-get update?)"; exit 1; }
(cd "$work/debs" && apt-get download "$kpkg:i386" busybox-static:i386) >>"$log" 2>&1 \
  || { tail -n 20 "$log"; echo "shipped-vm: downloading the guest's kernel and busybox failed"; exit 1; }
dpkg-deb -x "$work"/debs/linux-image-*.deb "$work/kernel"
dpkg-deb -x "$work"/debs/busybox-static_*.deb "$work/busybox"
kver=$(ls "$work/kernel/lib/modules")
depmod -b "$work/kernel" "$kver"
cp "$work/kernel/boot/vmlinuz-$kver" "$vm/vmlinuz"

# The initrd: busybox and the modules in load order.
ird=$work/initrd
mkdir -p "$ird"/{bin,dev,proc,sys,newroot,modules}
cp "$work/busybox/bin/busybox" "$ird/bin/busybox"
cp "$here/initrd-init" "$ird/init"
n=0
modprobe -d "$work/kernel" -S "$kver" --show-depends -a virtio_pci virtio_blk crc32c_generic ext4 9pnet_virtio 9p \
  | awk '$1 == "insmod" && !seen[$2]++ {print $2}' | while read -r ko; do
    n=$((n + 1))
    name=$(printf '%02d-%s' "$n" "$(basename "$ko")")
    case $ko in
      *.xz) name=${name%.xz}; xz -dc "$ko" >"$ird/modules/$name" ;;
      *.zst) name=${name%.zst}; zstd -dqc "$ko" >"$ird/modules/$name" ;;
      *) cp "$ko" "$ird/modules/$name" ;;
    esac
    echo "$name" >>"$ird/modules/order"
  done
[ -s "$ird/modules/order" ] || { echo "shipped-vm: the guest kernel's modules were not found"; exit 1; }
(cd "$ird" && find . | cpio -o -H newc --quiet | gzip -1) >"$vm/initrd.img"

# The root: first stage of debootstrap here, the second by the guest.
echo "shipped-vm: debootstrap (first stage) of $suite i386 from $mirror"
root=$work/root
include=$(IFS=,; echo "${guest_packages[*]}")
mkdir -p "$vm/debs"
debootstrap --foreign --arch=i386 --variant=minbase --cache-dir="$vm/debs" --include="$include" "$suite" "$root" "$mirror" >>"$log" 2>&1 \
  || { tail -n 30 "$log"; echo "shipped-vm: debootstrap failed"; exit 1; }
install -D -m 0755 "$work/busybox/bin/busybox" "$root/usr/local/bin/busybox"
install -D -m 0755 "$here/guest-init" "$root/sbin/lumivale-init"
echo lumivale-i386 >"$root/etc/hostname"
printf '127.0.0.1 localhost\n::1 localhost\n127.0.1.1 lumivale-i386\n' >"$root/etc/hosts"
# First boot: the guest configures its packages and makes the Wine prefix the tests start from.
share=$vm/setup-share
rm -rf "$share"; mkdir -p "$share"
cat >"$share/job.sh" <<'JOB'
set -e
/debootstrap/debootstrap --second-stage
# debootstrap unmounts /proc as it ends; Wine finds itself through /proc/self/exe.
mountpoint -q /proc || mount -t proc proc /proc
rm -rf /var/cache/apt/archives/*.deb
export WINEPREFIX=/opt/wineprefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
/usr/lib/wine/wine --version
/usr/lib/wine/wine wineboot -i
/usr/lib/wine/wineserver -w 2>/dev/null || wineserver -w
test -f /opt/wineprefix/system.reg
echo "guest ready: $(uname -m), $(/usr/lib/wine/wine --version)"
JOB
echo "shipped-vm: first boot (the guest configures itself)"
bash "$here/first-boot.sh" "$vm" "$root" "$share" "$log" || exit 1
tail -n 1 "$share/job.log"
rm -rf "$work"
echo "$recipe" >"$vm/image.stamp"
echo "shipped-vm: image built in $(( ($(date +%s) - started) / 60 )) min $(( ($(date +%s) - started) % 60 )) s"
