#!/usr/bin/env bash
# The test command's own scripts: what each command installs, and how the
# closing line counts a ctest run. Usage: scripts_test.sh SOURCE_DIR CASE
set -uo pipefail
src=${1:?source dir}
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

case "${2:?case}" in
install-deps)
  run=$("$src/scripts/install-deps.sh" --list) || fail "--list failed"
  test=$("$src/scripts/install-deps.sh" --test --list) || fail "--test --list failed"
  # Test tools only come with --test; what running needs comes with both.
  for p in chromium xvfb pulseaudio playerctl gnome-keyring minisign webkit2gtk-driver libgtest-dev libbenchmark-dev; do
    grep -qx "$p" <<<"$run" && fail "the run command installs the test tool $p"
    grep -qx "$p" <<<"$test" || fail "the test command does not install $p"
  done
  while read -r p; do
    grep -qx "$p" <<<"$test" || fail "the test command does not install $p"
  done <<<"$run"
  for p in cmake libwebkit2gtk-4.1-dev libsdl2-dev ffmpeg nodejs; do
    grep -qx "$p" <<<"$run" || fail "the run command does not install $p"
  done
  "$src/scripts/install-deps.sh" --nonsense 2>/dev/null && fail "an unknown option is accepted"
  ;;
ctest-totals)
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' EXIT
  # One test of every outcome: the window tests skip with 77, a skipped
  # GoogleTest case is matched by its output, a missing executable is "Not Run".
  cat >"$dir/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(totals NONE)
enable_testing()
add_test(NAME passes COMMAND true)
add_test(NAME passes_too COMMAND true)
add_test(NAME fails COMMAND false)
add_test(NAME window_skipped COMMAND sh -c "exit 77")
set_tests_properties(window_skipped PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME sound_skipped COMMAND sh -c "echo '[  SKIPPED ] no sound server'")
set_tests_properties(sound_skipped PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
add_test(NAME not_built COMMAND ${CMAKE_BINARY_DIR}/missing-test-binary)
add_test(NAME disabled COMMAND true)
set_tests_properties(disabled PROPERTIES DISABLED TRUE)
CMAKE
  cmake -S "$dir" -B "$dir/b" -G Ninja >/dev/null || fail "configure"
  (cd "$dir/b" && ctest -j2 >"$dir/ctest.log" 2>&1)
  got=$("$src/scripts/ctest-totals.sh" "$dir/ctest.log")
  [ "$got" = "2 2 3" ] || { fail "counted '$got', not '2 2 3'"; cat "$dir/ctest.log"; }

  printf '100%% tests passed, 0 tests failed out of 7\n' >"$dir/clean.log"
  got=$("$src/scripts/ctest-totals.sh" "$dir/clean.log")
  [ "$got" = "7 0 0" ] || fail "a clean run counted '$got'"
  got=$("$src/scripts/ctest-totals.sh" /dev/null 2>/dev/null)
  [ "$got" = "0 1 0" ] || fail "a run without a summary counted '$got'"
  ;;
*) fail "unknown case $2" ;;
esac
[ "$fails" -eq 0 ]
