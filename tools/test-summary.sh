#!/usr/bin/env bash
# The closing line of the test command, from the logs of its CTest runs.
#   test-summary.sh "<architecture note>" <run name>=<log> ...
# Each run must end with CTest's own summary ("N tests failed out of M"): a run that has none was
# killed, crashed or registered no test, and counts as a failure with its own line. A test that
# CTest skipped or disabled proves nothing and counts as failed (CTest counts it as passed).
# FILTERED set (ctest arguments were given): a run in which no test matches them is not a failure.
# Exits non-zero when anything failed.
set -u
note=$1; shift
passed=0 failed=0
for run in "$@"; do
  name=${run%%=*} log=${run#*=}
  line=$(grep -hE '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" 2>/dev/null | tail -n 1)
  if [ -z "$line" ] && [ -n "${FILTERED:-}" ] && grep -q '^No tests were found' "$log" 2>/dev/null; then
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
  skipped=$(grep -cE '\*\*\*Skipped|Not Run \(Disabled\)' "$log")
  if [ "$skipped" -gt 0 ]; then echo "test: $skipped test(s) of the $name run skipped or disabled"; fi
  passed=$((passed + n - f - skipped))
  failed=$((failed + f + skipped))
done
echo "tests: $passed passed, $failed failed ($note)"
[ "$failed" -eq 0 ]
