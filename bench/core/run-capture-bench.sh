#!/usr/bin/env bash
# Tap to popup, end to end through the X server: the time from the second press of the left Shift
# key to the popup window mapped, with no application in front, with text selected in mousepad and
# with nothing selected there; and from the third press to the quick-actions panel mapped, with
# nothing selected. The editor's window and its selection (or its lack of one) are checked before
# each timed tap: a figure never stands for the case without an application. Also measures how long editors take to answer a copy chord with a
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

# One double tap (or TAPS taps); prints the milliseconds from the last press to the window mapped, then
# closes it.
tap_to_popup() {
  local app=$1 taps=${2:-2} ms popup
  read -r ms popup < <("$probe" tap "$app" 10000 "$taps")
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
measure_editor kwrite ctrl+c kwrite "$work/words.txt"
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
win=""
for _ in $(seq 1 200); do
  win=$(xdotool search --onlyvisible --pid "$editor" 2>/dev/null | tail -1)
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || { echo "mousepad has no window: nothing timed with an application in front"; exit 1; }

# The editor in front with the keyboard focus, and its selection as asked ("all" or "none"); exits when
# either cannot be made, so that no figure is taken without them.
prepare_editor() {
  local want=$1 i
  for i in $(seq 1 50); do
    xdotool windowactivate --sync "$win" 2>/dev/null
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$(( win ))" ] && break
    sleep 0.1
  done
  [ "$(xdotool getwindowfocus 2>/dev/null)" = "$(( win ))" ] || { echo "mousepad does not get the focus"; exit 1; }
  if [ "$want" = all ]; then
    xdotool key --clearmodifiers ctrl+a
    for i in $(seq 1 50); do
      [ "$(xclip -o -selection primary 2>/dev/null)" = "$(cat "$work/words.txt")" ] && return 0
      sleep 0.1
    done
    echo "mousepad did not select its text"; exit 1
  fi
  # No selection: the cursor moves to the end, and a copy from there gives nothing.
  xdotool key --clearmodifiers ctrl+End
  printf 'marker' | xclip -selection clipboard -i
  sleep 0.2
  xdotool key --clearmodifiers ctrl+c
  sleep 0.3
  [ "$(xclip -o -selection clipboard 2>/dev/null)" = marker ] || { echo "mousepad still has a selection"; exit 1; }
}

selected=()
for i in $(seq 1 "$runs"); do
  prepare_editor all
  selected+=("$(tap_to_popup "$app")")
done
nothing=()
for i in $(seq 1 "$runs"); do
  prepare_editor none
  nothing+=("$(tap_to_popup "$app")")
done
panel=()
for i in $(seq 1 "$runs"); do
  prepare_editor none
  panel+=("$(tap_to_popup "$app" 3)")
done
grep -q 'Starting copy operation in Mousepad' "$work/app.log" || { echo "no capture ran in mousepad"; exit 1; }

read -r n_min n_med n_max <<<"$(stats "${none[@]}")"
read -r s_min s_med s_max <<<"$(stats "${selected[@]}")"
read -r e_min e_med e_max <<<"$(stats "${nothing[@]}")"
read -r p_min p_med p_max <<<"$(stats "${panel[@]}")"
ratio=$(awk -v s="$s_med" -v n="$n_med" 'BEGIN { printf "%.2f", s / n }')
echo "tap to popup, no application in front: min $n_min ms, median $n_med ms, max $n_max ms"
echo "tap to popup, text selected in mousepad: min $s_min ms, median $s_med ms, max $s_max ms (limit 400 ms)"
echo "tap to popup, selected / no application (medians): $ratio (limit 1.15)"
echo "tap to popup, nothing selected in mousepad: min $e_min ms, median $e_med ms, max $e_max ms (limit 1000 ms)"
echo "triple tap to panel, nothing selected in mousepad: min $p_min ms, median $p_med ms, max $p_max ms (limit 1000 ms)"

status=0
[ "$s_med" -le 400 ] || { echo "OVER LIMIT: text selected"; status=1; }
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.15) }' || { echo "OVER LIMIT: selected / no application"; status=1; }
[ "$e_med" -le 1000 ] || { echo "OVER LIMIT: nothing selected"; status=1; }
[ "$p_med" -le 1000 ] || { echo "OVER LIMIT: panel, nothing selected"; status=1; }
exit $status
