#!/usr/bin/env bash
# The closing line of the test command, from the logs of its CTest runs.
#   test-summary.sh [--label <text>] [--left-out <file>]... "<note>" <run name>=<log> ... [-- <ctest arguments>]
# Each run must end with CTest's own summary ("N tests failed out of M"): a run that has none was
# killed, crashed or registered no test, and counts as a failure with its own line. A test that
# CTest skipped or disabled proves nothing and counts as failed (CTest counts a skipped one as
# passed and leaves a disabled one out of M).
# A run in which no test matches the CTest arguments is not a failure when they select tests
# (-R, -E, -L, -LE, -I, --rerun-failed, the fixture exclusions...); any other argument (-j2) filters
# nothing. What the build left out (a test that cannot run on this machine, components left out
# or not built: <build>/left-out.txt, one "<kind>: <what>" a line) is named after the counts.
# The line: "<label>: N passed, M failed (<note>); <kind>: <what>, ...". Exits non-zero when
# anything failed.
set -u
label=tests left_out=()
while [ $# -gt 0 ]; do
  case $1 in
    --label) label=$2; shift 2 ;;
    --left-out) left_out+=("$2"); shift 2 ;;
    *) break ;;
  esac
done
note=$1; shift
runs=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do runs+=("$1"); shift; done
[ $# -gt 0 ] && shift
filtered=
for arg in "$@"; do
  case $arg in
    -R|-E|-L|-LE|-I|-FA|-FS|-FC|-R?*|-E?*|-L?*|-I?*|--rerun-failed| \
    --tests-regex|--exclude-regex|--label-regex|--label-exclude|--tests-information| \
    --fixture-exclude-any|--fixture-exclude-setup|--fixture-exclude-cleanup|--tests-from-file|--exclude-from-file| \
    --tests-regex=*|--exclude-regex=*|--label-regex=*|--label-exclude=*|--tests-information=*| \
    --fixture-exclude-*=*|--tests-from-file=*|--exclude-from-file=*) filtered=1 ;;
  esac
done
passed=0 failed=0
for run in "${runs[@]}"; do
  name=${run%%=*} log=${run#*=}
  line=$(grep -hE '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" 2>/dev/null | tail -n 1)
  if [ -z "$line" ] && [ -n "$filtered" ] && grep -q '^No tests were found' "$log" 2>/dev/null; then
    echo "test: no test of the $name run matches the arguments"
    continue
  fi
  if [ -z "$line" ]; then
    echo "test: the $name run printed no summary (killed, crashed or no test registered): counted as 1 failed"
    failed=$((failed + 1))
    continue
  fi
  n=$(echo "$line" | grep -oE '[0-9]+$')
  f=$(echo "$line" | grep -oE '[0-9]+ tests? failed' | grep -oE '^[0-9]+')
  if [ "$n" -eq 0 ]; then
    echo "test: the $name run ran no test: counted as 1 failed"
    failed=$((failed + 1))
    continue
  fi
  # A skipped test is one of CTest's M (counted passed); a disabled one is not among them.
  skipped=$(grep -cE '\*\*\*Skipped' "$log")
  disabled=$(grep -cE '\*\*\*Not Run \(Disabled\)' "$log")
  if [ "$skipped" -gt 0 ]; then echo "test: $skipped test(s) of the $name run skipped"; fi
  if [ "$disabled" -gt 0 ]; then echo "test: $disabled test(s) of the $name run disabled"; fi
  passed=$((passed + n - f - skipped))
  failed=$((failed + f + skipped + disabled))
done
# "<kind>: a, b" for each kind, in the order of the lines.
left=
if [ ${#left_out[@]} -gt 0 ]; then
  left=$(cat "${left_out[@]}" 2>/dev/null | awk -F': ' 'NF >= 2 {
      kind = $1; what = substr($0, length(kind) + 3)
      if (kind in items) items[kind] = items[kind] ", " what
      else { order[++kinds] = kind; items[kind] = what }
    }
    END { for (k = 1; k <= kinds; k++) printf "; %s: %s", order[k], items[order[k]] }')
fi
echo "$label: $passed passed, $failed failed${note:+ ($note)}$left"
[ "$failed" -eq 0 ]
