#!/bin/sh
# Runs the app as WebKitWebDriver's browser and writes its exit code to a file.
#   record-exit.sh EXIT_FILE APP [ARGS...]
# A TERM from the driver is passed on to the app.
exit_file=$1
shift
"$@" &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null' TERM INT HUP
while :; do
  wait "$pid"
  code=$?
  kill -0 "$pid" 2>/dev/null || break
done
echo "$code" >"$exit_file"
exit "$code"
