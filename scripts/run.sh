#!/usr/bin/env bash
# Installs what is missing, builds the release build and starts Lumisong.
# With no server given (LUMISONG_SERVER unset) it also starts the bundled
# test music server on 127.0.0.1 and hands its address to the page, whose
# sign-in form then shows it (user demo, password demo).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "${LUMISONG_JOBS:-$(nproc)}"
app=build/release/src/lumisong

if [ -n "${LUMISONG_SERVER:-}" ]; then
  export LUMISONG_SIGN_IN_SERVER=$LUMISONG_SERVER
  exec "$app" "$@"
fi

log=$(mktemp)
build/release/tools/lumisong-test-server --port 0 --user demo --password demo >"$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; rm -f "$log"' EXIT
for _ in $(seq 200); do
  grep -q "listening on" "$log" && break
  kill -0 "$server" 2>/dev/null || { cat "$log" >&2; exit 1; }
  sleep 0.1
done
url=$(sed -n 's/.*listening on \(http:[^ ]*\).*/\1/p' "$log" | head -n 1)
[ -n "$url" ] || { echo "the test music server did not start" >&2; cat "$log" >&2; exit 1; }
echo "test music server on $url (user demo, password demo)"

set +e
LUMISONG_SIGN_IN_SERVER=$url LUMISONG_SIGN_IN_USER=demo "$app" "$@"
status=$?
exit "$status"
