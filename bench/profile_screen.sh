#!/usr/bin/env bash
# The profile as a user meets it, in the real application under Xvfb with openbox: a first run
# with an empty data folder, a name typed, a 3000 × 2000 JPEG chosen by typing its path into the
# file dialog, dragged and zoomed in the crop view, "Use photo", saved; then the footer with the
# photo, the name, the project and its branch. Screenshots go to OUT-*.png.
# usage: bench/profile_screen.sh BUILD_DIR OUT [DISPLAY_NUMBER]   (never run by CI; needs Xvfb,
# openbox, xdotool, git and ImageMagick's convert and import)
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
display=:${3:-92}
# The display with openbox, `work` and `pids`, as the workbench's screen runs have them.
source "$(dirname "${BASH_SOURCE[0]}")/workbench_screen.sh"
screen_start "$display"

convert -size 3000x2000 gradient:'#2a4d8f'-'#e8a33d' -fill '#f4e9d8' \
  -draw 'circle 1500,1000 1500,620' -fill '#1b2a44' -draw 'circle 1380,930 1380,890' \
  -draw 'circle 1620,930 1620,890' -stroke '#1b2a44' -strokewidth 24 -fill none \
  -draw 'arc 1330,1000 1670,1200 20,160' -quality 90 "$work/portrait.jpg"

home=$work/home
mkdir -p "$home" "$work/project"
git -C "$work/project" init -q -b feature/avatars
git -C "$work/project" -c user.name=demo -c user.email=demo@example.com commit -q --allow-empty -m start
run() {
  (cd "$work/project" && HOME=$home XDG_DATA_HOME= XDG_CACHE_HOME= XDG_RUNTIME_DIR=$home/run \
    exec "$build/bin/quorvel" >>"$work/q.log" 2>&1) &
  q=$!
  pids+=($q)
  sleep 4
  wid=$(xdotool search --sync --onlyvisible --pid "$q" 2>/dev/null | tail -1)
  xdotool windowactivate --sync "$wid" 2>/dev/null || true
  xdotool windowsize "$wid" 1400 "${1:-900}" windowmove "$wid" 0 0
  sleep 1
}
shot() { sleep "${2:-1}"; import -window root "$out-$1.png"; }
# A click at screen coordinates, read off the screenshots.
click() { xdotool mousemove "$1" "$2" click 1; }

run
shot first-run 1
xdotool type --delay 30 "Ada Lovelace"
shot named 0.5
click 545 491
shot dialog 2
# Qt's own file dialog takes a typed path in its file name field.
xdotool key ctrl+a
xdotool type --delay 10 "$work/portrait.jpg"
xdotool key Return
shot crop 4
# Zoom in twice, then drag the photo 60 points to the left and 30 up.
click 590 707
click 590 707
xdotool mousemove 700 560 mousedown 1
for step in 1 2 3 4 5 6; do xdotool mousemove_relative -- -10 -5; sleep 0.05; done
xdotool mouseup 1
shot cropped 1
click 952 707
shot applied 3
echo "crop files while the crop is held: $(ls /tmp | grep -c '^quorvel-avatar-' || true)"
click 489 659
shot saved 3
echo "--- stored:"
data=$home/.local/share/Quorvel
cat "$data/profile.json"; echo
identify "$data/avatar.png"
echo "crop files left in /tmp: $(ls /tmp | grep -c '^quorvel-avatar-' || true)"


# The second start: the guide done, a workspace on the project, whose branch has changes.
kill "$q"; sleep 1
jq '.onboarding_complete = true' "$data/settings.json" >"$work/s.json" && mv "$work/s.json" "$data/settings.json"
printf 'one\ntwo\nthree\n' >"$work/project/notes.txt"
git -C "$work/project" add notes.txt
git -C "$work/project" -c user.name=demo -c user.email=demo@example.com commit -q -m notes
printf 'one\n2\nthree\nfour\nfive\n' >"$work/project/notes.txt"
cat >"$data/workspace.json" <<EOT
{"info": {"id": 1, "name": "Avatars", "collapsed": false, "closed": false, "order": 0, "files": [],
  "file": null, "meetings": false},
 "inactive": [],
 "layout": {"root": {"Pane": {"id": 1, "tabs": [], "active": 0}}, "active_pane": 1, "next_id": 2},
 "agents": {}, "project": "$work/project", "terminals": {}}
EOT
# A window that fits the screen with its title bar, so that the footer shows whole.
run 860
shot footer 2
# The Git button's tooltip: "Open Git Diff" with the coloured counts.
xdotool mousemove 400 863
shot git-tooltip 1.5
