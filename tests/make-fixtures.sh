#!/usr/bin/env bash
# Makes the audio and image fixtures that the tests and the test music server
# use, by running every tests/fixtures/*.sh with the output folder. Each part
# script writes only below its own subfolder and skips work already done.
set -euo pipefail
out=${1:?usage: make-fixtures.sh OUTPUT_DIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
for part in "$here"/fixtures/*.sh; do
  [ -e "$part" ] || continue
  bash "$part" "$out"
done
