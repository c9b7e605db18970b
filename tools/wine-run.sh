#!/usr/bin/env bash
# Runs one Windows program under the build's Wine prefix and prints its output afterwards.
# Output goes through a file: Wine's background services keep inherited pipes open.
#   wine-run.sh [--display] program.exe [args...]
# WINEPREFIX and LUMIVALE_WINE come from the test's environment (see tools/wine-env.sh); with
# --display the program runs on the X server of the Wine session (LUMIVALE_DISPLAY, set by
# wine_start), or on one of its own where there is none.
set -u
display=0
if [ "${1:-}" = "--display" ]; then display=1; shift; fi
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine takes the ANSI code page from the Unix locale: fixed, so code-page tests run alike everywhere.
export LC_ALL=C.UTF-8
wine=${LUMIVALE_WINE:-/usr/lib/wine/wine64}
out=$(mktemp /tmp/wine-run.XXXXXX)
if [ $display = 1 ] && [ -n "${LUMIVALE_DISPLAY:-}" ]; then
  DISPLAY=$LUMIVALE_DISPLAY "$wine" "$@" >"$out" 2>&1 </dev/null
elif [ $display = 1 ] && [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a "$wine" "$@" >"$out" 2>&1 </dev/null
else
  "$wine" "$@" >"$out" 2>&1 </dev/null
fi
rc=$?
cat "$out"
# A GoogleTest program that started its tests must end with GoogleTest's own closing count; one
# that crashed or was ended part way can leave Wine with exit code 0. A test that reruns itself in
# a child process (for its log lines) lets the child's announcement and count into this output:
# the verdict is the program's own, its first announcement ("Running N tests from M test
# suites."), closed by the same count after every child's own pair.
if [ $rc -eq 0 ] && grep -q '^\[==========\] Running ' "$out" && ! awk '
  /^\[==========\] Running [0-9]+ tests? from [0-9]+ test (suites?|cases?)\./ {
    open[++depth] = $3 " " $6; next
  }
  /^\[==========\] [0-9]+ tests? from [0-9]+ test (suites?|cases?) ran\./ {
    # A child ended part way leaves its announcement open: the close is the nearest same count.
    for (d = depth; d > 0 && open[d] != $2 " " $5; d--) {}
    if (d > 0) depth = d - 1
    if (depth == 0) closed = 1
    next
  }
  END { exit !(closed && depth == 0) }' "$out"; then
  echo "wine-run: $1 ended without GoogleTest's closing count of its own run (crashed or ended part way)"
  rc=1
fi
rm -f "$out"
exit $rc
