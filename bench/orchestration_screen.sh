# Shared by the orchestration screen runs (sourced, never run by itself): a temporary HOME and
# project, Xvfb with openbox on DISPLAY (default :91), the fake agent of tests/fixtures first on
# the search path as codex, and the application's settings. Arguments: BUILD_DIR OUT [DISPLAY].
# Sets build, out, work, agents, home, project; `launch` starts quorvel, `shot NAME` saves
# OUT-NAME.png, `click X Y` clicks the screen.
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
home=$work/home
project=$work/project
mkdir -p "$home/.local/share/Quorvel" "$project"
chmod 700 "$home/.local/share/Quorvel"
cat >"$home/.local/share/Quorvel/settings.json" <<EOT
{"onboarding_complete": true, "connected_provider": "Codex", "connected_providers": ["Codex"],
 "background": {"enabled": false, "transparency": 30, "blur": 8}}
EOT

# Starts the application on the prepared HOME and gives its window the keyboard.
launch() {
  (cd "$project" && HOME=$home XDG_DATA_HOME= XDG_CACHE_HOME= XDG_RUNTIME_DIR=$home/run \
    PATH="$agents/bin:$PATH" QUORVEL_FAKE_AGENTS=$agents \
    exec "$build/bin/quorvel" >"$work/q.log" 2>&1) &
  pids+=($!)
  local q=$! wid
  sleep 3
  wid=$(xdotool search --sync --onlyvisible --pid "$q" 2>/dev/null | tail -1)
  xdotool windowactivate --sync "$wid" 2>/dev/null || true
  xdotool mousemove --window "$wid" 600 20 click 1
}
shot() { import -window root "$out-$1.png"; }
click() { xdotool mousemove "$1" "$2" click 1; }
