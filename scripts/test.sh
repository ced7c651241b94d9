#!/usr/bin/env bash
# Installs what is missing, builds everything under AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test with the services the tests
# need (a virtual display, a null audio sink, a private session bus).
# Writes the totals to build/ci/test-totals ("passed failed skipped").
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

./scripts/install-deps.sh --test || exit 1

jobs=${LUMISONG_JOBS:-$(nproc)}
cmake --preset ci >/dev/null || exit 1
cmake --build --preset ci -j "$jobs" || exit 1

# shellcheck source=scripts/test-services.sh
source scripts/test-services.sh
start_test_services
trap stop_test_services EXIT

passed=0
failed=0
skipped=0
add_totals() { passed=$((passed + $1)); failed=$((failed + $2)); skipped=$((skipped + ${3:-0})); }

log=build/ci/ctest.log
ctest --preset ci -j "$jobs" 2>&1 | tee "$log"
add_totals $(scripts/ctest-totals.sh "$log")
if grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:' "$log"; then
  echo "a sanitizer reported a fault" >&2
  add_totals 0 1
fi

# The page's own tests (Vitest); the build has installed its packages.
vitest_json="$root/build/ci/vitest.json"
rm -f "$vitest_json"
(cd ui && node node_modules/vitest/vitest.mjs run --reporter=default --reporter=json \
  --outputFile.json="$vitest_json") 2>&1 | tee build/ci/vitest.log
if [ -f "$vitest_json" ]; then
  read -r page_passed page_failed page_skipped < <(node -e '
    const r = require(process.argv[1]);
    console.log(r.numPassedTests, r.numFailedTests + (r.numRuntimeErrorTestSuites || 0),
      (r.numPendingTests || 0) + (r.numTodoTests || 0));' "$vitest_json")
  add_totals "$page_passed" "$page_failed" "$page_skipped"
else
  echo "vitest wrote no results" >&2
  add_totals 0 1
fi

echo "$passed $failed $skipped" >"$root/build/ci/test-totals"
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
