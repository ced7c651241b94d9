#!/usr/bin/env bash
# Reads a ctest log and prints "passed failed skipped". CTest counts a
# skipped test among the passed ones in its percentage line; here it is
# counted apart, and a test that did not run for want of its executable
# ("Not Run", listed with the failures) is a failure.
set -uo pipefail
log=${1:?usage: ctest-totals.sh CTEST_LOG}
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
if [ -z "$summary" ]; then
  echo "ctest printed no summary" >&2
  echo "0 1 0"
  exit 0
fi
total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
failed=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
# The last "The following tests did not run:" list names the skipped tests,
# which the total holds, and the disabled ones, which it does not.
read -r skipped disabled < <(awk '
  /^The following tests did not run:$/ { inlist = 1; s = 0; d = 0; next }
  inlist && /^[[:space:]]+[0-9]+ - .+ \(Skipped\)$/ { s++; next }
  inlist && /^[[:space:]]+[0-9]+ - .+ \(Disabled\)$/ { d++; next }
  inlist { inlist = 0 }
  END { print s + 0, d + 0 }' "$log")
echo "$((total - failed - skipped)) $failed $((skipped + disabled))"
