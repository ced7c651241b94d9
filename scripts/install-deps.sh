#!/usr/bin/env bash
# Installs every Debian 12 package Lumisong needs to build, run and test.
# Idempotent and quiet when everything is present; run as root (or with sudo).
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ ccache pkg-config git
  # libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libasio-dev libcurl4-openssl-dev nlohmann-json3-dev libexpected-dev libssl-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libsdl2-dev libsecret-1-dev libglib2.0-dev libicu-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg sox libsox-fmt-all lame flac atomicparsley minisign
  dbus dbus-x11 pulseaudio pulseaudio-utils playerctl gnome-keyring libsecret-tools
  xvfb xauth webkit2gtk-driver chromium mpv
  # the page
  nodejs npm
)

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
