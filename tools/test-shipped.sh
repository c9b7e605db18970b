#!/usr/bin/env bash
# The shipped form's test command: the i686 (32-bit) test build, every test of it under 32-bit
# Wine, ending with one line "shipped form (i686): N passed, M failed".
#   tools/test-shipped.sh [ctest arguments, e.g. -R hookengine]
# Where this machine runs 32-bit code (tools/test-arch.sh prints i686) the suite runs here, as in
# tools/test.sh. Elsewhere it runs inside an emulated i386 Debian (qemu-system-i386, software
# emulation): built once into <build>/shipped-vm, booted once per run with the test build on a disk
# of its own, one persistent wineserver, tests in parallel where CTest allows.
# BUILD_DIR picks the build folder (default build/); JOBS the build's parallelism (default: every
# core); SHIPPED_CPUS the guest's CPUs (at most 4) and so the tests run at once there;
# SHIPPED_TIMEOUT_FACTOR stretches each test's time limit, and the limits the test scripts set on
# their helper programs, inside the emulator (default 3).
set -uo pipefail
started=$(date +%s)
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
mkdir -p "$build"
build=$(cd "$build" && pwd)
tests=$build/test-i686
took() { local s=$(( $(date +%s) - $1 )); echo "$((s / 60)) min $((s % 60)) s"; }
# Before the suite ran: the reason, and a closing line of one failure.
fail() {
  echo "test-shipped: $1"
  echo "test-shipped: the whole run took $(took "$started")"
  echo "shipped form (i686): 0 passed, 1 failed"
  exit 1
}

bash tools/setup.sh || fail "the build's packages could not be installed"
arch=$(bash tools/test-arch.sh)
if [ "$arch" != i686 ]; then
  bash tools/setup-emulator.sh || fail "the emulator's packages could not be installed"
fi

echo "test-shipped: building the i686 test build in $tests"
bash tools/configure.sh "$tests" i686 || fail "configure failed"
cmake --build "$tests" -j"$jobs" >"$tests/build.log" 2>&1 || { tail -n 80 "$tests/build.log"; fail "build failed"; }

log=$build/ctest-shipped.log
rm -f "$log"
if [ "$arch" = i686 ]; then
  echo "test-shipped: this machine runs 32-bit code: the suite runs here"
  source tools/wine-env.sh "$tests" i686
  wine_start || fail "the Wine session did not start"
  ctest --test-dir "$tests" -j"$jobs" --output-on-failure "$@" >"$log" 2>&1
  wine_stop
else
  vm=$build/shipped-vm
  t=$(date +%s)
  bash tools/shipped-vm/image.sh "$vm" || fail "the emulated i386 machine could not be built"
  [ $(( $(date +%s) - t )) -gt 5 ] && echo "test-shipped: emulated machine built in $(took "$t")"

  # The test build and the sources its tests read, at the same paths, on a disk of the guest's
  # own: Windows programs mapped from the 9p share read as zeros past some offset.
  t=$(date +%s)
  run=$vm/run
  rm -rf "$run"
  mkdir -p "$run/share" "$run/stage"
  tar -C / -cf - --anchored --exclude="${root#/}/.git" --exclude="${root#/}/build*" \
      --exclude="${root#/}/dist" --exclude="${build#/}" "${root#/}" | tar -C "$run/stage" -xf - \
    && tar -C / -cf - --no-anchored --exclude=CMakeFiles --exclude='*.obj' --exclude='*.a' \
      --exclude='wineprefix*' --exclude=Testing "${tests#/}" | tar -C "$run/stage" -xf - \
    || fail "the test build could not be staged"
  factor=${SHIPPED_TIMEOUT_FACTOR:-3}
  find "$run/stage" -name CTestTestfile.cmake -exec \
    perl -pi -e 's/\bTIMEOUT "(\d+)"/"TIMEOUT \"" . ($1 * '"$factor"') . "\""/ge' {} +
  size=$(( $(du -sm "$run/stage" | cut -f1) + 8192 ))
  mkfs.ext4 -q -F -L lumivale-tests -d "$run/stage" "$run/tests.img" "${size}M" >"$run/mkfs.log" 2>&1 \
    || { cat "$run/mkfs.log"; fail "the test disk could not be made"; }
  rm -rf "$run/stage"
  cores=$(nproc)
  cpus=${SHIPPED_CPUS:-$(( cores < 4 ? cores : 4 ))}
  {
    echo 'set -e'
    echo 'mkdir -p /payload && mount -t ext4 /dev/vdb /payload'
    for d in "$root" "$tests"; do printf 'mkdir -p %q && mount --bind /payload%q %q\n' "$d" "$d" "$d"; done
    # The test scripts' own limits on their helpers (LibreOffice, Java...) stretch alike.
    echo "export LUMIVALE_TIMEOUT_FACTOR=$factor"
    # For the few tests whose checks an emulated processor cannot meet (code rewritten while
    # another processor runs it).
    echo "export LUMIVALE_UNDER_EMULATION=1"
    printf 'exec bash %q %q %q %q /mnt/share' "$root/tools/shipped-vm/guest-tests.sh" "$root" "$tests" "$cpus"
    printf ' %q' "$@"
    echo
  } >"$run/share/job.sh"
  echo "test-shipped: test disk made in $(took "$t"); booting the emulated i386 machine ($cpus CPUs)"
  t=$(date +%s)
  SHIPPED_CPUS=$cpus bash tools/shipped-vm/boot.sh "$vm" "$run/share" 14400 "$run/tests.img"
  cat "$run/share/job.log" 2>/dev/null
  echo "test-shipped: the emulated machine ran for $(took "$t")"
  [ -f "$run/share/ctest.log" ] && cp "$run/share/ctest.log" "$log"
  rm -f "$run/tests.img"
fi

[ -f "$log" ] || fail "the suite did not run"
cat "$log"
echo "test-shipped: the whole run took $(took "$started")"
# Counted as the test command counts (a missing summary, a skipped or disabled test, a filter).
bash tools/test-summary.sh --label "shipped form (i686)" --left-out "$tests/left-out.txt" "" "shipped=$log" -- "$@"
