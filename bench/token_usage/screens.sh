#!/usr/bin/env bash
# The Usage section as a user meets it, in the real application under Xvfb with openbox, driven by
# xdotool: a home holding a generated corpus of session logs over six months, and the plan-limit
# fakes of tests/fixtures/limits first on the search path (codex and claude signed in and read
# under the sandbox, agy failing, no grok). Saves screenshots OUT-<step>.png and prints the
# generator's totals, which the page must show.
# usage: bench/token_usage/screens.sh BUILD_DIR OUT [DISPLAY]   (never run by CI)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "$1" && pwd)
out=$2
display=${3:-:95}
work=$(mktemp -d /tmp/quorvel-usage-demo-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display LANG=C.UTF-8 SHELL=/bin/bash TZ=UTC
sleep 1
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

home=$work/home
data=$home/.local/share/Quorvel
mkdir -p "$data" "$work/project" "$work/bin" "$work/limits" "$home/run"
chmod 700 "$data"
"$build/tests/token_usage/usage_corpus" write "$home" small 11 >"$work/totals.json"
echo "generator: $(jq -c '.months' "$work/totals.json")"

for fake in codex claude agy; do
  ln -s "$root/tests/fixtures/limits/$fake" "$work/bin/$fake"
done
now=$(date +%s)
payload=$(printf '{"exp":%d}' $((now + 86400)) | base64 -w0 | tr '+/' '-_' | tr -d '=')
cat >"$home/.codex/auth.json" <<EOT
{"tokens": {"access_token": "e30.$payload.sig"}, "last_refresh": "$(date -u -d @$((now - 3600)) +%Y-%m-%dT%H:%M:%S.000Z)"}
EOT
cat >"$work/limits/codex.answers" <<EOT
{"id":2,"result":{"account":{"type":"chatgpt","planType":"team_plus"}}}
{"id":3,"result":{"rateLimitsByLimitId":{"codex":{"limitId":"codex","primary":{"usedPercent":38,"windowDurationMins":300,"resetsAt":$((now + 7200))},"secondary":{"usedPercent":61,"windowDurationMins":10080,"resetsAt":$((now + 3 * 86400))}}}}}
EOT
cat >"$home/.claude/.credentials.json" <<EOT
{"claudeAiOauth": {"accessToken": "a", "refreshToken": "r", "expiresAt": $(((now + 86400) * 1000)), "subscriptionType": "max"}}
EOT
cat >"$work/limits/claude.answer" <<'EOT'
{"type":"result","is_error":false,"result":"Current session\n█████████▌ 95% used\nResets 11pm (UTC)"}
EOT
echo '{"status":"ERROR","response":"not signed in"}' >"$work/limits/agy.answer"

cat >"$data/settings.json" <<EOT
{"onboarding_complete": true}
EOT
cat >"$data/workspace.json" <<EOT
{"info": {"id": 1, "name": "Demo", "collapsed": false, "closed": false, "order": 0, "files": [],
  "file": null, "meetings": false},
 "inactive": [],
 "layout": {"root": {"Pane": {"id": 1, "tabs": [], "active": 0}}, "active_pane": 1, "next_id": 2},
 "agents": {}, "project": "$work/project", "terminals": {}}
EOT
(cd "$work/project" && HOME=$home XDG_DATA_HOME= XDG_CACHE_HOME= XDG_RUNTIME_DIR=$home/run \
  PATH="$work/bin:/usr/bin:/bin" QUORVEL_FAKE_LIMITS=$work/limits \
  exec "$build/bin/quorvel" >"$work/q.log" 2>&1) &
pids+=($!)
q=$!
sleep 3
wid=$(xdotool search --sync --onlyvisible --pid "$q" 2>/dev/null | tail -1)
xdotool windowactivate --sync "$wid" 2>/dev/null || true
xdotool windowmove "$wid" 0 0
xdotool windowsize "$wid" 1400 880
sleep 0.5
click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; sleep "${3:-0.6}"; }
hover() { xdotool mousemove --window "$wid" "$1" "$2"; sleep 0.3; xdotool mousemove --window "$wid" "$(($1 + 1))" "$2"; sleep "${3:-1.5}"; }
shot() { import -window root "$out-$1.png"; }
scroll() { xdotool click --repeat "$1" --delay 40 "${2:-5}"; sleep 0.8; }
# The navigation's entries, from the top of the column (Usage is the eighth).
entry() { click 100 $((148 + $1 * 44 + ($1 > 3 ? 9 : 0) + ($1 > 7 ? 9 : 0))) "${2:-0.6}"; }

xdotool key ctrl+comma
sleep 1.5
entry 7 4
shot limits
hover ${BAR_X:-1000} ${BAR_Y:-440}
shot limit-hover
xdotool mousemove --window "$wid" 700 500
scroll ${TOKENS_SCROLL:-6}
shot tokens
hover ${SEGMENT_X:-995} ${SEGMENT_Y:-505}
shot segment-hover
xdotool mousemove --window "$wid" 700 500
scroll ${SAVED_SCROLL:-8}
shot saved
hover ${TILE_X:-650} ${TILE_Y:-470}
shot tile-hover
echo "current month total: $(jq -r --arg m "$(date +%Y-%m)" '.months[$m].all // 0' "$work/totals.json")"
