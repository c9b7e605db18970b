#!/usr/bin/env bash
# The emulated machine's set-up boot: makes <machine folder>/root.img from the first stage's root
# folder and boots it once, writable, to run <share>/job.sh (see image.sh). One virtual CPU:
# configuring packages is serial work. Should the guest's kernel die half-way (the emulator's
# fault, not the job's: boot.sh exits 3), the set-up starts again from the first stage's root, at
# most three times, each death's reason in the log; a job that fails is not tried again.
#   first-boot.sh <machine folder> <root folder> <share folder> <log>
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vm=$1 root=$2 share=$3 log=$4
attempt=1
while :; do
  # Room for the test build copied in and what the tests write (a sparse file).
  rm -f "$vm/root.img"
  mkfs.ext4 -q -F -L lumivale-root -d "$root" "$vm/root.img" 24G >>"$log" 2>&1 \
    || { tail -n 20 "$log"; echo "shipped-vm: mkfs.ext4 failed"; exit 1; }
  SHIPPED_CPUS=1 bash "$here/boot.sh" --write "$vm" "$share" "${SHIPPED_SETUP_LIMIT:-5400}" >"$vm/boot.out" 2>&1
  rc=$?
  cat "$vm/boot.out" >>"$log"
  if [ $rc = 0 ]; then
    rm -f "$vm/boot.out"
    # The guest powers off without unmounting its root, so the image's journal still wants
    # replaying, and every test boot would replay it while mounting the root: the guest kernel's
    # double faults in the slab allocator came from that replay more than from anything else (in
    # boots of a CPU model other than ours, 7 of 56). Replayed here once, the root mounts clean.
    e2fsck -fy "$vm/root.img" >>"$log" 2>&1
    fsck=$?
    if [ $fsck -ge 4 ]; then
      tail -n 20 "$log"; rm -f "$vm/root.img"
      echo "shipped-vm: the set-up's root did not check clean (e2fsck exit $fsck)"; exit 1
    fi
    echo "shipped-vm: the guest configured itself (set-up attempt $attempt)" | tee -a "$log"
    exit 0
  fi
  if [ $rc = 3 ] && [ $attempt -lt 3 ]; then
    echo "shipped-vm: set-up attempt $attempt lost, starting again: $(grep -a '^boot: the guest died' "$vm/boot.out")" | tee -a "$log"
    attempt=$((attempt + 1))
    continue
  fi
  cat "$vm/boot.out"; tail -n 40 "$share/job.log" 2>/dev/null
  rm -f "$vm/root.img" "$vm/boot.out"
  echo "shipped-vm: the guest's set-up failed after $attempt attempt(s) (see $share)"
  exit 1
done
