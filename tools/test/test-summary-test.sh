#!/usr/bin/env bash
# Cases of the test command's closing line (tools/test-summary.sh): each row is a set of CTest logs
# and the closing line and exit status they must give.
set -u
here=$(cd "$(dirname "$0")" && pwd)
summary=$here/../test-summary.sh
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
note="Windows tests as x86_64: this machine runs no 32-bit code"

# Log fixtures, as CTest writes them.
printf '1/2 Test #1: a ....   Passed\n2/2 Test #2: b ....   Passed\n\n100%% tests passed, 0 tests failed out of 2\n' >"$work/ok2"
printf '1/3 Test #1: a ....   Passed\n\n67%% tests passed, 1 tests failed out of 3\n' >"$work/fail1of3"
printf 'Test project /x\n    Start 1: a\n1/9 Test #1: a ....   Passed\n' >"$work/killed"
: >"$work/empty"
printf 'Test project /x\nNo tests were found!!!\n' >"$work/none"
printf '1/2 Test #1: a ....***Skipped\n2/2 Test #2: b ....   Passed\n\n100%% tests passed, 0 tests failed out of 2\n' >"$work/skipped"
printf '100%% tests passed, 0 tests failed out of 1\n' >"$work/ok1"

failures=0
check() { # name expected-line expected-status [FILTERED] -- runs...
  local name=$1 want=$2 want_rc=$3 filtered=$4; shift 5
  local out rc
  out=$(FILTERED=$filtered bash "$summary" "$note" "$@"); rc=$?
  local last=${out##*$'\n'}
  if [ "$last" != "$want" ] || { [ "$want_rc" = 0 ] && [ $rc -ne 0 ]; } || { [ "$want_rc" != 0 ] && [ $rc -eq 0 ]; }; then
    echo "FAIL $name: got '$last' (exit $rc), want '$want' (exit $want_rc)"; echo "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}
check "both runs pass"              "tests: 3 passed, 0 failed ($note)" 0 "" -- "Wine=$work/ok2" "host=$work/ok1"
check "a failure is counted"        "tests: 3 passed, 1 failed ($note)" 1 "" -- "Wine=$work/fail1of3" "host=$work/ok1"
check "Wine run killed part way"    "tests: 1 passed, 1 failed ($note)" 1 "" -- "Wine=$work/killed" "host=$work/ok1"
check "Wine run left no log"        "tests: 1 passed, 1 failed ($note)" 1 "" -- "Wine=$work/missing" "host=$work/ok1"
check "Wine run printed nothing"    "tests: 1 passed, 1 failed ($note)" 1 "" -- "Wine=$work/empty" "host=$work/ok1"
check "no test registered"          "tests: 1 passed, 1 failed ($note)" 1 "" -- "Wine=$work/none" "host=$work/ok1"
check "a skipped test fails"        "tests: 1 passed, 1 failed ($note)" 1 "" -- "Wine=$work/skipped"
check "filter matching nothing"     "tests: 1 passed, 0 failed ($note)" 0 1 -- "Wine=$work/ok1" "host=$work/none"
check "filter does not hide a kill" "tests: 1 passed, 1 failed ($note)" 1 1 -- "Wine=$work/killed" "host=$work/ok1"
# The reason of a missing summary is said on its own line.
bash "$summary" "$note" "Wine=$work/killed" | grep -qx 'test: the Wine run printed no summary (killed, crashed or no test registered): counted as 1 failed' \
  && echo "ok   the reason is said" || { echo "FAIL the reason is not said"; failures=$((failures + 1)); }
echo "summary cases: $failures failed"
[ $failures -eq 0 ]
