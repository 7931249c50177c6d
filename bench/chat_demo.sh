#!/usr/bin/env bash
# The chat as a user meets it, in the real application under Xvfb with openbox, against the fake
# agent of tests/fixtures installed first on the search path as codex. Saves screenshots:
#   OUT-answer.png     a message typed and sent; the answer, with its code span after a line
#                      break and no suggestion block, and the suggestion in the composer
#   OUT-taken.png      Tab took the suggestion into the composer
#   OUT-spelling.png   "teh wrold" typed into the composer, underlined after the pause
#   OUT-stream-N.png   five exchanges with an agent that streams 20 records 0.1 s apart and does
#                      not redraw on resize; the window sizes it saw are printed
# usage: bench/chat_demo.sh BUILD_DIR OUT      (never run by CI; needs Xvfb, openbox, xdotool and
# ImageMagick's import)
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
work=$(mktemp -d /tmp/quorvel-demo-XXXXXX)
display=:$((80 + RANDOM % 9))
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for lock in "$work"/home-*/run/fw/*.lock "$work"/home-*/.local/state/fw/*.lock; do
    [ -f "$lock" ] && kill "$(cat "$lock")" 2>/dev/null || true
  done
  sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display LANG=C.UTF-8 SHELL=/bin/bash
sleep 1
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

# The fake agent as codex, and what it answers.
agents=$work/agents
mkdir -p "$agents/bin"
ln -s "$build/tests/fixtures/fake_agent" "$agents/bin/codex"
python3 - "$agents/scenario.json" <<'EOF'
import json, sys
answer = ("Run this:\\\n`npm test`\n\n```quorvel-next\n"
          '{"prompt": "Run the tests and fix what fails"}\n```')
json.dump({"codex": {"tui": {"replies": {"How do I check it?": answer}}}}, open(sys.argv[1], "w"))
EOF

home_for() {
  local home=$work/home-$1
  mkdir -p "$home/.local/share/Quorvel" "$work/project"
  chmod 700 "$home/.local/share/Quorvel"
  cat >"$home/.local/share/Quorvel/settings.json" <<EOF
{"onboarding_complete": true, "connected_provider": "Codex", "connected_providers": ["Codex"],
 "background": {"enabled": false, "transparency": 30, "blur": 8}}
EOF
  cat >"$home/.local/share/Quorvel/workspace.json" <<EOF
{"info": {"id": 1, "name": "Demo", "collapsed": false, "closed": false, "order": 0, "files": [],
  "file": null, "meetings": false},
 "inactive": [],
 "layout": {"root": {"Pane": {"id": 1, "tabs": [], "active": 0}}, "active_pane": 1,
   "next_id": 2},
 "agents": {}, "project": "$work/project", "terminals": {}}
EOF
  echo "$home"
}

# Starts the application from `program`, opens a new agent tab and prints its window.
start() {
  local name=$1 program=$2 home
  home=$(home_for "$name")
  (cd "$work/project" && HOME=$home XDG_DATA_HOME= XDG_CACHE_HOME= XDG_RUNTIME_DIR=$home/run \
    PATH="$agents/bin:$PATH" QUORVEL_FAKE_AGENTS=$agents \
    exec "$program" >"$work/$name.log" 2>&1) &
  pids+=($!)
  local q=$! wid
  sleep 3
  wid=$(xdotool search --sync --onlyvisible --pid "$q" 2>/dev/null | tail -1)
  xdotool windowactivate --sync "$wid" 2>/dev/null || true
  # A click on the top bar gives the window the keyboard; keys go through XTest from here on.
  xdotool mousemove --window "$wid" 600 20 click 1
  xdotool key ctrl+n
  sleep 6
  echo "$wid"
}

shot() { import -window root "$out-$1.png"; }

# In its runtime terminal: the answer, the suggestion and a misspelling.
wid=$(start terminal "$build/bin/quorvel")
xdotool type --delay 20 "How do I check it?"
xdotool key Return
sleep 5
shot answer
xdotool key Tab
sleep 0.5
shot taken
xdotool key ctrl+a BackSpace
xdotool type --delay 20 "teh wrold"
sleep 1.5
shot spelling

# Five streamed exchanges with an interface that keeps what it drew when its window is resized:
# each must be answered, and the agent's terminal never sized below the view's grid.
agents=$work/agents-stream
mkdir -p "$agents/bin"
ln -s "$build/tests/fixtures/fake_agent" "$agents/bin/codex"
echo '{"codex": {"tui": {"stream": 20, "stream_ms": 100, "resize": "ignore"}}}' \
  >"$agents/scenario.json"
start stream "$build/bin/quorvel" >/dev/null
for i in 1 2 3 4 5; do
  xdotool type --delay 20 "question $i"
  xdotool key Return
  sleep 5
  shot "stream-$i"
done
echo "window sizes the streaming agent saw:"
grep '^size' "$agents/codex.log"
