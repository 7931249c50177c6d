#!/usr/bin/env bash
# The meeting page in the real application under Xvfb with openbox: meeting notes on and a
# meetings folder, and the real quorvel-meeting beside it. Saves screenshots:
#   OUT-ready.png   the search's Meeting notes action opened the page: the name field, focused,
#                   with a name typed, the notes card and the transcript card
#   OUT-recording.png  Start pressed in the dock, flite speaking into "speakers" and "micfeed"
#                   of a private PulseAudio server: the chip's time, the live transcript
#   OUT-saved.png   Stop pressed: the saved meeting's preview with the notes and "Transcript"
# With WALLPAPER=1 the page is drawn over the wallpaper, on glass. The clicks land on the dock's
# Start and Stop as a 1400x900 screen places them.
# usage: bench/meeting_page_screen.sh BUILD_DIR OUT [DISPLAY]   (never run by CI; needs Xvfb,
# openbox, xdotool, ImageMagick's import, PulseAudio and flite)
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
display=${3:-:71}
. "$(dirname "$0")/workbench_screen.sh"
screen_start "$display"

wallpaper=false
[ -n "${WALLPAPER:-}" ] && wallpaper=true
home=$work/home
data=$home/.local/share/Quorvel
meetings=$home/Meetings
mkdir -p "$data" "$meetings" "$work/project"
chmod 700 "$data"
cat >"$data/settings.json" <<EOT
{"onboarding_complete": true, "connected_provider": "Claude", "connected_providers": ["Claude"],
 "background": {"enabled": $wallpaper, "transparency": 30, "blur": 8},
 "meetings": true, "meetings_folder": "$meetings"}
EOT
cat >"$data/workspace.json" <<EOT
{"info": {"id": 1, "name": "Demo", "collapsed": false, "closed": false, "order": 0, "files": [],
  "file": null, "meetings": false},
 "inactive": [],
 "layout": {"root": {"Pane": {"id": 1, "tabs": [], "active": 0}}, "active_pane": 1, "next_id": 2},
 "agents": {}, "project": "$work/project", "terminals": {}}
EOT
chmod 600 "$data/settings.json" "$data/workspace.json"
. "$(dirname "$0")/private_pulse.sh"
start_private_pulse "$work"
pids+=("$pulse_pid")
quorvel_launch "$build" "$home" "$work/project"
open_search() {
  xdotool key ctrl+k
  sleep 1
  xdotool type --delay 40 "$1"
  sleep 1
  xdotool key Return
  sleep 2
}
open_search "Meeting notes"
xdotool type --delay 40 "Weekly sync"
sleep 1
import -window root "$out-ready.png"
xdotool mousemove 600 400 click 1
xdotool type --delay 30 "Agree the page layout before the dock lands."
xdotool mousemove 883 850 click 1
sleep "${START_WAIT:-8}"
say() {
  flite -t "$2" -o "$work/say.wav"
  paplay --device="$1" "$work/say.wav"
}
say micfeed "Let us go through the meeting page before the dock lands."
say speakers "Sounds good. Does the preview show the notes that are not saved yet?"
sleep 4
import -window root "$out-recording.png"
xdotool mousemove "${STOP_X:-939}" 850 click 1
sleep 8
import -window root "$out-saved.png"
echo "--- log:"
cat "$work/q.log"
