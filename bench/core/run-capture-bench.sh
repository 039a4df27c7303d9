#!/usr/bin/env bash
# Tap to popup, end to end through the X server: the time from the second press of the left Shift
# key to the popup window mapped, with no application in front, with text selected in mousepad and
# with nothing selected there. Also measures how long editors take to answer a copy chord with a
# clipboard change (the copy's give-up time is chosen from it). The key strokes go out through XTEST
# and the answers come as X events to build/bench/core/tapprobe, so no polling delay is in a figure.
# Runs in a fresh desktop session and always prints its figures; exits 1 when one is over its limit.
#   bench/core/run-capture-bench.sh [BUILD_DIR] [RUNS]
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
runs=${2:-3}
if [ -z "${QW_SESSION_DIR:-}" ]; then
  exec "$here/../../tests/support/session.sh" "$here/run-capture-bench.sh" "$build" "$runs"
fi

work=$(mktemp -d /tmp/qw-capture-bench.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# min / median / max of the numbers given.
stats() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "%d %d %d", v[1], v[int((NR + 1) / 2)], v[NR] }'; }

probe=$build/bench/core/tapprobe
[ -x "$probe" ] || { echo "$probe is missing: build the target tapprobe"; exit 1; }

visible_windows() { xdotool search --onlyvisible --pid "$1" 2>/dev/null | sort; }

wait_gone() {
  local deadline=$(( $(now_ms) + 10000 ))
  while [ "$(now_ms)" -lt "$deadline" ]; do
    visible_windows "$1" | grep -qx "$(( $2 ))" || return 0
    sleep 0.05
  done
  return 1
}

# One double tap; prints the milliseconds from the second press to the popup mapped, then closes it.
tap_to_popup() {
  local app=$1 ms popup
  read -r ms popup < <("$probe" tap "$app" 10000)
  if [ "$ms" = timeout ] || [ -z "$popup" ]; then echo 99999; return; fi
  echo "$ms"
  wmctrl -i -c "$popup"
  wait_gone "$app" "$popup"
  sleep 0.6 # past the tap window, so the next taps start afresh
}

# --- How long editors take to answer a copy chord ---
# The clipboard is set by xclip, then the chord sent; the probe waits for the clipboard's next owner.
answer_time() {
  local chord=$1 ms
  printf 'before' | xclip -selection clipboard -i
  sleep 0.2
  ms=$("$probe" copy "$chord" 3000)
  [ "$ms" = timeout ] && ms=99999
  echo "$ms"
}

# A window of the started program: by its process, or, for a program that runs in another process than
# the one started (LibreOffice), by the name of the file it shows.
measure_editor() {
  local name=$1 chord=$2; shift 2
  "$@" >/dev/null 2>&1 &
  local pid=$! win="" times=() i
  pids+=("$pid")
  for _ in $(seq 1 600); do
    if [ "$name" = LibreOffice ]; then
      win=$(xdotool search --onlyvisible --name '^words' 2>/dev/null | tail -1)
    else
      win=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | tail -1)
    fi
    [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || { echo "$name: no window"; kill "$pid"; return; }
  xdotool windowactivate --sync "$win"
  sleep 1
  for i in $(seq 1 "$runs"); do
    if [ "$name" = xfce4-terminal ]; then
      # A line of the terminal selected by a triple click in its client area.
      eval "$(xwininfo -id "$win" | awk '/Absolute upper-left X/ {print "x=" $4} /Absolute upper-left Y/ {print "y=" $4}')"
      xdotool mousemove $(( x + 40 )) $(( y + 40 )) click --repeat 3 1
    else
      xdotool key --clearmodifiers ctrl+a
    fi
    sleep 0.3
    times+=("$(answer_time "$chord")")
  done
  read -r mn md mx <<<"$(stats "${times[@]}")"
  echo "copy answer time, $name: min $mn ms, median $md ms, max $mx ms"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

printf 'Some words to copy.\nA second line.\n' >"$work/words.txt"
measure_editor mousepad ctrl+c mousepad --disable-server "$work/words.txt"
measure_editor featherpad ctrl+c featherpad --standalone "$work/words.txt"
measure_editor xfce4-terminal ctrl+shift+c xfce4-terminal --disable-server -x bash -c 'echo copy these words; sleep 600'
if command -v soffice >/dev/null; then
  measure_editor LibreOffice ctrl+c soffice --writer --norestore --nologo -env:UserInstallation=file://$work/lo "$work/words.txt"
  pkill -f "UserInstallation=file://$work/lo" 2>/dev/null
else
  echo "copy answer time, LibreOffice: not installed"
fi

# --- Tap to popup ---
mkdir -p "$XDG_CONFIG_HOME/Quillwright"
printf '[General]\nhas_completed_onboarding=true\n' >"$XDG_CONFIG_HOME/Quillwright/Quillwright.conf"
"$build/src/quillwright" >"$work/app.log" 2>&1 &
app=$!
pids+=("$app")
for _ in $(seq 1 200); do grep -q 'Shift tap monitor set up.' "$work/app.log" && break; sleep 0.05; done
grep -q 'Shift tap monitor set up.' "$work/app.log" || { echo "the app did not start"; cat "$work/app.log"; exit 1; }
sleep 0.5

none=()
for i in $(seq 1 "$runs"); do none+=("$(tap_to_popup "$app")"); done

mousepad --disable-server "$work/words.txt" >/dev/null 2>&1 &
editor=$!
pids+=("$editor")
for _ in $(seq 1 100); do
  win=$(xdotool search --onlyvisible --pid "$editor" 2>/dev/null | tail -1)
  [ -n "$win" ] && break
  sleep 0.1
done
selected=()
for i in $(seq 1 "$runs"); do
  xdotool windowactivate --sync "$win"; sleep 0.3
  xdotool key --clearmodifiers ctrl+a; sleep 0.3
  selected+=("$(tap_to_popup "$app")")
done
nothing=()
for i in $(seq 1 "$runs"); do
  xdotool windowactivate --sync "$win"; sleep 0.3
  xdotool key --clearmodifiers ctrl+End; sleep 0.3 # no selection
  nothing+=("$(tap_to_popup "$app")")
done

read -r n_min n_med n_max <<<"$(stats "${none[@]}")"
read -r s_min s_med s_max <<<"$(stats "${selected[@]}")"
read -r e_min e_med e_max <<<"$(stats "${nothing[@]}")"
ratio=$(awk -v s="$s_med" -v n="$n_med" 'BEGIN { printf "%.2f", s / n }')
echo "tap to popup, no application in front: min $n_min ms, median $n_med ms, max $n_max ms"
echo "tap to popup, text selected in mousepad: min $s_min ms, median $s_med ms, max $s_max ms (limit 550 ms)"
echo "tap to popup, selected / no application (medians): $ratio (limit 1.50)"
echo "tap to popup, nothing selected in mousepad: min $e_min ms, median $e_med ms, max $e_max ms (limit 1500 ms)"

status=0
[ "$s_med" -le 550 ] || { echo "OVER LIMIT: text selected"; status=1; }
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.5) }' || { echo "OVER LIMIT: selected / no application"; status=1; }
[ "$e_med" -le 1500 ] || { echo "OVER LIMIT: nothing selected"; status=1; }
exit $status
