#!/usr/bin/env bash
# Agent messages that carry orchestration blocks, in the real application under Xvfb with
# openbox, against the fake agent of tests/fixtures installed first on the search path as codex.
# Saves screenshots:
#   OUT-result.png   a worker's sentence in place of its result block, and a bare JSON result
#                    shown as its summary
#   OUT-plan.png     a plan block as its notice, a control block as its notice after its words
#   OUT-table.png    a task table rendered as a table
# usage: bench/orchestration_display_demo.sh BUILD_DIR OUT [DISPLAY]   (never run by CI; needs
# Xvfb, openbox, xdotool and ImageMagick's import)
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
display=${3:-:91}
work=$(mktemp -d /tmp/quorvel-demo-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for lock in "$work"/home/run/fw/*.lock "$work"/home/.local/state/fw/*.lock; do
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

agents=$work/agents
mkdir -p "$agents/bin"
ln -s "$build/tests/fixtures/fake_agent" "$agents/bin/codex"
python3 - "$agents/scenario.json" <<'PY'
import json, sys
result = json.dumps({"status": "completed", "summary": "Parser added.",
                     "changed_files": ["src/plan.cpp"], "checks": ["ctest -R Plan"]})
bare = json.dumps({"status": "blocked", "summary": "The fixture folder is missing, so the "
                   "tests cannot run.", "changed_files": [], "checks": []})
plan = json.dumps({"goal": "Ship the parser", "tasks": [
    {"title": "Write the parser", "instructions": "Add it with tests.", "skill": "fw-build",
     "depends_on": []},
    {"title": "Review it", "instructions": "Read the diff.", "skill": "fw-review",
     "depends_on": [1]}]})
control = json.dumps({"action": "stop", "task": 2})
table = ("Goal: Ship the parser\n\n"
         "| # | Task | Skill | Depends on | Instructions |\n|---|---|---|---|---|\n"
         "| 1 | Write the parser | fw-build | Independent | Add it with tests. |\n"
         "| 2 | Review it | fw-review | 1 | Read the diff. |")
replies = {
    "Report your result": "I added the parser and its tests.\n\n```quorvel-result\n" + result +
                          "\n```",
    "Report the blocker": bare,
    "Propose a plan": "```quorvel-plan\n" + plan + "\n```",
    "Stop the reviewer": "Stopping the review until the parser lands.\n```quorvel-control\n" +
                         control + "\n```",
    "Propose a table": table,
}
json.dump({"codex": {"tui": {"replies": replies, "reply_ms": 200}}}, open(sys.argv[1], "w"))
PY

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
  PATH="$agents/bin:$PATH" QUORVEL_FAKE_AGENTS=$agents \
  exec "$build/bin/quorvel" >"$work/q.log" 2>&1) &
pids+=($!)
q=$!
sleep 3
wid=$(xdotool search --sync --onlyvisible --pid "$q" 2>/dev/null | tail -1)
xdotool windowactivate --sync "$wid" 2>/dev/null || true
xdotool mousemove --window "$wid" 600 20 click 1
xdotool key ctrl+n
sleep 6

say() {
  xdotool type --delay 20 "$1"
  xdotool key Return
  sleep 4
}
shot() { import -window root "$out-$1.png"; }

say "Report your result"
say "Report the blocker"
shot result
say "Propose a plan"
say "Stop the reviewer"
shot plan
say "Propose a table"
shot table
echo "--- typed into codex:"
grep '^typed' "$agents/codex.log" || true
