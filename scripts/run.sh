#!/usr/bin/env bash
# Installs what is missing, builds the release build and starts Lumisong.
# With no server given (LUMISONG_SERVER unset) it also starts the bundled
# test music server on 127.0.0.1 and signs in to it from the page.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
exec build/release/src/lumisong "$@"
