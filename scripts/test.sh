#!/usr/bin/env bash
# Installs what is missing, builds everything under AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test with the services the tests
# need (a virtual display, a null audio sink, a private session bus).
# Writes the totals to build/ci/test-totals ("passed failed").
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

./scripts/install-deps.sh || exit 1

jobs=${LUMISONG_JOBS:-$(nproc)}
cmake --preset ci >/dev/null || exit 1
cmake --build --preset ci -j "$jobs" || exit 1

# shellcheck source=scripts/test-services.sh
source scripts/test-services.sh
start_test_services
trap stop_test_services EXIT

passed=0
failed=0
add_totals() { passed=$((passed + $1)); failed=$((failed + $2)); }

log=build/ci/ctest.log
ctest --preset ci -j "$jobs" 2>&1 | tee "$log"
summary=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
if [ -n "$summary" ]; then
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  add_totals $((total - bad)) "$bad"
else
  echo "ctest printed no summary" >&2
  add_totals 0 1
fi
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
  read -r page_passed page_failed < <(node -e '
    const r = require(process.argv[1]);
    console.log(r.numPassedTests, r.numFailedTests + (r.numRuntimeErrorTestSuites || 0));' "$vitest_json")
  add_totals "$page_passed" "$page_failed"
else
  echo "vitest wrote no results" >&2
  add_totals 0 1
fi

# The page's lint (no HTML from text, Solid's and TypeScript's rules) and its
# type check, counted as one test.
if (cd ui && node node_modules/eslint/bin/eslint.js src && node node_modules/typescript/bin/tsc --noEmit -p .) \
  2>&1 | tee build/ci/page-lint.log; then
  add_totals 1 0
else
  echo "the page's lint or type check failed" >&2
  add_totals 0 1
fi

# The page builds with Debian 12's own nodejs, counted as one test.
if scripts/page-debian-node.sh build/ci/debian-node 2>&1 | tee build/ci/page-debian-node.log; then
  add_totals 1 0
else
  echo "the page does not build with Debian's nodejs" >&2
  add_totals 0 1
fi

echo "$passed $failed" >"$root/build/ci/test-totals"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
