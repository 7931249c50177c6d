#!/usr/bin/env bash
# The search dialog as a user meets it, in the real application under Xvfb with openbox: two
# workspaces whose chats hold saved transcripts, the fake agent first on the search path as codex.
# Saves screenshots:
#   OUT-dialog.png    Ctrl+K and "site" typed: a workspace, a tab and the message hits under their
#                     headings, each hit with its chat's label
#   OUT-opened.png    Down, Down, Enter on the first hit: its chat, in the other workspace, scrolled
#                     to the message with the word marked
#   OUT-find.png      Ctrl+F in that chat, the same word: that chat's hits alone
# usage: bench/search_demo.sh BUILD_DIR OUT [DISPLAY]   (never run by CI; needs Xvfb, openbox,
# xdotool and ImageMagick's import)
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
display=${3:-:93}
. "$(dirname "$0")/workbench_screen.sh"
screen_start "$display"

mkdir -p "$work/agents/bin"
ln -s "$build/tests/fixtures/fake_agent" "$work/agents/bin/codex"
echo '{}' >"$work/agents/scenario.json"
home=$work/home
data=$home/.local/share/Quorvel
mkdir -p "$data/transcripts" "$work/web-app" "$work/docs-site"
chmod 700 "$data" "$data/transcripts"
cat >"$data/settings.json" <<EOT
{"onboarding_complete": true, "connected_provider": "Codex", "connected_providers": ["Codex"],
 "background": {"enabled": false, "transparency": 30, "blur": 8}}
EOT

# A transcript of COUNT turns; turn NEEDLE asks about the tokenizer.
transcript() {
  local count=$1 needle=$2 prefix=$3 items="" text
  for ((i = 0; i < count; i++)); do
    text="Step $i: tidy the build scripts and rerun the checks."
    [ "$i" = "$needle" ] && text="Why does the tokenizer drop the last line of a $prefix page without a newline?"
    items+="{\"id\": \"$prefix-u$i\", \"kind\": \"userMessage\", \"text\": \"$text\", \"status\": \"\"},"
    text="Done with step $i. The scripts run in the same order as before, and every check passes."
    [ "$i" = "$needle" ] && text="The tokenizer stops at the last newline it sees, so a final line without one never becomes a token. I changed the loop to flush what is left at the end of input."
    items+="{\"id\": \"$prefix-a$i\", \"kind\": \"agentMessage\", \"text\": \"$text\", \"status\": \"completed\"},"
  done
  echo "{\"Codex\": [${items%,}]}"
}
transcript 12 9 web >"$data/transcripts/2.json"
transcript 3 99 notes >"$data/transcripts/3.json"
transcript 30 2 site >"$data/transcripts/5.json"
chmod 600 "$data/transcripts/"*.json
cat >"$data/workspace.json" <<EOT
{"info": {"id": 1, "name": "Web app", "collapsed": false, "closed": false, "order": 0,
  "files": [], "file": null, "meetings": false},
 "inactive": [{"info": {"id": 4, "name": "Docs site", "collapsed": false, "closed": false,
   "order": 1, "files": [], "file": null, "meetings": false},
   "layout": {"root": {"Pane": {"id": 6, "tabs": [{"id": 5, "kind": "Agent"}], "active": 0}},
     "active_pane": 6, "next_id": 7},
   "project": "$work/docs-site"}],
 "layout": {"root": {"Pane": {"id": 1, "tabs": [{"id": 2, "kind": "Agent"}, {"id": 3, "kind": "Agent"}],
   "active": 1}}, "active_pane": 1, "next_id": 7},
 "agents": {"2": {"name": "Parser fixes", "cwd": "$work/web-app"},
            "3": {"name": "Release notes", "cwd": "$work/web-app"},
            "5": {"name": "Site search", "cwd": "$work/docs-site"}},
 "project": "$work/web-app", "terminals": {}}
EOT
chmod 600 "$data/workspace.json" "$data/settings.json"

export PATH="$work/agents/bin:$PATH" QUORVEL_FAKE_AGENTS=$work/agents
quorvel_launch "$build" "$home" "$work/web-app"
sleep 1

xdotool key ctrl+k
sleep 1
xdotool type --delay 40 "site"
sleep 2
import -window root "$out-dialog.png"
# The workspace and the tab come first; the first message hit is the third row.
xdotool key Down Down Return
sleep 3
import -window root "$out-opened.png"
xdotool key ctrl+f
sleep 1
xdotool type --delay 40 "tokenizer"
sleep 2
import -window root "$out-find.png"
xdotool key Escape
sleep 1
echo "--- log:"
tail -5 "$work/q.log" || true
