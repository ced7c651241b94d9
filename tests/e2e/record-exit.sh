#!/usr/bin/env bash
# Runs the app as WebKitWebDriver's browser and writes its exit code to a file.
#   record-exit.sh EXIT_FILE APP [ARGS...]
# A TERM from the driver is passed on to the app, as the run command does.
# shellcheck source=scripts/start-app.sh
source "$(dirname "$0")/../../scripts/start-app.sh"
exit_file=$1
shift
run_app "$@"
code=$?
echo "$code" >"$exit_file"
exit "$code"
