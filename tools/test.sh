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
i686_test_programs="hookengine_tests hookengine_stress hookengine_bench win32_internal_tests win32_dll_tests
  comserverkit_tests addin_module_tests mailplug_module_tests savedetector_tests"
if [ "$arch" = i686 ]; then
  arch_note="Windows tests as i686, the shipped form"
else
  arch_note="Windows tests as x86_64: this machine runs no 32-bit code"
fi
fail() { echo "test: $1"; echo "tests: 0 passed, 1 failed ($arch_note)"; exit 1; }

echo "test: building the $arch test build in $tests"
bash tools/configure.sh "$tests" "$arch" || fail "configure failed"
cmake --build "$tests" -j"$jobs" >"$tests/build.log" 2>&1 || { tail -n 80 "$tests/build.log"; fail "build failed"; }
if [ "$arch" != i686 ]; then
  # The shipped form must still build, even where it cannot run: the deliverables, and the test
  # programs of the units whose code differs by instruction set (hook engine, JNI library, COM
  # server kit, add-in modules, save detector), compiled but not run. The i686 tree builds without
  # warnings.
  echo "test: this machine does not execute 32-bit code; building the i686 deliverables and arch-specific test programs"
  bash tools/configure.sh "$build/i686" i686 || fail "configure failed"
  cmake --build "$build/i686" --target deliverables $i686_test_programs -j"$jobs" >"$build/i686/build.log" 2>&1 \
    || { tail -n 80 "$build/i686/build.log"; fail "i686 build failed"; }
  # Every object's and program's warnings, kept beside it: also those of the ones this run did not
  # make again; and what else this run's log says (type libraries, resources).
  bash tools/keep-warnings.sh --check "$build/i686" || fail "the i686 build has warnings"
  if grep -q 'warning:' "$build/i686/build.log"; then
    grep -B2 -A4 'warning:' "$build/i686/build.log" | head -n 80
    fail "the i686 build has warnings"
  fi
fi
cmake -S host -B "$build/host" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build/host-configure.log" 2>&1 || { cat "$build/host-configure.log"; fail "host configure failed"; }
cmake --build "$build/host" -j"$jobs" >"$build/host-build.log" 2>&1 || { tail -n 80 "$build/host-build.log"; fail "host build failed"; }

source tools/wine-env.sh "$tests" "$arch"
wine_start 2>"$build/wine-start.log" || { cat "$build/wine-start.log"; wine_stop; fail "the Wine session did not start (see above)"; }
ctest --test-dir "$tests" -j"$jobs" --output-on-failure "$@" 2>&1 | tee "$build/ctest.log"
wine_stop
ctest --test-dir "$build/host" -j"$jobs" --output-on-failure "$@" 2>&1 | tee "$build/ctest-host.log"

# One closing line over both runs; each must have ended with its own summary. It names what the
# test build left out (a test that cannot run on this machine, components not built).
bash tools/test-summary.sh --left-out "$tests/left-out.txt" "$arch_note" "Wine=$build/ctest.log" \
  "host=$build/ctest-host.log" -- "$@"
