#!/usr/bin/env bash
# Starts the app as the run command does once it has built it.
#   run-start.sh APP TEST_SERVER [ARGS...]
# shellcheck source=scripts/start-app.sh
source "$(dirname "$0")/../../scripts/start-app.sh"
start_app "$@"
