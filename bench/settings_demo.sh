#!/usr/bin/env bash
# The settings page as a user meets it, in the real application under Xvfb with openbox, driven
# by xdotool, with the fake agent of tests/fixtures first on the search path as codex (connected)
# and no claude. Saves screenshots OUT-<step>.png.
# usage: bench/settings_demo.sh BUILD_DIR OUT [DISPLAY]   (never run by CI)
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
display=${3:-:93}
work=$(mktemp -d /tmp/quorvel-settings-demo-XXXXXX)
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

mkdir -p "$work/agents/bin"
ln -s "$build/tests/fixtures/fake_agent" "$work/agents/bin/codex"
echo '{}' > "$work/agents/scenario.json"
home=$work/home
data=$home/.local/share/Quorvel
mkdir -p "$data/sounds" "$work/project"
chmod 700 "$data"
cp "$build/../assets/"*.wav "$data/sounds/completed.wav" 2>/dev/null ||
  printf 'RIFF' > "$data/sounds/completed.wav"
cat >"$data/settings.json" <<EOT
{"onboarding_complete": true, "connected_provider": "Codex", "connected_providers": ["Codex"],
 "notifications": {"needs_you": "ping", "completed": {"custom": "$data/sounds/completed.wav"}}}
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
click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; sleep "${3:-0.6}"; }
shot() { import -window root "$out-$1.png"; }
# The navigation's entries, from the top of the column.
entry() { click 100 $((148 + $1 * 44 + ($1 > 3 ? 9 : 0) + ($1 > 7 ? 9 : 0))) "${2:-0.6}"; }

xdotool key ctrl+comma
sleep 1.5
shot navigation
click 460 ${THEME_Y:-256}
shot theme-menu
click 340 ${KANAGAWA_Y:-361} 1
shot kanagawa
entry 3
shot shortcuts
entry 4
click ${CHOOSER_X:-373} ${CHOOSER_Y:-389}
shot chooser
click 1000 80
entry 5
shot connect
entry 2
shot sounds
entry 8 2.6
shot health
