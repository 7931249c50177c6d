#!/usr/bin/env bash
# A live meeting of quorvel-meeting on Xvfb (display :94) with openbox and a private PulseAudio
# server: the `screenshot` command to its line next to ImageMagick's import of the same display,
# and the CPU of a silent meeting.   usage: bench/meeting.sh BUILD_DIR   (never run by CI)
set -euo pipefail
build=$(cd "$1" && pwd)
helper=$build/bin/quorvel-meeting
work=$(mktemp -d /tmp/quorvel-meeting-XXXXXX)
chmod 700 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

export DISPLAY=:94
Xvfb "$DISPLAY" -screen 0 1440x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
sleep 1
openbox >/dev/null 2>&1 &
pids+=($!)
source "$(dirname "${BASH_SOURCE[0]}")/private_pulse.sh"
start_private_pulse "$work"
pids+=($pulse_pid)

mkfifo "$work/in"
exec 3<>"$work/in"
"$helper" --screenshots "$work/shots" --screen main <"$work/in" >"$work/out.jsonl" 3>&- &
helper_pid=$!
pids+=($helper_pid)
sleep 3
seconds() { date +%s.%N; }
count() { grep -c '"screenshot"' "$work/out.jsonl" || true; }
ours=()
for _ in $(seq 10); do
  before=$(count)
  start=$(seconds)
  echo screenshot >&3
  while [ "$(count)" -le "$before" ]; do sleep 0.002; done
  ours+=("$(echo "($(seconds) - $start) * 1000" | bc -l)")
  sleep 1.1  # a new second, a new name
done
theirs=()
for i in $(seq 10); do
  start=$(seconds)
  import -window root -resize 1600x "$work/import$i.jpg"
  theirs+=("$(echo "($(seconds) - $start) * 1000" | bc -l)")
done
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
o=$(median "${ours[@]}")
t=$(median "${theirs[@]}")
printf 'screenshot command to its line: median %.0f ms (%s)\n' "$o" "$(printf '%.0f ' "${ours[@]}")"
printf 'import -window root -resize 1600x: median %.0f ms; ratio %.2f\n' "$t" "$(echo "$o / $t" | bc -l)"

ticks=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
before=$(cpu $helper_pid)
sleep 20
after=$(cpu $helper_pid)
printf 'silent live meeting: %.2f %% of one core over 20 s\n' \
  "$(echo "($after - $before) * 100 / $ticks / 20" | bc -l)"
exec 3>&-
wait $helper_pid
tail -1 "$work/out.jsonl"
