#!/usr/bin/env bash
# Key press to painted echo in a terminal tab of the real application, and in xterm in the same
# run, read back from an Xvfb server; then exec to the first mapped window and resident memory.
# usage: bench/latency.sh BUILD_DIR [SAMPLES]      (never run by CI)
# Needs Xvfb, openbox, xdotool and xterm. SHOTS=prefix also saves screenshots of each window;
# ONLY=start skips the typing part.
set -euo pipefail
build=$(cd "$1" && pwd)
samples=${2:-200}
probe=$build/bench/bench_latency_probe
work=$(mktemp -d /tmp/quorvel-latency-XXXXXX)
display=:$((90 + RANDOM % 9))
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

# A data folder with one terminal tab in a project, the wallpaper on or off.
home_with() {
  local home=$work/home-$1 wallpaper=$2
  mkdir -p "$home/.local/share/Quorvel" "$work/project"
  chmod 700 "$home/.local/share/Quorvel"
  cat >"$home/.local/share/Quorvel/settings.json" <<EOF
{"onboarding_complete": true, "background": {"enabled": $wallpaper, "transparency": 30, "blur": 8}}
EOF
  cat >"$home/.local/share/Quorvel/workspace.json" <<EOF
{"info": {"id": 1, "name": "Bench", "collapsed": false, "closed": false, "order": 0, "files": [],
  "file": null, "meetings": false},
 "inactive": [],
 "layout": {"root": {"Pane": {"id": 1, "tabs": [], "active": 0}}, "active_pane": 1,
   "next_id": 2},
 "agents": {}, "project": "$work/project", "terminals": {}}
EOF
  echo "$home"
}

window_of() {
  xdotool search --sync --onlyvisible --pid "$1" 2>/dev/null | tail -1
}

measure_quorvel() {
  local name=$1 wallpaper=$2 home
  home=$(home_with "$name" "$wallpaper")
  (cd "$work/project" && HOME=$home XDG_DATA_HOME= XDG_CACHE_HOME= XDG_RUNTIME_DIR=$home/run \
    exec "$build/bin/quorvel" >"$work/$name.log" 2>&1) &
  local q=$!
  pids+=($q)
  sleep 3
  local wid
  wid=$(window_of "$q")
  xdotool windowactivate --sync "$wid" 2>/dev/null || true
  xdotool mousemove --window "$wid" 700 450 click 1
  xdotool key --window "$wid" ctrl+t
  sleep 2.5
  [ -n "${SHOTS:-}" ] && import -window root "${SHOTS}-$name.png"
  printf '%-22s ' "quorvel ($name)"
  "$probe" keys "$wid" "$samples"
  kill "$q" 2>/dev/null || true
  stop_fw "$home"
}

# The runtime daemon of a finished run, found by the lock file in its own data folder.
stop_fw() {
  local lock
  for lock in "$1"/run/fw/*.lock "$1"/.local/state/fw/*.lock; do
    [ -f "$lock" ] && kill "$(cat "$lock")" 2>/dev/null || true
  done
}

openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

if [ "${ONLY:-}" != start ]; then
echo "== key press to painted echo ($samples samples)"
xterm -geometry 100x30 -fa 'JetBrains Mono' -fs 11 -e /bin/bash --norc &
x=$!
pids+=($x)
sleep 2
xwid=$(window_of "$x")
xdotool windowactivate --sync "$xwid" 2>/dev/null || true
sleep 0.5
printf '%-22s ' "xterm"
"$probe" keys "$xwid" "$samples"
kill "$x"

measure_quorvel wallpaper-off false
measure_quorvel wallpaper-on true
fi

echo "== exec to first mapped window"
kill "${pids[1]}" 2>/dev/null || true # no window manager: the client's own map is the first one
sleep 0.5
empty=$work/home-empty
mkdir -p "$empty"
for i in 1 2 3; do
  out=$(cd "$work" && HOME=$empty XDG_DATA_HOME= XDG_CACHE_HOME= XDG_RUNTIME_DIR=$empty/run \
    "$probe" start 2000 "$build/bin/quorvel")
  echo "empty data folder: $out"
  kill "$(echo "$out" | awk '{print $2}')" 2>/dev/null || true
  sleep 1
  rm -rf "$empty" && mkdir -p "$empty"
done

home=$(home_with two-tabs false)
out=$(cd "$work/project" && HOME=$home XDG_DATA_HOME= XDG_CACHE_HOME= XDG_RUNTIME_DIR=$home/run \
  "$probe" start 2000 "$build/bin/quorvel")
q=$(echo "$out" | awk '{print $2}')
pids+=("$q")
echo "no tab: $out"
wid=$(window_of "$q")
xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool mousemove --window "$wid" 700 450 click 1
xdotool key --window "$wid" ctrl+t
sleep 1
# A focused terminal keeps Ctrl+T for its program: the second tab is opened from the sidebar.
xdotool mousemove --window "$wid" 130 600 click 1
xdotool key --window "$wid" ctrl+t
sleep 2
echo "two terminal tabs: rss $(awk '/VmRSS/ {printf "%.1f MB", $2 / 1024}' /proc/"$q"/status)"
[ -n "${SHOTS:-}" ] && import -window root "${SHOTS}-two-tabs.png"
kill "$q" 2>/dev/null || true
stop_fw "$home"
