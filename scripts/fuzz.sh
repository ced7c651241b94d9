#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each for a
# bounded time from its committed corpus (fuzz/corpus/<target>); any crash,
# leak, out-of-memory or timeout fails the target.
#   scripts/fuzz.sh [seconds per target] [target...]
# Writes "passed failed" to build/fuzz/totals; findings go to build/fuzz/findings/.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-20}
shift || true
jobs=${LUMISONG_JOBS:-$(nproc)}
out=build/fuzz

cmake -S fuzz -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null || exit 1
cmake --build "$out" -j "$jobs" || exit 1

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

mkdir -p "$out/findings" "$out/logs"
run_one() {
  local name=$1
  local work="$out/work/$name"
  rm -rf "$work"
  mkdir -p "$work"
  # The first folder takes new inputs; the committed corpus is only read.
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$out/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=65536 -print_final_stats=1 -artifact_prefix="$root/$out/findings/$name-" \
      "$work" "fuzz/corpus/$name" >"$out/logs/$name.log" 2>&1
  echo $? >"$out/logs/$name.status"
}

passed=0
failed=0
names=()
for name in "${targets[@]}"; do
  if [ ! -x "$out/fuzz_$name" ]; then
    echo "fuzz $name: no such target" >&2
    failed=$((failed + 1))
    continue
  fi
  rm -f "$out/logs/$name.status"
  run_one "$name" &
  names+=("$name")
  # At most $jobs runs at once.
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
done
wait
for name in "${names[@]}"; do
  log="$out/logs/$name.log"
  status=$(cat "$out/logs/$name.status" 2>/dev/null || echo 1)
  runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$log" | tail -n 1)
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    echo "fuzz $name: passed, ${runs:-0} runs in ${seconds} s"
  else
    failed=$((failed + 1))
    echo "fuzz $name: FAILED (exit $status), log in $log" >&2
    grep -E 'ERROR:|runtime error:|property failed|out-of-memory|Test unit written' "$log" | head -n 5 >&2
  fi
done
echo "$passed $failed" >"$out/totals"
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
