#!/usr/bin/env bash
# A meeting as a user records it: the real application under Xvfb with openbox, the real
# quorvel-meeting beside it and a private PulseAudio server whose "speakers" monitor is the
# computer's audio and whose "micfeed" monitor is the microphone. Opens Meetings from the search,
# types a name, picks the whole screen, starts, plays flite into both, takes a screenshot, stops,
# and saves screenshots:
#   OUT-1-ready.png       the name field, both pickers and Start
#   OUT-2-picker.png      the screen picker open
#   OUT-3-recording.png   the "Recording" chip, Me and Them over their words, "Live", the dock's
#                         clock, and the live row in the sidebar
#   OUT-4-board-live.png  the meetings board while recording, with its banner
#   OUT-5-saved.png       the saved preview with its transcript and screenshot card
#   OUT-6-sidebar.png     the sidebar with the saved row expanded, "Notes & transcript"
#   OUT-7-board.png       the board: the meeting under "Today" with its minutes
# usage: bench/meeting_views_screen.sh BUILD_DIR OUT [DISPLAY]   (never run by CI; needs Xvfb,
# openbox, xdotool, ImageMagick's import, pulseaudio, paplay and flite)
# Where the controls are on the 1400x900 screen can be set: SCREEN_PICKER_AT, WHOLE_SCREEN_AT,
# START_AT, SHOT_AT, STOP_AT, LIVE_BANNER_AT, SCREENSHOT_CARD_AT ("x y" each). It prints what
# the screenshot card's click handed to xdg-open (a stand-in first on PATH that notes it).
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
display=${3:-:74}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d /tmp/quorvel-meeting-screen-XXXXXX)
chmod 700 "$work"
pids=()
pulse_pid=""
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null || true
  sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$(dirname "$out")"

# shellcheck source=bench/private_pulse.sh
source "$here/private_pulse.sh"
mkdir -p "$work/pulse"
chmod 700 "$work/pulse"
start_private_pulse "$work/pulse"
flite -voice slt -t "thanks for joining, the budget review starts with the travel costs" \
  -o "$work/them.wav"
flite -voice rms -t "i think we should move the launch to friday" -o "$work/me.wav"

Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display LANG=C.UTF-8 SHELL=/bin/bash
sleep 1
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

home=$work/home
data=$home/.local/share/Quorvel
meetings=$work/Meetings
mkdir -p "$data" "$work/project" "$meetings"
chmod 700 "$data"
cat >"$data/settings.json" <<EOT
{"onboarding_complete": true, "meetings": true, "meetings_folder": "$meetings",
 "background": {"enabled": false, "transparency": 30, "blur": 8}}
EOT
cat >"$data/workspace.json" <<EOT
{"info": {"id": 1, "name": "Demo", "collapsed": false, "closed": false, "order": 0, "files": [],
  "file": null, "meetings": false},
 "inactive": [],
 "layout": {"root": {"Pane": {"id": 1, "tabs": [], "active": 0}}, "active_pane": 1, "next_id": 2},
 "agents": {}, "project": "$work/project", "terminals": {}}
EOT
# The desktop's opener, as xdg-open: it notes what the window asked it to open.
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<EOT
#!/bin/sh
echo "\$@" >>"$work/opened.txt"
EOT
chmod +x "$work/bin/xdg-open"
(cd "$work/project" && HOME=$home XDG_DATA_HOME= XDG_CACHE_HOME= XDG_RUNTIME_DIR=$home/run \
  PATH="$work/bin:$PATH" exec "$build/bin/quorvel" >"$work/q.log" 2>&1) &
pids+=($!)
q=$!
sleep 3
wid=$(xdotool search --sync --onlyvisible --pid "$q" 2>/dev/null | tail -1)
xdotool windowactivate --sync "$wid" 2>/dev/null || true
xdotool windowsize "$wid" 1400 870
xdotool windowmove "$wid" 0 0
sleep 1

click_at() {
  local x y
  read -r x y <<<"$1"
  xdotool mousemove "$x" "$y" click 1
}
# Runs a row of the search dialog by its title.
search_row() {
  xdotool key ctrl+k
  sleep 0.7
  xdotool type --delay 30 "$1"
  sleep 0.5
  xdotool key Return
  sleep 1.5
}

# Meetings, from the search; the name field takes the focus.
search_row "Meeting notes"
xdotool type --delay 30 "Budget review"
sleep 0.5
import -window root "$out-1-ready.png"

click_at "${SCREEN_PICKER_AT:-821 820}"
sleep 2
import -window root "$out-2-picker.png"
click_at "${WHOLE_SCREEN_AT:-888 724}"
sleep 0.5
click_at "${START_AT:-884 820}"
# The speech model loads before "started".
sleep 6
paplay -d speakers "$work/them.wav" &
them=$!
sleep 1
paplay -d micfeed "$work/me.wav" &
me=$!
sleep 1.5
click_at "${SHOT_AT:-868 820}"
wait "$them" "$me"
sleep 4
import -window root "$out-3-recording.png"

search_row "Workspace Board"
sleep 1
import -window root "$out-4-board-live.png"
click_at "${LIVE_BANNER_AT:-816 181}"
sleep 1

click_at "${STOP_AT:-939 820}"
sleep 8
import -window root "$out-5-saved.png"
# A saved meeting is listed expanded.
import -window root -crop 262x420+0+60 "$out-6-sidebar.png"
# The screenshot card opens its picture with the desktop's opener.
click_at "${SCREENSHOT_CARD_AT:-830 600}"
sleep 2
echo "opened with xdg-open: $(cat "$work/opened.txt" 2>/dev/null || echo nothing)"

search_row "Workspace Board"
sleep 1
import -window root "$out-7-board.png"
ls "$meetings"/*/ "$meetings"/*/screenshots 2>/dev/null || true
