#!/usr/bin/env bash
# Start-up and memory of the real application beside xterm's, in one run under Xvfb. The data
# folder holds a closed Claude chat of 1,000 messages and two terminal tabs attached to live
# terminals of the runtime; the chat is the tab in front. Each
# round starts every given quorvel binary and xterm in turn and reports exec to the first mapped
# window, exec to its first painted top, and the memory of everything each leaves running after
# SETTLE ms: quorvel with its children, the runtime daemon and its shells; two xterms with their
# shells. RSS sums count shared pages once per process, PSS shares them out.
# usage: bench/startup.sh BUILD_DIR [QUORVEL...]      (never run by CI)
#   ROUNDS (5), SETTLE (3000), DISPLAY_NUMBER (:97), SHOTS=prefix saves a screenshot per binary
# Needs Xvfb, openbox, xdotool, xterm and ImageMagick's import.
set -euo pipefail
build=$(cd "$1" && pwd)
shift
quorvels=("$@")
[ ${#quorvels[@]} -eq 0 ] && quorvels=("$build/bin/quorvel")
rounds=${ROUNDS:-5}
settle=${SETTLE:-3000}
probe=$build/bench/bench_latency_probe
work=$(mktemp -d /tmp/quorvel-startup-XXXXXX)
display=${DISPLAY_NUMBER:-:97}
home=$work/home
data=$home/.local/share/Quorvel
pids=()

stop_fw() {
  local lock
  for lock in "$home"/run/fw/*.lock "$home"/.local/state/fw/*.lock; do
    [ -f "$lock" ] && kill "$(cat "$lock")" 2>/dev/null || true
  done
}
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  stop_fw
  sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display LANG=C.UTF-8 SHELL=/bin/bash
sleep 1

mkdir -p "$work/agents/bin" "$work/project" "$data"
chmod 700 "$data"
ln -s "$build/tests/fixtures/fake_agent" "$work/agents/bin/claude"
echo '{}' >"$work/agents/scenario.json"
cat >"$data/settings.json" <<EOF
{"onboarding_complete": true, "connected_provider": "Claude", "connected_providers": ["Claude"],
 "background": {"enabled": false, "transparency": 30, "blur": 8}}
EOF
"$build/bench/bench_startup_data" "$data" "$work/project" 1000

# The environment of every quorvel run.
quorvel_env=(env HOME="$home" XDG_DATA_HOME= XDG_CACHE_HOME= XDG_RUNTIME_DIR="$home/run"
  PATH="$work/agents/bin:$PATH" QUORVEL_FAKE_AGENTS="$work/agents")

# A process and all its descendants.
tree() {
  local child
  [ -n "$1" ] || return 0
  echo "$1"
  for child in $(pgrep -P "$1" || true); do tree "$child"; done
}
# "rss R MB pss P MB (N processes)" of the given processes.
memory() {
  local pid rss=0 pss=0 n=0 r p
  for pid in "$@"; do
    r=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
    p=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || true)
    [ -n "$r" ] || continue
    rss=$((rss + r)) pss=$((pss + ${p:-0})) n=$((n + 1))
  done
  awk -v r="$rss" -v p="$pss" -v n="$n" \
    'BEGIN {printf "rss %.1f MB pss %.1f MB (%d processes)", r / 1024, p / 1024, n}'
}
# "name R MB, ..." of the given processes: where the memory sits.
breakdown() {
  local pid out=
  for pid in "$@"; do
    out+=$(awk -v p="$pid" '/^Name:/ {n = $2} /^VmRSS:/ {r = $2} END {printf "%s %.1f MB, ", n, r / 1024}' \
      "/proc/$pid/status" 2>/dev/null || true)
  done
  echo "${out%, }"
}
fw_daemon() {
  local lock
  for lock in "$home"/run/fw/*.lock "$home"/.local/state/fw/*.lock; do
    [ -f "$lock" ] && cat "$lock" && return
  done
}

# Two terminal tabs made the way a user makes them, under a window manager, with the first
# binary; they outlive it in the runtime, and the chat goes back to the front.
openbox >/dev/null 2>&1 &
wm=$!
pids+=($wm)
sleep 1
(cd "$work/project" && exec "${quorvel_env[@]}" "${quorvels[0]}" >"$work/setup.log" 2>&1) &
q=$!
sleep 4
wid=$(xdotool search --sync --onlyvisible --pid "$q" 2>/dev/null | tail -1)
xdotool windowactivate --sync "$wid" 2>/dev/null || true
xdotool mousemove --window "$wid" 700 450 click 1
xdotool key --window "$wid" ctrl+t
sleep 1.5
# A focused terminal keeps Ctrl+T for its program: the second tab is opened from the sidebar.
xdotool mousemove --window "$wid" 130 600 click 1
xdotool key --window "$wid" ctrl+t
sleep 2.5
kill "$q"
sleep 1
terminals=$(jq '.terminals | length' "$data/workspace.json")
jq '.layout.root.Pane.active = 0' "$data/workspace.json" >"$work/w.json"
cp "$work/w.json" "$data/workspace.json"
echo "data folder: $(jq '.layout.root.Pane.tabs | length' "$data/workspace.json") tabs," \
  "$terminals terminals, a chat of 1000 messages"
kill "$wm"
sleep 0.5

for round in $(seq 1 "$rounds"); do
  index=0
  for quorvel in "${quorvels[@]}"; do
    out=$(cd "$work/project" && "${quorvel_env[@]}" "$probe" start "$settle" "$quorvel")
    q=$(echo "$out" | awk '{print $2}')
    mem=$(memory $(tree "$q") $(tree "$(fw_daemon)"))
    echo "round $round quorvel[$index] ${out#pid * } | all: $mem"
    [ "$round" = 1 ] && echo "  rss by process: $(breakdown $(tree "$q") $(tree "$(fw_daemon)"))"
    if [ -n "${SHOTS:-}" ] && [ "$round" = 1 ]; then import -window root "${SHOTS}-$index.png"; fi
    kill "$q" 2>/dev/null || true
    sleep 1
    index=$((index + 1))
  done
  out=$(cd "$work" && "$probe" start 500 xterm -geometry 100x30 -e /bin/bash --norc)
  x1=$(echo "$out" | awk '{print $2}')
  x2=
  xterm -geometry 100x30 -e /bin/bash --norc &
  x2=$!
  sleep "$(awk -v s="$settle" 'BEGIN {print s / 1000}')"
  echo "round $round xterm ${out#pid * } | two xterms: $(memory $(tree "$x1") $(tree "$x2"))"
  [ "$round" = 1 ] && echo "  rss by process: $(breakdown $(tree "$x1") $(tree "$x2"))"
  kill "$x1" "$x2" 2>/dev/null || true
  sleep 1
done
