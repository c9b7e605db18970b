#!/usr/bin/env bash
# Boots the emulated i386 machine once to run <share>/job.sh (its output in <share>/job.log, its
# exit status in <share>/job.rc); the root disk's changes are thrown away unless --write.
#   boot.sh [--write] <machine folder> <share folder> <time limit in s> [second disk]
# Software emulation (no KVM here) of the emulator's "max" CPU without SMAP: with SMAP every Windows
# program dies in a guest kernel page fault in Wine's context restore. (A plain Core Duo model was
# worse: its guests died in 7 of 56 boots that replay the root's journal, "max" in none of 40.)
# The guest runs nothing else and is thrown away, so its kernel goes without the speculation
# mitigations, which cost much under emulation.
# Exit status: the job's own; 1 when it did not finish in time; 3 when the guest died before the
# job ended (its kernel's last words printed as "boot: the guest died: ...").
# SHIPPED_CPUS (at most 4 by default, never more than this machine's cores) and SHIPPED_MEMORY
# (MiB, 2048) size the guest; it has no network device (the tests use its loopback only).
set -euo pipefail
snapshot=on
if [ "${1:-}" = --write ]; then snapshot=off; shift; fi
vm=$1 share=$2 limit=$3
disk=()
[ -n "${4:-}" ] && disk=(-drive "file=$4,format=raw,if=virtio")
cores=$(nproc)
cpus=${SHIPPED_CPUS:-$(( cores < 4 ? cores : 4 ))}
rm -f "$share/job.rc" "$share/job.log"
set +e
timeout --kill-after=10 "$limit" qemu-system-i386 -nodefaults -no-user-config -no-reboot \
  -machine pc -accel tcg,thread=multi -cpu max,-smap -smp "$cpus" -m "${SHIPPED_MEMORY:-2048}" \
  -kernel "$vm/vmlinuz" -initrd "$vm/initrd.img" \
  -append "console=ttyS0 root=/dev/vda rw panic=-1 mitigations=off quiet loglevel=3" \
  -drive "file=$vm/root.img,format=raw,if=virtio,snapshot=$snapshot" \
  "${disk[@]}" \
  -fsdev "local,id=share,path=$share,security_model=passthrough" \
  -device virtio-9p-pci,fsdev=share,mount_tag=share \
  -nic none -display none -serial "file:$share/console.log" </dev/null >"$share/qemu.log" 2>&1
qrc=$?
set -e
if [ ! -f "$share/job.rc" ]; then
  cat "$share/qemu.log" 2>/dev/null; tail -n 30 "$share/console.log" 2>/dev/null || true
  if [ $qrc = 124 ] || [ $qrc = 137 ]; then
    echo "boot: the guest did not finish within $limit s"
    exit 1
  fi
  why=$(grep -a -m 3 -E 'Kernel panic|double fault|general protection|BUG:|Oops|Unable to handle' "$share/console.log" \
        | tr -d '\r' | paste -sd ';' -) || true
  echo "boot: the guest died: ${why:-no kernel message (emulator exit $qrc)}"
  exit 3
fi
exit "$(cat "$share/job.rc")"
