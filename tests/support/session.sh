#!/usr/bin/env bash
# Runs one command inside a fresh desktop session: Xvfb, openbox, tint2, a private D-Bus session
# bus with an unlocked gnome-keyring in a fresh XDG_DATA_HOME, and the AT-SPI bus. Each run gets its
# own temporary XDG folders. Everything started here is stopped by PID on exit, also when the
# command fails or the script is interrupted.
#
#   session.sh [--no-keyring] [--no-dbus] COMMAND [ARGS...]
set -u

keyring=1
dbus=1
while [ $# -gt 0 ]; do
  case "$1" in
    --no-keyring) keyring=0; shift ;;
    --no-dbus) dbus=0; keyring=0; shift ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: session.sh [--no-keyring] [--no-dbus] COMMAND [ARGS...]" >&2; exit 2; }

pids=()
root=$(mktemp -d /tmp/qw-session.XXXXXX)
cleanup() {
  local pid
  for ((i=${#pids[@]}-1; i>=0; i--)); do
    pid=${pids[i]}
    kill "$pid" 2>/dev/null
  done
  sleep 0.2
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
  [ -n "${DBUS_SESSION_BUS_PID:-}" ] && kill "$DBUS_SESSION_BUS_PID" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$root"/{config,cache,data,runtime,home}
chmod 700 "$root/runtime"
export XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache" XDG_DATA_HOME="$root/data"
export XDG_RUNTIME_DIR="$root/runtime" QW_SESSION_DIR="$root"
unset WAYLAND_DISPLAY SESSION_MANAGER

# An X server on a free display. The lock file of a running X server names its display; several
# sessions starting at once may pick the same number, and then all but one server fail to take its
# lock. A server is ours once it answers and the display's lock file holds its process id; if it
# exits first, the next free number is tried.
start_xvfb() {
  local n pid
  local first=$((90 + RANDOM % 100))
  for attempt in $(seq 0 40); do
    n=$(( (first - 90 + attempt * 7) % 160 + 90 ))
    [ ! -e "/tmp/.X${n}-lock" ] && [ ! -e "/tmp/.X11-unix/X${n}" ] || continue
    Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp -noreset >"$root/xvfb.log" 2>&1 &
    pid=$!
    pids+=("$pid")
    for _ in $(seq 1 600); do
      kill -0 "$pid" 2>/dev/null || break
      if [ "$(tr -d ' \n' 2>/dev/null <"/tmp/.X${n}-lock")" = "$pid" ] && DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then
        display=":$n"
        return 0
      fi
      sleep 0.05
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    unset 'pids[-1]'
    echo "session.sh: Xvfb on :$n did not start, trying another display" >&2
  done
  return 1
}
display=""
start_xvfb || { echo "session.sh: Xvfb did not start" >&2; cat "$root/xvfb.log" >&2; exit 1; }
export DISPLAY="$display"

if [ "$dbus" = 1 ]; then
  eval "$(dbus-launch --sh-syntax)"
  export DBUS_SESSION_BUS_ADDRESS DBUS_SESSION_BUS_PID
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$root/atspi.log" 2>&1 &
  pids+=($!)
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
else
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$root/no-such-bus"
fi

if [ "$keyring" = 1 ]; then
  gnome-keyring-daemon --foreground --unlock --components=secrets >"$root/keyring.log" 2>&1 < <(echo -n qw-test-password) &
  pids+=($!)
  # Tests that take the keyring away stop it by this id.
  export QW_KEYRING_PID=$!
  # The keyring answers once its Secret Service name is on the bus.
  for _ in $(seq 1 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
    sleep 0.05
  done
fi

openbox --sm-disable >"$root/openbox.log" 2>&1 &
pids+=($!)
# Tests that hold the window manager back (a slow desktop) signal it by its process id.
export QW_WM_PID=$!
tint2 >"$root/tint2.log" 2>&1 &
pids+=($!)
# The tray host owns the system-tray selection once it is ready.
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 && \
    xwininfo -root -tree 2>/dev/null | grep -q -i tint2 && break
  sleep 0.05
done

"$@"
status=$?
exit $status
