#!/usr/bin/env bash
# Composer dictation as a user meets it: the real application under Xvfb with openbox, the fake
# agent of tests/fixtures first on the search path as codex, and a private PulseAudio server whose
# "micfeed" monitor is the microphone. Clicks the chat's dictate button, plays flite sentences into
# "micfeed" and saves screenshots:
#   OUT-1-listening.png    the button as "Stop dictation", the composer waiting
#   OUT-2-provisional.png  provisional words at the cursor, muted
#   OUT-3-final.png        the final text in the draft
#   OUT-4-provisional.png  a second sentence under way after the committed one
#   OUT-5-escape.png       after Escape: only the committed text, the button "Dictate" again
# usage: bench/dictation_screen.sh BUILD_DIR OUT [DISPLAY]   (never run by CI; needs Xvfb, openbox,
# xdotool, ImageMagick's import, pulseaudio, paplay and flite)
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
display=${3:-:95}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d /tmp/quorvel-dictation-screen-XXXXXX)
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

# shellcheck source=bench/private_pulse.sh
source "$here/private_pulse.sh"
mkdir -p "$work/pulse"
chmod 700 "$work/pulse"
start_private_pulse "$work/pulse"
flite -voice slt -t "the meeting starts at nine and we will review the budget" -o "$work/one.wav"
flite -voice slt -t "please send the report to the finance team before friday" -o "$work/two.wav"

Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display LANG=C.UTF-8 SHELL=/bin/bash
sleep 1
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

mkdir -p "$work/agents/bin"
ln -s "$build/tests/fixtures/fake_agent" "$work/agents/bin/codex"
cat >"$work/agents/scenario.json" <<'EOT'
{"codex": {"models": [{"model": "gpt-a", "displayName": "Model A", "description": "The first",
  "defaultReasoningEffort": "medium",
  "supportedReasoningEfforts": [{"reasoningEffort": "medium", "description": "Even"}]}]}}
EOT
home=$work/home
mkdir -p "$home/.local/share/Quorvel" "$work/project"
chmod 700 "$home/.local/share/Quorvel"
cat >"$home/.local/share/Quorvel/settings.json" <<EOT
{"onboarding_complete": true, "connected_provider": "Codex", "connected_providers": ["Codex"],
 "background": {"enabled": false, "transparency": 30, "blur": 8}}
EOT
cat >"$home/.local/share/Quorvel/workspace.json" <<EOT
{"info": {"id": 1, "name": "Demo", "collapsed": false, "closed": false, "order": 0, "files": [],
  "file": null, "meetings": false},
 "inactive": [],
 "layout": {"root": {"Pane": {"id": 1, "tabs": [], "active": 0}}, "active_pane": 1, "next_id": 2},
 "agents": {}, "project": "$work/project", "terminals": {}}
EOT
(cd "$work/project" && HOME=$home XDG_DATA_HOME= XDG_CACHE_HOME= XDG_RUNTIME_DIR=$home/run \
  PATH="$work/agents/bin:$PATH" QUORVEL_FAKE_AGENTS=$work/agents \
  exec "$build/bin/quorvel" >"$work/q.log" 2>&1) &
pids+=($!)
q=$!
sleep 3
wid=$(xdotool search --sync --onlyvisible --pid "$q" 2>/dev/null | tail -1)
xdotool windowactivate --sync "$wid" 2>/dev/null || true
xdotool windowsize "$wid" 1400 900
xdotool windowmove "$wid" 0 0
sleep 1
xdotool mousemove --window "$wid" 600 20 click 1
xdotool key ctrl+n
sleep 6
import -window root "$out-0-chat.png"
# The dictate button sits left of the context gauge and the send button, at the composer's
# bottom right (at 1269,853 on the screen with the window at 0,0 and 1400x900); DICTATE_AT
# overrides where it is clicked.
at=${DICTATE_AT:-1269 853}
read -r x y <<<"$at"
xdotool mousemove "$x" "$y" click 1
sleep 2
import -window root "$out-1-listening.png"
paplay -d micfeed "$work/one.wav" &
sleep 2.2
import -window root "$out-2-provisional.png"
wait $!
sleep 3
import -window root "$out-3-final.png"
paplay -d micfeed "$work/two.wav" &
second=$!
sleep 2.2
import -window root "$out-4-provisional.png"
xdotool key Escape
sleep 1
import -window root "$out-5-escape.png"
wait "$second"
