#!/usr/bin/env bash
# A plan run in the real application under Xvfb with openbox, against the fake agent of
# tests/fixtures installed first on the search path as codex (in a terminal, answering by what
# the typed message contains). Saves screenshots:
#   OUT-proposed.png   the coordinator's proposal in Tasks, "Approve and start workers"
#   OUT-working.png    three worker tabs beside the coordinator, rows "Working" and one
#                      "Waiting for prerequisites"
#   OUT-blocked.png    the blocked row expanded with its blocker and "Resolve blocker"
#   OUT-results.png    "Worker results" and the badge "Tasks completed"
#   OUT-archived.png   after "Archive all": "No active tasks. Archived chats are in Board → Archive."
# usage: bench/orchestration_plan_demo.sh BUILD_DIR OUT [DISPLAY]   (never run by CI; needs Xvfb,
# openbox, xdotool and ImageMagick's import). The clicks aim at the buttons' places in a
# 1400x900 screen with the window as openbox places it.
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
def result(status, summary):
    return ("Here is my result.\n\n```quorvel-result\n" +
            json.dumps({"status": status, "summary": summary, "changed_files": ["src/plan.cpp"],
                        "checks": ["ctest -R Plan"]}) + "\n```")
plan = json.dumps({"goal": "Ship the parser", "tasks": [
    {"title": "Alpha", "instructions": "Write the parser.", "skill": "fw-build", "depends_on": []},
    {"title": "Beta", "instructions": "Write its tests.", "skill": "fw-build", "depends_on": []},
    {"title": "Gamma", "instructions": "Document it.", "skill": "fw-build", "depends_on": []},
    {"title": "Delta", "instructions": "Wire it in.", "skill": "fw-build", "depends_on": [1]}]})
replies = {
    "Plan the parser": "Here is the plan.\n\n```quorvel-plan\n" + plan + "\n```",
    "task: Alpha": result("completed", "The parser reads every table."),
    "task: Beta": result("blocked", "The test fixture folder is missing."),
    "task: Gamma": result("completed", "The parser is documented."),
    "task: Delta": result("completed", "The parser is wired into proposals."),
    "need attention": "Beta's fixture is in tests/data.\n\n```quorvel-recovery\n" +
                      json.dumps({"messages": [{"task": 2, "message": "Use tests/data."}]}) +
                      "\n```",
    "Orchestrator follow-up": result("completed", "The tests use tests/data now."),
    "Summarize": "All four tasks are done; Beta now uses tests/data.",
}
json.dump({"codex": {"tui": {"replies_containing": replies, "reply_ms": 6000}}},
          open(sys.argv[1], "w"))
PY

home=$work/home
project=$work/project
mkdir -p "$home/.local/share/Quorvel" "$project"
chmod 700 "$home/.local/share/Quorvel"
for skill in fennow-guide fennow-init fw-compass fw-refine fw-lab fw-plan fw-build fw-review fw-pr fw-retro; do
  mkdir -p "$project/.agents/skills/$skill"
  echo "# $skill" >"$project/.agents/skills/$skill/SKILL.md"
done
cat >"$home/.local/share/Quorvel/settings.json" <<EOT
{"onboarding_complete": true, "connected_provider": "Codex", "connected_providers": ["Codex"],
 "background": {"enabled": false, "transparency": 30, "blur": 8}}
EOT
cat >"$home/.local/share/Quorvel/workspace.json" <<EOT
{"info": {"id": 1, "name": "Demo", "collapsed": false, "closed": false, "order": 0, "files": [],
  "file": null, "meetings": false},
 "inactive": [],
 "layout": {"root": {"Pane": {"id": 1, "tabs": [{"id": 2, "kind": "Agent"}], "active": 0}},
   "active_pane": 1, "next_id": 3},
 "agents": {"2": {"name": "Planner", "orchestrator": {"goal": ""}, "cwd": "$project"}},
 "project": "$project", "terminals": {}}
EOT
(cd "$project" && HOME=$home XDG_DATA_HOME= XDG_CACHE_HOME= XDG_RUNTIME_DIR=$home/run \
  PATH="$agents/bin:$PATH" QUORVEL_FAKE_AGENTS=$agents \
  exec "$build/bin/quorvel" >"$work/q.log" 2>&1) &
pids+=($!)
q=$!
sleep 3
wid=$(xdotool search --sync --onlyvisible --pid "$q" 2>/dev/null | tail -1)
xdotool windowactivate --sync "$wid" 2>/dev/null || true
xdotool mousemove --window "$wid" 600 20 click 1
sleep 6
shot() { import -window root "$out-$1.png"; }
click() { xdotool mousemove "$1" "$2" click 1; }

# The composer takes the keyboard.
click 700 748
xdotool type --delay 20 "Plan the parser"
xdotool key Return
sleep 9
shot proposed
click "${APPROVE_X:-1030}" "${APPROVE_Y:-207}"
sleep 5
shot working
sleep 8
shot blocked
sleep 20
shot results
click "${ARCHIVE_X:-1016}" "${ARCHIVE_Y:-207}"
sleep 6
shot archived
echo "--- typed into codex:"
grep '^typed' "$agents/codex.log" | cut -c1-120 || true
