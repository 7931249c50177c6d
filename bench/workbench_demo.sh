#!/usr/bin/env bash
# The inspector as a user meets it, in the real application under Xvfb with openbox, on a project
# that is a Git repository with a modified, an added, a deleted, an untracked and a conflicted file
# in nested folders. Saves screenshots:
#   OUT-files.png       Ctrl+Shift+F: the file tree with its markers
#   OUT-folder.png      a click opened the folder "src": open folder icon, markers below it
#   OUT-changes.png     Ctrl+Shift+G: branch, totals, status letters, the struck-through name
#   OUT-refreshed.png   a file changed from a shell, an xterm activated, Quorvel activated again
# usage: bench/workbench_demo.sh BUILD_DIR OUT [DISPLAY]   (never run by CI; needs Xvfb, openbox,
# xdotool, xterm and ImageMagick's import)
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
display=${3:-:92}
. "$(dirname "$0")/workbench_screen.sh"
screen_start "$display"

home=$work/home
project=$work/my-app
mkdir -p "$project"
g() { HOME=$home git -C "$project" -c user.name=Demo -c user.email=demo@example.invalid "$@"; }
g -c init.defaultBranch=main init -q
mkdir -p "$project/src/app" "$project/src/lib" "$project/docs" "$project/assets"
printf 'int main() {\n  return 0;\n}\n' >"$project/src/app/main.cpp"
printf 'int helper() { return 1; }\n' >"$project/src/lib/helper.cpp"
printf 'old notes\n' >"$project/docs/old.md"
printf 'version = 1\n' >"$project/src/config.ini"
printf '# my-app\n' >"$project/README.md"
g add -A && g commit -qm base
g checkout -qb other
printf 'version = 2\n' >"$project/src/config.ini"
g commit -qam theirs
g checkout -q main
printf 'version = 3\n' >"$project/src/config.ini"
g commit -qam ours
g merge other >/dev/null 2>&1 || true
printf 'int main() {\n  int x = 1;\n  return x;\n}\n' >"$project/src/app/main.cpp"
printf 'int added() { return 2; }\n' >"$project/src/lib/added.cpp"
g add src/lib/added.cpp
rm "$project/docs/old.md"
printf 'a\nb\nc\n' >"$project/assets/notes.txt"

quorvel_start "$build" "$home" "$project"
xdotool key ctrl+shift+f
sleep 2
import -window root "$out-files.png"
# "src", the third row of the tree: rows are 22 px high below the 28 px header.
xdotool mousemove 1200 144 click 1
sleep 2
import -window root "$out-folder.png"
xdotool key ctrl+shift+g
sleep 2
import -window root "$out-changes.png"
printf 'a\nb\nc\nd\ne\n' >"$project/assets/notes.txt"
printf 'fresh\n' >"$project/src/app/fresh.cpp"
xterm -fa Monospace -geometry 60x10+300+300 &
pids+=($!)
sleep 2
xwid=$(xdotool search --sync --onlyvisible --class xterm | tail -1)
xdotool windowactivate --sync "$xwid" 2>/dev/null || true
sleep 1
xdotool windowactivate --sync "$wid" 2>/dev/null || true
sleep 2
import -window root "$out-refreshed.png"
echo "--- log"
tail -5 "$work/q.log"
