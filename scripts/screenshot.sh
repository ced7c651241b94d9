#!/usr/bin/env bash
# Makes docs/screenshot.png, the README's picture, from the real window
# against the test music server under a private virtual display.
# LUMISONG_PRESET picks the build (release by default; ci works too).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${LUMISONG_PRESET:-release}
./scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "${LUMISONG_JOBS:-$(nproc)}"
build=build/$preset

# shellcheck source=scripts/test-services.sh
source scripts/test-services.sh
start_test_services
trap stop_test_services EXIT

raw=$(mktemp --suffix=.png)
trap 'rm -f "$raw"; stop_test_services' EXIT
LUMISONG_E2E_APP=$build/src/lumisong \
LUMISONG_E2E_TEST_SERVER=$build/tools/lumisong-test-server \
NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost http_proxy= https_proxy= \
ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 \
  node tests/e2e/screenshot.mjs "$raw"

# A smaller picture for the repository: 1024 pixels wide, PNG at its
# strongest compression.
mkdir -p docs
ffmpeg -loglevel error -y -i "$raw" -vf scale=1024:-1:flags=lanczos -compression_level 100 docs/screenshot.png
echo "docs/screenshot.png: $(stat -c %s docs/screenshot.png) bytes"
