#!/bin/sh
# The stand-in system browser of the window tests: records each address it
# is asked to open, one per line, in $LUMISONG_E2E_URLS.
printf '%s\n' "$1" >>"$LUMISONG_E2E_URLS"
