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

# As CTest 3.25 writes them: one passing and two disabled tests; a skipped one among them.
printf '1/3 Test #1: a ....   Passed\n2/3 Test #2: b ....***Not Run (Disabled)   0.00 sec\n3/3 Test #3: c ....***Not Run (Disabled)   0.00 sec\n\n100%% tests passed, 0 tests failed out of 1\n\nThe following tests did not run:\n\t  2 - b (Disabled)\n\t  3 - c (Disabled)\n' >"$work/disabled2"
printf '1/3 Test #2: b ....***Not Run (Disabled)   0.00 sec\n2/3 Test #1: a ....   Passed\n3/3 Test #3: s ....***Skipped   0.07 sec\n\n100%% tests passed, 0 tests failed out of 2\n' >"$work/disabled-skipped"
# What a build left out, as CMake writes it (<build>/left-out.txt).
printf 'not run here: setupaid_installer (needs 32-bit execution)\nnot built: shellbadge (the COM server kit is not here)\nleft out by LUMIVALE_ONLY: launcher\nleft out by LUMIVALE_ONLY: shellverbs\n' >"$work/left-out"
: >"$work/nothing-left-out"

failures=0
check() { # name expected-line expected-status -- [--label text] [--left-out file] runs... [-- ctest arguments]
  local name=$1 want=$2 want_rc=$3; shift 4
  local opts=()
  while [ $# -gt 0 ] && [ "${1#--l}" != "$1" ]; do opts+=("$1" "$2"); shift 2; done
  local out rc
  out=$(bash "$summary" "${opts[@]}" "$note" "$@"); rc=$?
  local last=${out##*$'\n'}
  if [ "$last" != "$want" ] || { [ "$want_rc" = 0 ] && [ $rc -ne 0 ]; } || { [ "$want_rc" != 0 ] && [ $rc -eq 0 ]; }; then
    echo "FAIL $name: got '$last' (exit $rc), want '$want' (exit $want_rc)"; echo "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}
check "both runs pass"              "tests: 3 passed, 0 failed ($note)" 0 -- "Wine=$work/ok2" "host=$work/ok1"
check "a failure is counted"        "tests: 3 passed, 1 failed ($note)" 1 -- "Wine=$work/fail1of3" "host=$work/ok1"
check "Wine run killed part way"    "tests: 1 passed, 1 failed ($note)" 1 -- "Wine=$work/killed" "host=$work/ok1"
check "Wine run left no log"        "tests: 1 passed, 1 failed ($note)" 1 -- "Wine=$work/missing" "host=$work/ok1"
check "Wine run printed nothing"    "tests: 1 passed, 1 failed ($note)" 1 -- "Wine=$work/empty" "host=$work/ok1"
check "no test registered"          "tests: 1 passed, 1 failed ($note)" 1 -- "Wine=$work/none" "host=$work/ok1"
check "a skipped test fails"        "tests: 1 passed, 1 failed ($note)" 1 -- "Wine=$work/skipped"
check "a disabled test counted once" "tests: 1 passed, 2 failed ($note)" 1 -- "Wine=$work/disabled2"
check "disabled and skipped"        "tests: 1 passed, 2 failed ($note)" 1 -- "Wine=$work/disabled-skipped"
check "filter matching nothing"     "tests: 1 passed, 0 failed ($note)" 0 -- "Wine=$work/ok1" "host=$work/none" -- -R common
check "filter does not hide a kill" "tests: 1 passed, 1 failed ($note)" 1 -- "Wine=$work/killed" "host=$work/ok1" -- -R common
# Only CTest's selection options filter; any other argument leaves a run that found nothing failed.
for args in "-R common" "-Rcommon" "-E slow" "-L gui" "-LE gui" "-I 1,3" "--tests-regex common" "--tests-regex=common" \
            "--exclude-regex=x" "--label-exclude gui" "--rerun-failed" "-j4 -R common" "--fixture-exclude-any=f"; do
  # shellcheck disable=SC2086
  check "'$args' selects tests" "tests: 1 passed, 0 failed ($note)" 0 -- "Wine=$work/none" "host=$work/ok1" -- $args
done
for args in "-j2" "--output-on-failure" "-j 2 -V" "--repeat until-fail:2" "-C Release"; do
  # shellcheck disable=SC2086
  check "'$args' selects nothing"     "tests: 1 passed, 1 failed ($note)" 1 -- "Wine=$work/none" "host=$work/ok1" -- $args
done
# What the build left out is named after the counts, grouped by kind; it fails nothing by itself.
check "what was left out is named" \
  "tests: 3 passed, 0 failed ($note); not run here: setupaid_installer (needs 32-bit execution); not built: shellbadge (the COM server kit is not here); left out by LUMIVALE_ONLY: launcher, shellverbs" \
  0 -- --left-out "$work/left-out" "Wine=$work/ok2" "host=$work/ok1"
check "nothing left out"            "tests: 3 passed, 0 failed ($note)" 0 -- --left-out "$work/nothing-left-out" "Wine=$work/ok2" "host=$work/ok1"
# The shipped form's run counts through the same script, under its own label and without a note.
out=$(bash "$summary" --label "shipped form (i686)" --left-out "$work/nothing-left-out" "" "shipped=$work/disabled2" -- -j4)
[ "${out##*$'\n'}" = "shipped form (i686): 1 passed, 2 failed" ] && echo "ok   the shipped form's line" \
  || { echo "FAIL the shipped form's line: $out"; failures=$((failures + 1)); }
grep -q 'bash tools/test-summary.sh --label "shipped form (i686)"' "$here/../test-shipped.sh" \
  && echo "ok   test-shipped.sh counts through test-summary.sh" \
  || { echo "FAIL test-shipped.sh does not count through test-summary.sh"; failures=$((failures + 1)); }
# The real build's list: configured with a few components, one of them missing and one that
# returns early, as x86_64 (setupaid_installer not registered) and as i686 (registered).
only="testkits/googletest;testkits/planted-dll;installer/nsis/Contrib/SetupAid;shellbadge;no/such/folder"
if LUMIVALE_ONLY=$only bash "$here/../configure.sh" "$work/cfg64" x86_64 >"$work/cfg.log" 2>&1 &&
   LUMIVALE_ONLY=$only bash "$here/../configure.sh" "$work/cfg32" i686 >>"$work/cfg.log" 2>&1; then
  # Every other component is named (the list grows with the project: its start and end are fixed).
  out=$(bash "$summary" --left-out "$work/cfg64/left-out.txt" "$note" "Wine=$work/ok1")
  case ${out##*$'\n'} in
    "tests: 1 passed, 0 failed ($note); left out by LUMIVALE_ONLY: testkits/dialog-driver, client/code/cpp/Common, "*", shellverbs; not run here: setupaid_installer (needs 32-bit execution); not built: shellbadge (the COM server kit is not here); component folder missing: no/such/folder")
      echo "ok   the build names what it left out" ;;
    *) echo "FAIL the build does not name what it left out: $out"; failures=$((failures + 1)) ;;
  esac
  (cd "$work/cfg64" && ctest -N) | grep -q 'setupaid_installer' \
    && { echo "FAIL setupaid_installer is registered in the x86_64 build"; failures=$((failures + 1)); } \
    || echo "ok   setupaid_installer is not registered in the x86_64 build"
  (cd "$work/cfg32" && ctest -N) | grep -q 'Test *#[0-9]*: setupaid_installer$' \
    && echo "ok   setupaid_installer is registered in the i686 build" \
    || { echo "FAIL setupaid_installer is not registered in the i686 build"; failures=$((failures + 1)); }
  grep -q 'setupaid_installer' "$work/cfg32/left-out.txt" \
    && { echo "FAIL the i686 build says setupaid_installer is not run"; failures=$((failures + 1)); } \
    || echo "ok   the i686 build leaves setupaid_installer in"
else
  echo "FAIL the build could not be configured"; sed 's/^/    /' "$work/cfg.log"; failures=$((failures + 1))
fi
# The i686 warning check sees every object's warnings: a second build, which compiles nothing,
# fails as the first did, until the warning is gone. A host project with the build's launchers.
mkdir -p "$work/warn"
printf 'cmake_minimum_required(VERSION 3.20)\nproject(w C)\ninclude(%s/cmake/Lumivale.cmake)\nadd_compile_options(-Wall)\nadd_executable(w w.c)\n' \
  "$(cd "$here/../.." && pwd)" >"$work/warn/CMakeLists.txt"
printf 'int main(void) { int unused; return 0; }\n' >"$work/warn/w.c"
warnings_row() { # name, want exit status of the check
  if ! cmake --build "$work/warn/b" >"$work/warn/build.log" 2>&1; then
    echo "FAIL $1: the build failed"; sed 's/^/    /' "$work/warn/build.log"; failures=$((failures + 1)); return
  fi
  bash "$here/../keep-warnings.sh" --check "$work/warn/b" >"$work/warn/check.log" 2>&1
  local rc=$?
  if { [ "$2" = 0 ] && [ $rc -ne 0 ]; } || { [ "$2" != 0 ] && [ $rc -eq 0 ]; }; then
    echo "FAIL $1: check exit $rc"; sed 's/^/    /' "$work/warn/check.log"; failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}
if cmake -S "$work/warn" -B "$work/warn/b" -DCMAKE_C_COMPILER=gcc >"$work/warn/configure.log" 2>&1; then
  warnings_row "a warning fails the check" 1
  warnings_row "a second build still fails it" 1
  grep -q 'unused' "$work/warn/check.log" || { echo "FAIL the check does not show the warning"; failures=$((failures + 1)); }
  printf 'int main(void) { return 0; }\n' >"$work/warn/w.c"
  warnings_row "the warning gone, the check passes" 0
else
  echo "FAIL the warnings project could not be configured"; sed 's/^/    /' "$work/warn/configure.log"; failures=$((failures + 1))
fi
# The reason of a missing summary is said on its own line.
bash "$summary" "$note" "Wine=$work/killed" | grep -qx 'test: the Wine run printed no summary (killed, crashed or no test registered): counted as 1 failed' \
  && echo "ok   the reason is said" || { echo "FAIL the reason is not said"; failures=$((failures + 1)); }
echo "summary cases: $failures failed"
[ $failures -eq 0 ]
