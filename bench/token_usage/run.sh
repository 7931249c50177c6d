#!/usr/bin/env bash
# The token scan side by side with ccusage over the same generated Claude Code transcripts: a cold
# scan, a re-scan with nothing changed and a re-scan after 1 % more lines, with times, peak memory
# and both tools' totals; then our scan of the whole corpus (all three agents). Never run by CI.
#   bench/token_usage/run.sh [BUILD_DIR] [WORK_DIR]
# BUILD_DIR is configured with -DQUORVEL_BENCH=ON and has bench_token_usage and usage_corpus built.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=${2:-/tmp/quorvel-token-bench}
ccusage_version=18.0.11
scan=$build/bench/bench_token_usage
corpus=$build/tests/token_usage/usage_corpus

mkdir -p "$work"
if [ ! -x "$work/ccusage/node_modules/.bin/ccusage" ]; then
  npm install --prefix "$work/ccusage" --no-audit --no-fund "ccusage@$ccusage_version" >/dev/null
fi
ccusage=$work/ccusage/node_modules/.bin/ccusage

if [ ! -f "$work/totals.json" ]; then
  rm -rf "$work/home"
  echo "writing the corpus..." >&2
  "$corpus" write "$work/home" large > "$work/totals.json.part"
  mv "$work/totals.json.part" "$work/totals.json"
fi
# The Claude Code part alone, for both tools. The link is the start folder, not something walked.
mkdir -p "$work/claude-home"
ln -sfn "$work/home/.claude" "$work/claude-home/.claude"
rm -rf "$work/data-claude" "$work/data-all"

ours() { # HOME DATA
  HOME=$1 XDG_DATA_HOME=$2 "$scan"
}
theirs() {
  local out=$work/ccusage.json started ended
  started=$(date +%s%N)
  HOME=$work/claude-home CLAUDE_CONFIG_DIR=$work/home/.claude \
    /usr/bin/time -f '%M' -o "$work/ccusage.rss" "$ccusage" daily --json --offline >"$out"
  ended=$(date +%s%N)
  jq -c --argjson ms "$(((ended - started) / 1000000))" --argjson rss "$(cat "$work/ccusage.rss")" \
    '{ms: $ms, peak_rss_kb: $rss, claude_input: (.totals.inputTokens + .totals.cacheCreationTokens
      + .totals.cacheReadTokens), claude_output: .totals.outputTokens}' "$out"
}
field() { jq -r ".$2" <<<"$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }
check() { # WHAT OURS THEIRS
  if [ "$(field "$2" claude_input)" != "$(field "$3" claude_input)" ] ||
    [ "$(field "$2" claude_output)" != "$(field "$3" claude_output)" ]; then
    echo "MISMATCH in $1: ours $2, ccusage $3" >&2
    return 1
  fi
}

jq -c '{logs, lines, bytes, claude_input, claude_output}' "$work/totals.json"
expected=$(cat "$work/totals.json")

cold=$(ours "$work/claude-home" "$work/data-claude")
peer_cold=$(theirs)
echo "cold:      ours $cold"
echo "           ccusage $peer_cold  (ccusage/ours $(ratio "$(field "$peer_cold" ms)" "$(field "$cold" ms)")x)"
check cold "$cold" "$peer_cold"
check "cold against the generator" "$cold" "$expected"

same=$(ours "$work/claude-home" "$work/data-claude")
echo "unchanged: ours $same"

lines=$(jq '.lines' "$work/totals.json")
# A hundredth of the corpus's lines in new Claude lines.
added=$("$corpus" append "$work/home" $((lines / 100)))
echo "appended:  $(jq -c '{lines, bytes}' <<<"$added")"
rm -f "$work/totals.json"  # the corpus no longer holds what it was written with
more=$(ours "$work/claude-home" "$work/data-claude")
peer_more=$(theirs)
echo "after 1%:  ours $more"
echo "           ccusage $peer_more  (ccusage full run/ours $(ratio "$(field "$peer_more" ms)" "$(field "$more" ms)")x)"
check "after the append" "$more" "$peer_more"

whole=$(ours "$work/home" "$work/data-all")
again=$(ours "$work/home" "$work/data-all")
echo "whole corpus, cold: $whole"
echo "whole corpus, unchanged: $again"
