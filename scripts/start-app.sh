# Sourced by scripts/run.sh (and its tests): how the run command starts the
# app once it is built.
#
# start_app APP TEST_SERVER [ARGS...] runs APP with ARGS and gives its exit
# code. With LUMISONG_SERVER set the sign-in form shows that address. Without
# it the bundled test music server runs beside the app on 127.0.0.1 and the
# form shows its address (user demo, password demo). The server keeps one
# port from run to run (LUMISONG_BUNDLED_PORT, default 4534, beside the music
# server's usual 4533), so the login saved in one run still signs in the next;
# when another program holds that port, it takes any free one, and the form
# shows that address in place of the saved one.

start_app() {
  local app=${1:?app} test_server=${2:?test server}
  shift 2
  if [ -n "${LUMISONG_SERVER:-}" ]; then
    LUMISONG_SIGN_IN_SERVER=$LUMISONG_SERVER run_app "$app" "$@"
    return
  fi

  local dir url="" port
  dir=$(mktemp -d)
  for port in "${LUMISONG_BUNDLED_PORT:-4534}" 0; do
    "$test_server" --port "$port" --user demo --password demo >"$dir/log" 2>&1 &
    bundled_server=$!
    url=$(wait_for_bundled_server "$dir/log") && break
    kill "$bundled_server" 2>/dev/null
    wait "$bundled_server" 2>/dev/null
    [ "$port" = 0 ] || echo "port $port is taken; the test music server takes another" >&2
  done
  if [ -z "$url" ]; then
    echo "the test music server did not start" >&2
    cat "$dir/log" >&2
    rm -rf "$dir"
    return 1
  fi
  echo "test music server on $url (user demo, password demo)"

  local status=0
  LUMISONG_SIGN_IN_SERVER=$url LUMISONG_SIGN_IN_USER=demo run_app "$app" "$@" || status=$?
  kill "$bundled_server" 2>/dev/null
  wait "$bundled_server" 2>/dev/null
  rm -rf "$dir"
  return "$status"
}

# Prints the address the server announces in its log, or fails when it ends
# (a taken port) or stays silent for 20 s.
wait_for_bundled_server() {
  local log=$1
  for _ in $(seq 200); do
    if grep -q "listening on" "$log"; then
      local url
      url=$(sed -n 's/.*listening on \(http:[^ ]*\).*/\1/p' "$log" | head -n 1)
      echo "$url"
      [ -n "$url" ]
      return
    fi
    kill -0 "$bundled_server" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Runs the app and gives its exit code; an interrupt or termination request
# to this shell reaches the app, which then ends as closing its window does.
run_app() {
  "$@" &
  local pid=$! code
  trap 'kill -TERM "$pid" 2>/dev/null' TERM INT HUP
  while :; do
    wait "$pid"
    code=$?
    kill -0 "$pid" 2>/dev/null || break
  done
  trap - TERM INT HUP
  return "$code"
}
