#!/usr/bin/env bash
# What a played second costs: our process plus the sound server, against
# mpv (--no-video --ao=pulse) playing the same file in the same run, each on
# a private PulseAudio daemon whose only sink is a null sink. Target: ours at
# most 1.2x mpv's. Also prints the latency the sound server reports for our
# stream (what a pause or volume change in our mixer waits behind).
#
#   bench/cpu_vs_mpv.sh [BUILD_DIR...]   (default build/bench; needs mpv and
#                                         pulseaudio from scripts/install-deps.sh)
# Settings: BENCH_FILE (default the 320 kbps MP3 fixture), BENCH_SECONDS (20).
set -euo pipefail
cd "$(dirname "$0")/.."

builds=("$@")
[ ${#builds[@]} -eq 0 ] && builds=(build/bench)
for b in "${builds[@]}"; do
  [ -x "$b/bench/bench_play_file" ] || { echo "no $b/bench/bench_play_file: cmake --build --preset bench" >&2; exit 2; }
done
command -v mpv >/dev/null || { echo "needs mpv (scripts/install-deps.sh)" >&2; exit 2; }
file=${BENCH_FILE:-${builds[0]}/fixtures/audio/bench_320.mp3}
secs=${BENCH_SECONDS:-20}
[ -s "$file" ] || { echo "no $file" >&2; exit 2; }
tick=$(getconf CLK_TCK)

dir=$(mktemp -d)
daemon=
cleanup() { [ -n "$daemon" ] && kill "$daemon" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT

start_daemon() {
  mkdir -p "$dir/runtime"; chmod 700 "$dir/runtime"
  HOME=$dir XDG_RUNTIME_DIR=$dir/runtime DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/no-bus \
    pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n --use-pid-file=no \
    --disable-shm=yes --load="module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
    --load="module-null-sink sink_name=bench_null rate=48000" >/dev/null 2>&1 &
  daemon=$!
  export PULSE_SERVER=unix:$dir/native
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "the sound server did not start" >&2; exit 1
}

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# measure NAME COMMAND...: CPU ms per played second of the command and of
# the sound server while it ran.
measure() {
  local name=$1; shift
  local before after own
  before=$(ticks "$daemon")
  ( TIMEFORMAT='%U %S'; time "$@" >"$dir/out" 2>&1 ) 2>"$dir/time" &
  local pid=$!
  sleep $(( secs / 2 ))
  [ "$name" != mpv ] && pactl list sink-inputs 2>/dev/null | grep -E "Buffer Latency|Sink Latency" | sed "s|^[[:space:]]*|  $name stream: |"
  wait "$pid" || { echo "$name failed:" >&2; cat "$dir/out" >&2; exit 1; }
  after=$(ticks "$daemon")
  own=$(awk '{print ($1 + $2) * 1000}' "$dir/time")
  awk -v n="$name" -v own="$own" -v srv="$(( (after - before) * 1000 / tick ))" -v s="$secs" \
    'BEGIN { printf "%-28s process %6.1f ms/s  sound server %6.1f ms/s  total %6.1f ms/s\n", n, own / s, srv / s, (own + srv) / s }' \
    | tee -a "$dir/figures"
}

start_daemon
echo "file $file, $secs s each"
measure mpv mpv --no-video --ao=pulse --really-quiet --length="$secs" "$file"
for b in "${builds[@]}"; do
  measure "$b" "$b/bench/bench_play_file" "$file" "$secs"
done
mpv_total=$(awk '$1 == "mpv" { print $(NF - 1) }' "$dir/figures")
awk -v m="$mpv_total" '$1 != "mpv" { printf "%-28s %.2fx mpv (target at most 1.2x)\n", $1, $(NF - 1) / m }' "$dir/figures"
