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
source "$(dirname "${BASH_SOURCE[0]}")/orchestration_screen.sh" "$@"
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

cat >"$home/.local/share/Quorvel/workspace.json" <<EOT
{"info": {"id": 1, "name": "Demo", "collapsed": false, "closed": false, "order": 0, "files": [],
  "file": null, "meetings": false},
 "inactive": [],
 "layout": {"root": {"Pane": {"id": 1, "tabs": [], "active": 0}}, "active_pane": 1, "next_id": 2},
 "agents": {}, "project": "$project", "terminals": {}}
EOT
launch
xdotool key ctrl+n
sleep 6

say() {
  xdotool type --delay 20 "$1"
  xdotool key Return
  sleep 4
}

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
