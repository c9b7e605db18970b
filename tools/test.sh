#!/usr/bin/env bash
# The test command: installs what is missing, builds everything, runs every test under Wine and
# every fuzz target on the host, and ends with one summary line.
#   tools/test.sh [ctest arguments, e.g. -R common]
# BUILD_DIR picks the build folder (default build/); FUZZ_SECONDS bounds each fuzz run; JOBS sets the
# parallelism (default: every core).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/setup.sh || exit 1
build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
arch=$(bash tools/test-arch.sh)
tests=$build/test-$arch
fail() { echo "$1"; echo "tests: 0 passed, 1 failed"; exit 1; }

echo "test: building the $arch test build in $tests"
bash tools/configure.sh "$tests" "$arch" || fail "configure failed"
cmake --build "$tests" -j"$jobs" >"$tests/build.log" 2>&1 || { tail -n 80 "$tests/build.log"; fail "build failed"; }
if [ "$arch" != i686 ]; then
  # The shipped form must still build, even where it cannot run.
  echo "test: this machine does not execute 32-bit code; building the i686 deliverables only"
  bash tools/configure.sh "$build/i686" i686 || fail "configure failed"
  cmake --build "$build/i686" --target deliverables -j"$jobs" >"$build/i686/build.log" 2>&1 \
    || { tail -n 80 "$build/i686/build.log"; fail "i686 build failed"; }
fi
cmake -S host -B "$build/host" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build/host-configure.log" 2>&1 || { cat "$build/host-configure.log"; fail "host configure failed"; }
cmake --build "$build/host" -j"$jobs" >"$build/host-build.log" 2>&1 || { tail -n 80 "$build/host-build.log"; fail "host build failed"; }

source tools/wine-env.sh "$tests" "$arch"
wine_start
ctest --test-dir "$tests" -j"$jobs" --output-on-failure "$@" 2>&1 | tee "$build/ctest.log"
wine_stop
ctest --test-dir "$build/host" -j"$jobs" --output-on-failure "$@" 2>&1 | tee "$build/ctest-host.log"

# One closing line over both runs.
sum() { grep -hoE "$1" "$build/ctest.log" "$build/ctest-host.log" | grep -oE "$2" | awk '{s+=$1} END {print s+0}'; }
total=$(sum 'tests failed out of [0-9]+' '[0-9]+$')
failed=$(sum '[0-9]+ tests failed out of' '^[0-9]+')
if [ "$total" -eq 0 ]; then echo "test: no test ran"; failed=1; fi
# A test CTest skipped or disabled proves nothing: it counts as failed (CTest counts it as passed).
skipped=$(grep -hcE '\*\*\*Skipped|Not Run \(Disabled\)' "$build/ctest.log" "$build/ctest-host.log" | awk '{s+=$1} END {print s+0}')
if [ "$skipped" -gt 0 ]; then echo "test: $skipped test(s) skipped or disabled"; failed=$((failed + skipped)); fi
echo "tests: $((total - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
