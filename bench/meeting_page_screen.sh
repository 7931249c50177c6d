#!/usr/bin/env bash
# The meeting page in the real application under Xvfb with openbox: meeting notes on and a
# meetings folder holding one saved meeting. Saves a screenshot:
#   OUT-ready.png   the search's Meeting notes action opened the page: the name field, focused,
#                   with a name typed, the notes card and the transcript card
# usage: bench/meeting_page_screen.sh BUILD_DIR OUT [DISPLAY]   (never run by CI; needs Xvfb,
# openbox, xdotool and ImageMagick's import)
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
display=${3:-:71}
. "$(dirname "$0")/workbench_screen.sh"
screen_start "$display"

home=$work/home
data=$home/.local/share/Quorvel
meetings=$home/Meetings
mkdir -p "$data" "$meetings/2026-03-03 09.05 Design review" "$work/project"
chmod 700 "$data"
cat >"$data/settings.json" <<EOT
{"onboarding_complete": true, "connected_provider": "Claude", "connected_providers": ["Claude"],
 "background": {"enabled": false, "transparency": 30, "blur": 8},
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
cat >"$meetings/2026-03-03 09.05 Design review/notes.md" <<'EOT'
# Meeting, 3 Mar 2026, 09:05

- Started: 2026-03-03 09:05
- Length: 12 min
- Transcribed on this computer. **Me** is the microphone; **Them** is the computer's audio.

## My notes

- Ship the meeting page first, then the dock.
- **Decision:** the preview reads the editor's text, so unsaved edits show.

## Transcript

**[00:05] Me:** Let's go through the meeting page before the dock lands.

**[00:11] Them:** Sounds good. Does the preview show edits that aren't saved yet?

**[00:19] Me:** It does, it reads the editor's current text.
EOT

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
echo "--- log:"
cat "$work/q.log"
