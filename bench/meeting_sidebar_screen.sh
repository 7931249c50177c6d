#!/usr/bin/env bash
# The sidebar's meetings section as a user meets it, in the real application under Xvfb with
# openbox: meeting notes on, a meetings folder with two saved meetings; the section, then the
# newer meeting expanded with "Notes & transcript", then its row menu open, then its rename typed
# and committed with Enter, then the meetings board from the heading with a card's menu open.
# Screenshots go to OUT-*.png.
# usage: bench/meeting_sidebar_screen.sh BUILD_DIR OUT [DISPLAY_NUMBER]   (never run by CI; needs
# Xvfb, openbox, xdotool and ImageMagick's import)
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
display=:${3:-73}
# The display with openbox, `work` and `pids`, as the workbench's screen runs have them.
source "$(dirname "${BASH_SOURCE[0]}")/workbench_screen.sh"
screen_start "$display"

home=$work/home
meetings=$home/Meetings
data=$home/.local/share/Quorvel
mkdir -p "$work/project" "$data"
chmod 700 "$data"
note() {
  mkdir -p "$meetings/$1"
  printf '# %s\n\n- Started: %s\n- Length: %s min\n\n## My notes\n\n%s\n' "$1" "$2" "$3" "$4" \
    >"$meetings/$1/notes.md"
}
note "Design review" "2025-03-03 14:30" 42 "Agreed on the sidebar layout."
note "Weekly planning" "2025-03-05 09:05" 25 "Ship the meeting views this week."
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
quorvel_launch "$build" "$home" "$work/project"

shot() { sleep "${2:-1}"; import -window root "$out-$1.png"; }
# Screen coordinates, read off the screenshots: the first recent meeting's row and its "more"
# button.
row_x=90 row_y=${ROW_Y:-112} more_x=${MORE_X:-234}

shot section 1.5
xdotool mousemove "$row_x" "$row_y" click 1
shot expanded 1.5
xdotool mousemove "$more_x" "$row_y" click 1
shot menu 1
# The menu's key for "Rename…", then a new name over the selected old one.
xdotool key r
sleep 0.5
xdotool key ctrl+a
xdotool type --delay 30 "Weekly sync"
shot rename 0.5
xdotool key Return
shot renamed 1
# The heading opens the meetings board; the first card's "more" button opens its menu.
xdotool mousemove 46 79 click 1
shot board 1.5
xdotool mousemove "${CARD_MORE_X:-1227}" "${CARD_MORE_Y:-217}" click 1
shot board-menu 1
echo "--- meetings folder:"
ls "$meetings"
echo "--- settings:"
jq '{meetings, expanded_meetings, closed_meetings}' "$data/settings.json"
