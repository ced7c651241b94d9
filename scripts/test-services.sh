# Sourced by scripts/test.sh: starts and stops the services the tests use.
# Every service is private to this run: its own display, bus and sound server.

start_test_services() {
  svc_dir=$(mktemp -d /tmp/lumisong-test-services.XXXXXX)
  export XDG_RUNTIME_DIR="$svc_dir/runtime"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

  # A virtual display for the window tests.
  if command -v Xvfb >/dev/null; then
    local display=99
    while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
    Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp >"$svc_dir/xvfb.log" 2>&1 &
    svc_xvfb=$!
    export DISPLAY=":$display"
  fi

  # A private session bus (media controls, credential store).
  if command -v dbus-daemon >/dev/null; then
    eval "$(dbus-daemon --session --fork --print-address=1 --print-pid=1 | {
      read -r address; read -r pid
      echo "export DBUS_SESSION_BUS_ADDRESS='$address'; svc_dbus=$pid"
    })"
  fi

  # An unlocked keyring on that bus (saved passwords), kept in this run's
  # folder. Without it a call to the Secret Service would start the desktop's
  # own keyring daemon, whose locked keyring waits for a password prompt.
  # Readiness is asked of the bus itself: asking the service would start it.
  if [ -n "${svc_dbus:-}" ] && command -v gnome-keyring-daemon >/dev/null; then
    mkdir -p "$svc_dir/data"
    printf 'lumisong-test-keyring' | XDG_DATA_HOME="$svc_dir/data" \
      gnome-keyring-daemon --foreground --unlock --components=secrets >"$svc_dir/keyring.log" 2>&1 &
    svc_keyring=$!
    for _ in $(seq 100); do
      gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true && break
      sleep 0.05
    done
  fi

  # A sound server with a null sink as the default output.
  if command -v pulseaudio >/dev/null; then
    pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
      --load="module-native-protocol-unix socket=$XDG_RUNTIME_DIR/pulse/native auth-anonymous=1" \
      --load="module-null-sink sink_name=lumisong_null rate=48000" \
      --load="module-always-sink" >"$svc_dir/pulse.log" 2>&1 &
    svc_pulse=$!
    export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
    for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
    pactl set-default-sink lumisong_null >/dev/null 2>&1 || true
  fi
  export LUMISONG_TEST_SERVICES="$svc_dir"
}

stop_test_services() {
  [ -n "${svc_pulse:-}" ] && kill "$svc_pulse" 2>/dev/null
  [ -n "${svc_keyring:-}" ] && kill "$svc_keyring" 2>/dev/null
  [ -n "${svc_dbus:-}" ] && kill "$svc_dbus" 2>/dev/null
  [ -n "${svc_xvfb:-}" ] && kill "$svc_xvfb" 2>/dev/null
  wait 2>/dev/null
  [ -n "${svc_dir:-}" ] && rm -rf "$svc_dir"
  return 0
}
