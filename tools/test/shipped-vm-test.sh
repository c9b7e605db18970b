#!/usr/bin/env bash
# Cases of the emulated machine's set-up boot (tools/shipped-vm/first-boot.sh over boot.sh): a
# program stands in for the emulator and, boot by boot, either dies as a guest kernel does (its
# last words on the serial console, no job status), ends the job with a status, or never ends.
set -u
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
failures=0
mkdir -p "$work/bin"
# The stand-in emulator: finds the share and the console file in its arguments as the real one
# does, and acts out the next line of $work/plan (one line per boot).
cat >"$work/bin/qemu-system-i386" <<'QEMU'
#!/usr/bin/env bash
share= console= root=
while [ $# -gt 0 ]; do
  case $1 in
    -drive) case $2 in *root.img*) root=${2#file=}; root=${root%%,*} ;; esac; shift ;;
    -fsdev) share=${2#*path=}; share=${share%%,*}; shift ;;
    -serial) console=${2#file:}; shift ;;
  esac
  shift
done
n=$(( $(cat "$PLAN.count" 2>/dev/null || echo 0) + 1 ))
echo $n >"$PLAN.count"
case $(sed -n "${n}p" "$PLAN") in
  panic) printf '[  812.1] traps: PANIC: double fault, error_code: 0x0\r\n[  812.2] Kernel panic - not syncing: Fatal exception\r\n' >"$console"; exit 0 ;;
  silent) : >"$console"; exit 1 ;;
  hang) sleep 30 ;;
  # Powered off without unmounting: the root's journal wants replaying.
  ok) debugfs -w -R "feature needs_recovery" "$root" >/dev/null 2>&1
      echo "guest ready" >"$share/job.log"; echo 0 >"$share/job.rc" ;;
  fail) echo "E: package configuration failed" >"$share/job.log"; echo 1 >"$share/job.rc" ;;
esac
exit 0
QEMU
chmod +x "$work/bin/qemu-system-i386"
mkdir -p "$work/root/etc"; echo lumivale-i386 >"$work/root/etc/hostname"

# name, plan (boots in order), want exit status (0 or not), boots wanted, text the output must hold
row() {
  local name=$1 plan=$2 want=$3 boots=$4 text=$5
  local vm=$work/vm share=$work/share
  rm -rf "$vm" "$share" "$work/plan.count"; mkdir -p "$vm" "$share"
  printf '%s\n' $plan >"$work/plan"
  PATH=$work/bin:$PATH PLAN=$work/plan SHIPPED_SETUP_LIMIT=5 \
    bash "$here/../shipped-vm/first-boot.sh" "$vm" "$work/root" "$share" "$work/log" >"$work/out" 2>&1
  local rc=$? ran; ran=$(cat "$work/plan.count" 2>/dev/null || echo 0)
  local bad=
  { [ "$want" = 0 ] && [ $rc -ne 0 ]; } || { [ "$want" != 0 ] && [ $rc -eq 0 ]; } && bad="exit $rc"
  [ "$ran" = "$boots" ] || bad="$bad; $ran boots, not $boots"
  grep -qF -- "$text" "$work/out" || bad="$bad; no \"$text\""
  [ "$want" = 0 ] && ! [ -f "$vm/root.img" ] && bad="$bad; no root.img"
  # A test boot must find the root clean, with no journal to replay while mounting it.
  [ "$want" = 0 ] && [ -f "$vm/root.img" ] && dumpe2fs -h "$vm/root.img" 2>/dev/null | grep -q needs_recovery \
    && bad="$bad; the root's journal still wants replaying"
  [ "$want" != 0 ] && [ -f "$vm/root.img" ] && bad="$bad; a root.img left"
  if [ -n "$bad" ]; then
    echo "FAIL $name: $bad"; sed 's/^/    /' "$work/out"; failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}
row "set up at once"                "ok"               0 1 "configured itself (set-up attempt 1)"
row "a guest death is tried again"  "panic ok"         0 2 "attempt 1 lost, starting again: boot: the guest died: [  812.1] traps: PANIC: double fault"
row "a death without words"         "silent panic ok"  0 3 "the guest died: no kernel message (emulator exit 1)"
row "three deaths end it"           "panic panic panic ok" 1 3 "failed after 3 attempt(s)"
row "a failing job is not retried"  "fail ok"          1 1 "E: package configuration failed"
row "a guest out of time is not"    "hang ok"          1 1 "did not finish within 5 s"
echo "set-up boot cases: $failures failed"
[ $failures -eq 0 ]
