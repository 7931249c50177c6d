#!/usr/bin/env bash
# Documents as a user meets them, in the real application under Xvfb with openbox, on a
# repository with a changed C++ file, a Markdown file and a changed binary file. Saves screenshots:
#   OUT-split.png      the C++ change side by side
#   OUT-dragged.png    its horizontal scrollbar dragged
#   OUT-inline.png     the same change inline
#   OUT-binary.png     the binary change's sentence
#   OUT-rendered.png   README.md opened: its Markdown rendered
#   OUT-wide.png       the same with the file list closed: the text stays 860 px wide at most
#   OUT-edit.png       after "Edit": the editor on its source
#   OUT-saved.png      README.md edited until "Saved"
#   OUT-conflict.png   the file rewritten from a shell while typing: the notice
#   OUT-kept.png       after "Keep mine"
# usage: bench/documents_demo.sh BUILD_DIR OUT [DISPLAY]   (never run by CI; needs Xvfb, openbox,
# xdotool and ImageMagick's import)
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
display=${3:-:92}
. "$(dirname "$0")/workbench_screen.sh"
screen_start "$display"

home=$work/home
project=$work/demo
mkdir -p "$project/src"
g() { HOME=$home git -C "$project" -c user.name=Demo -c user.email=demo@example.invalid "$@"; }
g -c init.defaultBranch=main init -q
{
  echo '#include <string>'
  echo '/* A long comment that runs past the right edge of the side-by-side view, so that the'
  echo '   horizontal scrollbar has something to move across when it is dragged. */'
  for i in $(seq 1 40); do
    echo "int value_$i = compute($i, \"a fairly long string literal to make the line wide enough\");"
  done
} >"$project/src/main.cpp"
{
  echo '# Demo'
  echo
  echo 'Some *notes* with a [link](https://example.invalid) and `inline code`.'
  echo
  echo '## A list'
  echo
  echo '- one'
  echo '- **two**'
  echo
  echo '> A quote that runs long enough to show that the rendered text wraps at its reading width, well before the right edge of a wide window.'
  echo
  echo '```cpp'
  echo 'int main() { return 0; }'
  echo '```'
} >"$project/README.md"
printf '\0\1\2\3' >"$project/logo.bin"
g add -A && g commit -qm base
sed -i 's/compute(5,/recompute(5,/; s/compute(6,/recompute(6,/; /value_20 /d' "$project/src/main.cpp"
printf '\0\9\9\9' >"$project/logo.bin"

quorvel_start "$build" "$home" "$project"
xdotool key ctrl+shift+g
sleep 2
# Rows of the change list: logo.bin, src/main.cpp (22 px apart).
xdotool mousemove 1200 "${ROW1:-122}" click 1
sleep 2
import -window root "$out-split.png"
xdotool mousemove "${BAR_X:-300}" "${BAR_Y:-880}" mousedown 1 mousemove "$((${BAR_X:-300} + 250))" "${BAR_Y:-880}" sleep 0.3 mousemove "$((${BAR_X:-300} + 400))" 300 mouseup 1
sleep 1
import -window root "$out-dragged.png"
xdotool mousemove "${INLINE_X:-806}" "${HEADER_Y:-114}" click 1
sleep 1
import -window root "$out-inline.png"
xdotool mousemove 1200 "${ROW0:-100}" click 1
sleep 2
import -window root "$out-binary.png"
xdotool key ctrl+shift+f
sleep 2
# Rows of the file list: src, logo.bin, README.md.
xdotool mousemove 1200 "${README_Y:-144}" click 1
sleep 2
import -window root "$out-rendered.png"
# Without the file list the area is wider than the rendered text may be.
xdotool key ctrl+shift+f
sleep 1
import -window root "$out-wide.png"
xdotool key ctrl+shift+f
sleep 1
xdotool mousemove "${EDIT_X:-937}" "${HEADER_Y:-114}" click 1
sleep 1
import -window root "$out-edit.png"
xdotool mousemove 600 400 click 1
xdotool key ctrl+End
xdotool type --delay 30 "More notes."
sleep 2
import -window root "$out-saved.png"
xdotool type --delay 30 " Typing"
printf '# Demo\n\nRewritten from a shell.\n' >"$project/README.md"
touch -d '+5 seconds' "$project/README.md"
xdotool type --delay 30 " on"
sleep 3
import -window root "$out-conflict.png"
xdotool mousemove "${KEEP_X:-1037}" "${KEEP_Y:-149}" click 1
sleep 2
import -window root "$out-kept.png"
echo "--- README.md now:"
cat "$project/README.md"
echo "--- log"
tail -5 "$work/q.log"
