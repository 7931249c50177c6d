# Shared by the workbench's screen runs (sourced): an X display with openbox, a home whose one
# workspace has a project folder, and Quorvel started there with its window in front.
# screen_start DISPLAY: the display, and `work`, a temporary folder removed at the end.
screen_start() {
  work=$(mktemp -d /tmp/quorvel-screen-XXXXXX)
  pids=()
  trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; sleep 0.5; rm -rf "$work"' EXIT
  Xvfb "$1" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=$1 LANG=C.UTF-8 SHELL=/bin/bash GIT_CONFIG_NOSYSTEM=1
  sleep 1
  openbox >/dev/null 2>&1 &
  pids+=($!)
  sleep 1
}

# quorvel_start BUILD HOME PROJECT: the settings and workspace files, then Quorvel; sets `wid`.
quorvel_start() {
  local build=$1 home=$2 project=$3
  mkdir -p "$home/.local/share/Quorvel"
  chmod 700 "$home/.local/share/Quorvel"
  cat >"$home/.local/share/Quorvel/settings.json" <<EOT
{"onboarding_complete": true, "connected_provider": "Claude", "connected_providers": ["Claude"],
 "background": {"enabled": false, "transparency": 30, "blur": 8}}
EOT
  cat >"$home/.local/share/Quorvel/workspace.json" <<EOT
{"info": {"id": 1, "name": "Demo", "collapsed": false, "closed": false, "order": 0, "files": [],
  "file": null, "meetings": false},
 "inactive": [],
 "layout": {"root": {"Pane": {"id": 1, "tabs": [], "active": 0}}, "active_pane": 1, "next_id": 2},
 "agents": {}, "project": "$project", "terminals": {}}
EOT
  quorvel_launch "$build" "$home" "$project"
}

# quorvel_launch BUILD HOME PROJECT: Quorvel on the data folder HOME holds, its window in front;
# sets `wid`.
quorvel_launch() {
  local build=$1 home=$2 project=$3
  (cd "$project" && HOME=$home XDG_DATA_HOME= XDG_CACHE_HOME= XDG_RUNTIME_DIR=$home/run \
    exec "$build/bin/quorvel" >"$work/q.log" 2>&1) &
  local q=$!
  pids+=($q)
  sleep 3
  wid=$(xdotool search --sync --onlyvisible --pid "$q" 2>/dev/null | tail -1)
  xdotool windowactivate --sync "$wid" 2>/dev/null || true
  xdotool windowsize "$wid" 1400 900 windowmove "$wid" 0 0
  sleep 1
  xdotool mousemove 600 20 click 1
}
