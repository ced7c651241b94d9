#!/usr/bin/env bash
# Installs what is missing, builds everything under AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test with the services the tests
# need (a virtual display, a null audio sink, a private session bus), then
# the optimised build with warnings as errors, and the fuzz targets for a
# bounded time each (scripts/fuzz.sh).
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

# The page's lint (no HTML from text, Solid's and TypeScript's rules), its
# type check and its formatting, counted as one test.
if (cd ui && npm run --silent lint && npm run --silent typecheck && npm run --silent format:check) \
  2>&1 | tee build/ci/page-lint.log; then
  add_totals 1 0
else
  echo "the page's lint, type check or formatting failed" >&2
  add_totals 0 1
fi

# The back-end's formatting (.clang-format), counted as one test.
if find src tests tools bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 -r clang-format --dry-run --Werror \
  2>&1 | tee build/ci/clang-format.log; then
  add_totals 1 0
else
  echo "the C++ sources differ from .clang-format" >&2
  add_totals 0 1
fi

# The page builds with Debian 12's own nodejs, counted as one test.
if scripts/page-debian-node.sh build/ci/debian-node 2>&1 | tee build/ci/page-debian-node.log; then
  add_totals 1 0
else
  echo "the page does not build with Debian's nodejs" >&2
  add_totals 0 1
fi

# Some of the compiler's warnings come only from its optimiser: the release
# build's optimisation (without debug information, which changes no warning)
# with warnings as errors, tests included, counted as one test.
if (cmake --preset warnings >/dev/null && cmake --build --preset warnings -j "$jobs") \
  >build/ci/warnings.log 2>&1; then
  add_totals 1 0
else
  grep -E "warning:|error:" build/ci/warnings.log | head -n 20 >&2
  echo "the optimised build has warnings (build/ci/warnings.log)" >&2
  add_totals 0 1
fi

# Every reader of outside data under libFuzzer for a bounded time; each
# target counts as one test.
rm -f build/fuzz/totals
LUMISONG_JOBS="$jobs" ./scripts/fuzz.sh "${LUMISONG_FUZZ_SECONDS:-20}" 2>&1 | tee build/ci/fuzz.log
if [ -f build/fuzz/totals ]; then
  read -r fuzz_passed fuzz_failed <build/fuzz/totals
  add_totals "$fuzz_passed" "$fuzz_failed"
else
  echo "the fuzz targets did not build" >&2
  add_totals 0 1
fi

echo "$passed $failed $skipped" >"$root/build/ci/test-totals"
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
