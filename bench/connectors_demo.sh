#!/usr/bin/env bash
# The Connectors section as a user meets it, in the real application under Xvfb with openbox,
# driven by xdotool, with the fake agents of tests/fixtures first on the search path: codex has
# the Atlassian server signed in, claude has it waiting for a sign-in (one that waits until it is
# cancelled), agy has it configured and grok is not installed; codex also has a server "docs" of
# its own. Saves screenshots OUT-<step>.png.
# usage: bench/connectors_demo.sh BUILD_DIR OUT [DISPLAY]   (never run by CI)
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
display=${3:-:96}
work=$(mktemp -d /tmp/quorvel-connectors-demo-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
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

atlassian=https://mcp.atlassian.com/v1/mcp
mkdir -p "$work/agents/bin"
for agent in codex claude agy; do ln -s "$build/tests/fixtures/fake_agent" "$work/agents/bin/$agent"; done
echo '{}' > "$work/agents/scenario.json"
home=$work/home
data=$home/.local/share/Quorvel
mkdir -p "$data" "$work/project" "$home/.fake-mcp" "$home/.gemini/config"
chmod 700 "$data"
cat >"$home/.fake-mcp/codex.json" <<EOT
{"servers": [{"name": "atlassian", "url": "$atlassian"},
             {"name": "docs", "url": "https://wiki.example.com/mcp"}]}
EOT
cat >"$home/.fake-mcp/claude.json" <<EOT
{"servers": [{"name": "atlassian", "url": "$atlassian", "auth": "needed", "login": "wait"}]}
EOT
cat >"$home/.gemini/config/mcp_config.json" <<EOT
{"mcpServers": {"atlassian": {"serverUrl": "$atlassian"}}}
EOT
cat >"$data/settings.json" <<EOT
{"onboarding_complete": true, "connected_provider": "Codex", "connected_providers": ["Codex"]}
EOT
cat >"$data/workspace.json" <<EOT
{"info": {"id": 1, "name": "Demo", "collapsed": false, "closed": false, "order": 0, "files": [],
  "file": null, "meetings": false},
 "inactive": [],
 "layout": {"root": {"Pane": {"id": 1, "tabs": [], "active": 0}}, "active_pane": 1, "next_id": 2},
 "agents": {}, "project": "$work/project", "terminals": {}}
EOT
(cd "$work/project" && HOME=$home XDG_DATA_HOME= XDG_CACHE_HOME= XDG_RUNTIME_DIR=$home/run \
  PATH="$work/agents/bin:/usr/bin:/bin" QUORVEL_FAKE_AGENTS=$work/agents \
  exec "$build/bin/quorvel" >"$work/q.log" 2>&1) &
pids+=($!)
q=$!
sleep 3
wid=$(xdotool search --sync --onlyvisible --pid "$q" 2>/dev/null | tail -1)
xdotool windowactivate --sync "$wid" 2>/dev/null || true
xdotool windowmove "$wid" 0 0
sleep 0.5
click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; sleep "${3:-0.8}"; }
shot() { import -window root "$out-$1.png"; }
# The navigation's entries, from the top of the column.
entry() { click 100 $((148 + $1 * 44 + ($1 > 3 ? 9 : 0) + ($1 > 7 ? 9 : 0))) "${2:-0.8}"; }

xdotool key ctrl+comma
sleep 1.5
entry 6
shot empty
click 990 236 2.5
shot atlassian
# Claude's "Sign in": its sign-in waits for the browser until it is cancelled.
click 1013 332 1.5
shot signing-in
click 1013 332 2
shot cancelled
# "Remove" once: the card asks.
click 1008 230
shot confirm
click 814 230
# The form: a name that is taken, then "docs", which Codex already has at another address; Return
# in a field adds like "Add".
field() { click "$1" 564 0.3; xdotool key ctrl+a; xdotool type --delay 15 "$2"; }
field 370 atlassian
field 724 https://mcp.atlassian.com/v1/mcp
xdotool key Return
sleep 0.8
shot duplicate
field 370 docs
field 724 https://docs.example.com/mcp
xdotool key Return
sleep 2.5
shot conflict
