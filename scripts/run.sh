#!/usr/bin/env bash
# Installs what is missing, builds the release build and starts Lumisong.
# With no server given (LUMISONG_SERVER unset) it also starts the bundled
# test music server on 127.0.0.1 and hands its address to the page, whose
# sign-in form then shows it (user demo, password demo); see start-app.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "${LUMISONG_JOBS:-$(nproc)}"

# shellcheck source=scripts/start-app.sh
source scripts/start-app.sh
trap '[ -n "${bundled_server:-}" ] && kill "$bundled_server" 2>/dev/null' EXIT
set +e
start_app build/release/src/lumisong build/release/tools/lumisong-test-server "$@"
