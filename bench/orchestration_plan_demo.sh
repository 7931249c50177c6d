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
#   OUT-gone.png       after "Archive orchestrator": the coordinator is archived with its workers
# usage: bench/orchestration_plan_demo.sh BUILD_DIR OUT [DISPLAY]   (never run by CI; needs Xvfb,
# openbox, xdotool and ImageMagick's import). The clicks aim at the buttons' places in a
# 1400x900 screen with the window as openbox places it.
source "$(dirname "${BASH_SOURCE[0]}")/orchestration_screen.sh" "$@"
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

for skill in fennow-guide fennow-init fw-compass fw-refine fw-lab fw-plan fw-build fw-review fw-pr fw-retro; do
  mkdir -p "$project/.agents/skills/$skill"
  echo "# $skill" >"$project/.agents/skills/$skill/SKILL.md"
done
cat >"$home/.local/share/Quorvel/workspace.json" <<EOT
{"info": {"id": 1, "name": "Demo", "collapsed": false, "closed": false, "order": 0, "files": [],
  "file": null, "meetings": false},
 "inactive": [],
 "layout": {"root": {"Pane": {"id": 1, "tabs": [{"id": 2, "kind": "Agent"}], "active": 0}},
   "active_pane": 1, "next_id": 3},
 "agents": {"2": {"name": "Planner", "orchestrator": {"goal": ""}, "cwd": "$project"}},
 "project": "$project", "terminals": {}}
EOT
launch
sleep 6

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
click "${ARCHIVE_ORCHESTRATOR_X:-1047}" "${ARCHIVE_ORCHESTRATOR_Y:-207}"
sleep 3
shot gone
echo "--- typed into codex:"
grep '^typed' "$agents/codex.log" | cut -c1-120 || true
