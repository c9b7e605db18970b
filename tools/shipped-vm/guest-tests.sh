#!/usr/bin/env bash
# Runs inside the emulated i386 machine (see tools/test-shipped.sh): the i686 test build, on the
# guest's own disk at the path it was built at, under 32-bit Wine with one persistent wineserver
# and the session's X server, CTest honouring each test's RUN_SERIAL and fixtures.
#   guest-tests.sh <source folder> <i686 test build> <parallel tests> <results folder> [ctest arguments]
set -uo pipefail
root=$1 tests=$2 jobs=$3 out=$4
shift 4
echo "guest: $(uname -srm), $(nproc) CPUs, $(/usr/lib/wine/wine --version), up $(cut -d' ' -f1 /proc/uptime) s"
# The prefix made when the image was built.
rm -rf "$tests/wineprefix"
cp -a /opt/wineprefix "$tests/wineprefix"
cd "$root"
arch=$(bash tools/test-arch.sh)
[ "$arch" = i686 ] || { echo "guest: tools/test-arch.sh says $arch here, not i686"; exit 1; }
source tools/wine-env.sh "$tests" i686
started=$(date +%s)
wine_start || { echo "guest: the Wine session did not start"; exit 1; }
echo "guest: Wine session ready in $(( $(date +%s) - started )) s"
ctest --test-dir "$tests" -j"$jobs" --output-on-failure "$@" >"$out/ctest.log" 2>&1
rc=$?
wine_stop
cp "$tests/Testing/Temporary/LastTest.log" "$out/LastTest.log" 2>/dev/null || true
echo "guest: tests ran in $(( $(date +%s) - started )) s"
exit $rc
