#!/usr/bin/env bash
# Dictation of quorvel-meeting next to Debian's pocketsphinx_continuous in the same run: wall time
# and word error rate over about 75 s of flite speech from a file, the CPU of idle live dictation,
# and the end of a spoken sentence to its final line, through a private PulseAudio server.
# usage: bench/dictation.sh BUILD_DIR      (never run by CI)
set -euo pipefail
build=$(cd "$1" && pwd)
helper=$build/bin/quorvel-meeting
work=$(mktemp -d /tmp/quorvel-dictation-XXXXXX)
chmod 700 "$work"
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

sentences=(
  "the meeting starts at nine and we will review the budget"
  "please send the report to the finance team before friday"
  "we need three more engineers for the new project"
  "the customer asked for a demo of the mobile application"
  "our sales grew by ten percent in the last quarter"
  "let us schedule a call with the marketing department"
  "the server was down for two hours on monday morning"
  "i will write the summary and share it with everyone"
  "can you check the numbers in the spreadsheet again"
  "the deadline for the proposal is the end of the month"
  "we should hire a designer to improve the website"
  "thank you all for joining the meeting today"
  "the next meeting will be on tuesday at three"
  "please bring your ideas for the product launch"
  "the contract with the supplier ends in june"
  "we have to reduce the cost of the office"
  "the training session was very useful for the team"
  "i agree with the plan and we can start next week"
  "the printer on the second floor is broken again"
  "we will send the invoice to the client tomorrow"
  "the team finished the first version of the app"
  "let us meet again after lunch to decide"
)
voices=(slt kal16 rms awb)
sox -n -r 16000 -c 1 -b 16 "$work/gap.wav" trim 0 0.6
parts=()
: >"$work/reference.txt"
for i in "${!sentences[@]}"; do
  voice=${voices[$((i % ${#voices[@]}))]}
  flite -voice "$voice" -t "${sentences[$i]}" -o "$work/raw$i.wav"
  sox "$work/raw$i.wav" -r 16000 -c 1 -b 16 "$work/s$i.wav"
  parts+=("$work/s$i.wav" "$work/gap.wav")
  echo "${sentences[$i]}" >>"$work/reference.txt"
done
sox "${parts[@]}" "$work/speech.wav"
length=$(soxi -D "$work/speech.wav")

wer() {
  python3 - "$work/reference.txt" "$1" <<'PY'
import sys
ref = open(sys.argv[1]).read().split()
hyp = open(sys.argv[2]).read().split()
d = list(range(len(hyp) + 1))
for i, r in enumerate(ref, 1):
    prev, d[0] = d[0], i
    for j, h in enumerate(hyp, 1):
        prev, d[j] = d[j], min(d[j] + 1, d[j - 1] + 1, prev + (r != h))
print(f"{100.0 * d[len(hyp)] / len(ref):.1f}")
PY
}
seconds() { date +%s.%N; }

t0=$(seconds)
"$helper" --dictate --file "me=$work/speech.wav" >"$work/ours.jsonl" </dev/null
t1=$(seconds)
jq -r 'select(.final == true) | .text' "$work/ours.jsonl" >"$work/ours.txt"
t2=$(seconds)
pocketsphinx_continuous -infile "$work/speech.wav" 2>/dev/null >"$work/tool.txt"
t3=$(seconds)
ours=$(echo "$t1 - $t0" | bc -l)
tool=$(echo "$t3 - $t2" | bc -l)
printf 'speech: %.1f s of flite (%s)\n' "$length" "${voices[*]}"
printf 'file dictation: quorvel-meeting %.2f s, pocketsphinx_continuous %.2f s, ratio %.2f\n' \
  "$ours" "$tool" "$(echo "$ours / $tool" | bc -l)"
printf 'word error rate: quorvel-meeting %s %%, pocketsphinx_continuous %s %%\n' \
  "$(wer "$work/ours.txt")" "$(wer "$work/tool.txt")"

# Live: a private server whose "micfeed" sink's monitor is the default source.
source "$(dirname "${BASH_SOURCE[0]}")/private_pulse.sh"
start_private_pulse "$work"
server=$pulse_pid

ticks=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
mkfifo "$work/in"
exec 3<>"$work/in"
# The helper must not hold the writing end itself, or closing it never ends the input.
"$helper" --dictate <"$work/in" >"$work/live.jsonl" 3>&- &
live=$!
sleep 3
before=$(cpu $live)
sleep 20
after=$(cpu $live)
printf 'idle live dictation: %.2f %% of one core over 20 s\n' \
  "$(echo "($after - $before) * 100 / $ticks / 20" | bc -l)"

# End of each spoken sentence (paplay's start plus the sentence's length) to its final line.
delays=()
for i in 0 1 2 3 4 5; do
  finals=$(grep -c '"final":true' "$work/live.jsonl" || true)
  start=$(seconds)
  paplay -d micfeed "$work/s$i.wav"
  spoken=$(echo "$start + $(soxi -D "$work/s$i.wav")" | bc -l)
  while [ "$(grep -c '"final":true' "$work/live.jsonl" || true)" -le "$finals" ]; do sleep 0.01; done
  delays+=("$(echo "$(seconds) - $spoken" | bc -l)")
  sleep 1
done
printf 'end of sentence to final line: %s s\n' "$(printf '%.2f ' "${delays[@]}")"
exec 3>&-
wait $live
tail -1 "$work/live.jsonl"
