#!/usr/bin/env bash
# Makes the audio and image fixtures that the tests and the test music server use.
set -euo pipefail
out=${1:?usage: make-fixtures.sh OUTPUT_DIR}
mkdir -p "$out"
