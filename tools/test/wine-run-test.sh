#!/usr/bin/env bash
# Cases of tools/wine-run.sh's verdict on a GoogleTest program: a program stands in for Wine and
# prints what a test program would, then exits with the given code.
set -u
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
failures=0
row() { # name, want exit status (0 or non-zero), program exit code, output
  local name=$1 want=$2 code=$3 text=$4
  printf '#!/bin/sh\nprintf %%b "%s"\nexit %s\n' "$text" "$code" >"$work/wine"
  chmod +x "$work/wine"
  LUMIVALE_WINE=$work/wine bash "$here/../wine-run.sh" test.exe >"$work/out" 2>&1
  local rc=$?
  if { [ "$want" = 0 ] && [ $rc -ne 0 ]; } || { [ "$want" != 0 ] && [ $rc -eq 0 ]; }; then
    echo "FAIL $name: exit $rc"; sed 's/^/    /' "$work/out"; failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}
row "a whole run"                   0 0 '[==========] Running 2 tests from 1 test suite.\n[==========] 2 tests from 1 test suite ran. (5 ms total)\n[  PASSED  ] 2 tests.\n'
row "one test"                      0 0 '[==========] Running 1 test from 1 test suite.\n[==========] 1 test from 1 test suite ran. (5 ms total)\n'
row "a failing run keeps its code"  1 1 '[==========] Running 2 tests from 1 test suite.\n[==========] 2 tests from 1 test suite ran. (5 ms total)\n[  FAILED  ] 1 test.\n'
row "crashed with exit code 0"      1 0 '[==========] Running 2 tests from 1 test suite.\n[ RUN      ] A.B\nwine: Unhandled page fault\n'
row "not a GoogleTest program"      0 0 'done\n'
# A test that reruns itself in a child (for its log lines) lets the child's pair into the output.
child='[==========] Running 1 test from 1 test suite.\n[ RUN      ] A.Logged\n[       OK ] A.Logged (9 ms)\n[==========] 1 test from 1 test suite ran. (9 ms total)\n[  PASSED  ] 1 test.\n'
row "a logged child in a whole run" 0 0 "[==========] Running 3 tests from 1 test suite.\n[ RUN      ] A.Logged\n$child[       OK ] A.Logged (20 ms)\n[==========] 3 tests from 1 test suite ran. (40 ms total)\n"
row "a logged child, parent crashed" 1 0 "[==========] Running 3 tests from 1 test suite.\n[ RUN      ] A.Logged\n${child}wine: Unhandled page fault\n"
row "same counts, parent crashed"   1 0 "[==========] Running 1 test from 1 test suite.\n[ RUN      ] A.Logged\n${child}wine: Unhandled page fault\n"
row "a child ended part way"        0 0 "[==========] Running 3 tests from 1 test suite.\n[==========] Running 1 test from 1 test suite.\n[ RUN      ] A.Logged\n[==========] 3 tests from 1 test suite ran. (40 ms total)\n"
row "lines ending in CR LF"         0 0 '[==========] Running 2 tests from 1 test suite.\r\n[==========] 2 tests from 1 test suite ran. (5 ms total)\r\n'
echo "runner cases: $failures failed"
[ $failures -eq 0 ]
