#!/usr/bin/env bash
# Installs the Debian 12 packages Lumisong needs to build and run; with
# --test also the test and benchmark tools (the test command's).
# Idempotent and quiet when everything is present; run as root (or with sudo).
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ ccache pkg-config git
  # libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libasio-dev libcurl4-openssl-dev nlohmann-json3-dev libexpected-dev libssl-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libsdl2-dev libpulse-dev libsecret-1-dev libglib2.0-dev libicu-dev
  # the player bar's transport symbols
  fonts-symbola
  # the bundled test music server's songs, made by the build
  ffmpeg sox libsox-fmt-all lame flac atomicparsley
  # the page
  nodejs npm
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev minisign mpv
  # profiles of the app and the sound server (bench/)
  linux-perf
  dbus dbus-x11 pulseaudio pulseaudio-utils playerctl gnome-keyring libsecret-tools
  xvfb xauth webkit2gtk-driver chromium
  # the whole display's picture, the pointer's own clicks and a window's map
  # events (xev, xprop) in the window tests
  x11-apps x11-utils xdotool
  # clang's libFuzzer and sanitizers for the fuzz targets
  clang libclang-rt-dev
  # the formatting check
  clang-format
)
list=false
for arg in "$@"; do
  case "$arg" in
    --test) packages+=("${test_packages[@]}") ;;
    --list) list=true ;; # print the chosen packages, install nothing
    *) echo "usage: install-deps.sh [--test] [--list]" >&2; exit 2 ;;
  esac
done
if $list; then printf '%s\n' "${packages[@]}"; exit 0; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# A node from outside Debian (e.g. a newer one in /usr/bin) is fine; don't fight it.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  missing=("${missing[@]/nodejs}")
  missing=("${missing[@]/npm}")
fi
filtered=()
for p in "${missing[@]}"; do [ -n "$p" ] && filtered+=("$p"); done
[ ${#filtered[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "installing: ${filtered[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${filtered[@]}" >/dev/null
