#!/usr/bin/env bash
# Builds the page into the folder given: installs the locked packages when the
# lock has changed since the last install, type-checks, then bundles.
#   ui/scripts/build-page.sh OUT_DIR
set -euo pipefail
ui=$(cd "$(dirname "$0")/.." && pwd)
out=$1
cd "$ui"

# Several build folders may build the page at once; they share node_modules.
exec 9>"$ui/.build.lock"
flock 9

hash=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ "$(cat node_modules/.lumisong-lock-hash 2>/dev/null || true)" != "$hash" ]; then
  npm ci --no-audit --no-fund --prefer-offline --loglevel=error
  echo "$hash" >node_modules/.lumisong-lock-hash
fi
node node_modules/typescript/bin/tsc --noEmit -p .
node node_modules/vite/bin/vite.js build --outDir "$out" --emptyOutDir --logLevel warn
