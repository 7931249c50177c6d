#!/usr/bin/env bash
# The recording dock in the real application under Xvfb with openbox, a private PulseAudio server
# and the real quorvel-meeting: meeting notes on, a meetings folder, and a project workspace to
# plan in. Saves screenshots:
#   OUT-1-ready.png       before recording: the microphone and screen chevrons and Start
#   OUT-2-screen.png      the screen picker open: "No screenshots", "Whole screen" with the display
#                         marked "(main)", "One window"
#   OUT-3-microphone.png  the microphone's chevron pressed while the screen picker was open: only
#                         the microphone picker shows
#   OUT-4-closed.png      a press on the page outside the menu closed it
#   OUT-5-recording.png   recording (the whole screen chosen): the clock, Mute, Screenshot with
#                         its check mark just after a screenshot, Stop
#   OUT-6-saved.png       saved: Edit, Enhance, Plan with Orchestrator, Open notes.md, New meeting
#   OUT-7-plan.png        the plan menu listing the project workspace
# The dock's controls are clicked where they are drawn in the 1400 x 900 window (the defaults
# below); MIC_AT, SCREEN_AT, START_AT, DISPLAY_ITEM_AT, SHOT_AT, STOP_AT and PLAN_AT ("X Y")
# override them.
# With WALLPAPER=1 the page and the dock are drawn over the wallpaper, on glass.
# usage: bench/meeting_dock_screen.sh BUILD_DIR OUT [DISPLAY]   (never run by CI; needs Xvfb,
# openbox, xdotool, ImageMagick's import, pulseaudio, paplay and flite)
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
display=${3:-:72}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/workbench_screen.sh"
screen_start "$display"
# shellcheck source=bench/private_pulse.sh
source "$here/private_pulse.sh"
mkdir -p "$work/pulse"
chmod 700 "$work/pulse"
start_private_pulse "$work/pulse"
pids+=("$pulse_pid")
flite -voice slt -t "let us ship the recording dock today" -o "$work/me.wav"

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

quorvel_launch "$build" "$home" "$work/project"
click() {
  xdotool mousemove "$1" "$2" click 1
  sleep "${3:-1}"
}
xdotool key ctrl+k
sleep 1
xdotool type --delay 40 "Meeting notes"
sleep 1
xdotool key Return
sleep 2
xdotool type --delay 40 "Dock review"
sleep 1
import -window root "$out-1-ready.png"

read -r mic_x mic_y <<<"${MIC_AT:-780 850}"
read -r screen_x screen_y <<<"${SCREEN_AT:-832 850}"
read -r start_x start_y <<<"${START_AT:-883 850}"
read -r display_x display_y <<<"${DISPLAY_ITEM_AT:-887 754}"
click "$screen_x" "$screen_y" 3
import -window root "$out-2-screen.png"
click "$mic_x" "$mic_y" 2
import -window root "$out-3-microphone.png"
click 700 200
import -window root "$out-4-closed.png"

click "$screen_x" "$screen_y" 3
click "$display_x" "$display_y"
click "$start_x" "$start_y" 6
paplay -d micfeed "$work/me.wav"
read -r shot_x shot_y <<<"${SHOT_AT:-868 850}"
click "$shot_x" "$shot_y" 0.5
import -window root "$out-5-recording.png"
sleep 3
read -r stop_x stop_y <<<"${STOP_AT:-939 850}"
click "$stop_x" "$stop_y" 8
import -window root "$out-6-saved.png"
read -r plan_x plan_y <<<"${PLAN_AT:-837 850}"
click "$plan_x" "$plan_y"
import -window root "$out-7-plan.png"
echo "--- log:"
cat "$work/q.log"
