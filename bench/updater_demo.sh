#!/usr/bin/env bash
# The updater as a user meets it, under Xvfb with openbox, driven by xdotool. The build is
# configured for the run with a feed on a local HTTPS server (127.0.0.1:18443) and a test key
# pinned, and set back afterwards. Saves OUT-<step>.png:
#   tree       the build tree's own quorvel: why it cannot update itself, "Download", the note
#   checking   an installed copy (a folder with bin/quorvel and Info.json) opening Updates
#   ready      once 0.1.42 is downloaded, verified and staged: "Restart to update"
#   restarted  after the click: the old window gone, the new copy (its marker written) running
# usage: bench/updater_demo.sh BUILD_DIR OUT [DISPLAY]   (never run by CI)
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
display=${3:-:93}
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/quorvel-update-demo-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -f "$work/new.pid" ] && kill "$(cat "$work/new.pid")" 2>/dev/null || true
  sleep 0.5
  cd /
  rm -rf "$work"
  cmake -S "$src" -B "$build" -DQUORVEL_UPDATE_FEED= -DQUORVEL_UPDATE_KEY= >/dev/null
  cmake --build "$build" --parallel 3 --target quorvel >/dev/null
}
trap cleanup EXIT

# Keys, a test authority and the server.
cd "$work"
openssl genpkey -algorithm ed25519 -out key.pem 2>/dev/null
openssl pkey -in key.pem -pubout -out pub.pem
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key \
  -out ca.pem -days 2 -subj /CN=Test-CA 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key \
  -out server.csr -subj /CN=127.0.0.1 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' > san
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem \
  -days 2 -extfile san 2>/dev/null
export CURL_CA_BUNDLE=$work/ca.pem
cmake -S "$src" -B "$build" -DQUORVEL_UPDATE_FEED=https://127.0.0.1:18443/quorvel/latest.json \
  "-DQUORVEL_UPDATE_KEY=$(cat pub.pem)" >/dev/null
cmake --build "$build" --parallel 3 --target quorvel fw >/dev/null

# The installed copy (0.1.41) and the release (0.1.42), whose bin/quorvel notes its start.
mkdir -p apps/Quorvel/bin release/Quorvel-0.1.42/bin www/quorvel
cp "$build/bin/quorvel" "$build/bin/fw" apps/Quorvel/bin/
echo '{"identifier": "dev.palomir.quorvel", "version": "0.1.41"}' > apps/Quorvel/Info.json
cp "$build/bin/quorvel" release/Quorvel-0.1.42/bin/quorvel.real
cp "$build/bin/fw" release/Quorvel-0.1.42/bin/
cat > release/Quorvel-0.1.42/bin/quorvel <<EOT
#!/bin/sh
echo \$\$ > "$work/new.pid"
exec "\$(dirname "\$0")/quorvel.real" "\$@"
EOT
chmod +x release/Quorvel-0.1.42/bin/quorvel
echo '{"identifier": "dev.palomir.quorvel", "version": "0.1.42"}' > release/Quorvel-0.1.42/Info.json
id=$(printf '%s' "$(cat pub.pem)" | sha256sum | cut -c1-16)
(cd release/Quorvel-0.1.42 && { echo "$id"; find . -type f | sed 's|^\./||' | sort |
  while read -r f; do echo "$(sha256sum "$f" | cut -c1-64)  $f"; done; } > ../MANIFEST &&
  mv ../MANIFEST MANIFEST &&
  openssl pkeyutl -sign -inkey "$work/key.pem" -rawin -in MANIFEST -out MANIFEST.sig)
(cd release && tar -czf ../Quorvel.tar.gz Quorvel-0.1.42)
{ printf 'HTTP/1.0 200 OK\r\n\r\n'; cat Quorvel.tar.gz; } > www/quorvel/Quorvel.tar.gz
digest=$(sha256sum Quorvel.tar.gz | cut -c1-64)
cat > feed.json <<EOT
{"version": "v0.1.42", "published": "2026-01-05",
 "notes": "## What's new\n\n- **Faster** start.\n- Settings show machine health.",
 "downloads": {"x86_64-unknown-linux-gnu": "https://127.0.0.1:18443/quorvel/Quorvel.tar.gz"},
 "sha256": {"x86_64-unknown-linux-gnu": "$digest"}}
EOT
{ printf 'HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n'; cat feed.json; } \
  > www/quorvel/latest.json
(cd www && exec openssl s_server -quiet -HTTP -accept 127.0.0.1:18443 -cert ../server.pem \
  -key ../server.key) &
pids+=($!)

Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display LANG=C.UTF-8 SHELL=/bin/bash
sleep 1
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

prepare_home() {
  local home=$1
  mkdir -p "$home/.local/share/Quorvel" "$work/project"
  chmod 700 "$home/.local/share/Quorvel"
  echo '{"onboarding_complete": true}' > "$home/.local/share/Quorvel/settings.json"
  cat >"$home/.local/share/Quorvel/workspace.json" <<EOT
{"info": {"id": 1, "name": "Demo", "collapsed": false, "closed": false, "order": 0, "files": [],
  "file": null, "meetings": false},
 "inactive": [],
 "layout": {"root": {"Pane": {"id": 1, "tabs": [], "active": 0}}, "active_pane": 1, "next_id": 2},
 "agents": {}, "project": "$work/project", "terminals": {}}
EOT
}
# Starts `program` in `home`, opens Settings and its Updates section.
open_updates() {
  local program=$1 home=$2
  prepare_home "$home"
  (cd "$work/project" && HOME=$home XDG_DATA_HOME= XDG_CACHE_HOME= XDG_RUNTIME_DIR=$home/run \
    exec "$program" >"$home.log" 2>&1) &
  q=$!
  pids+=($q)
  sleep 3
  wid=$(xdotool search --sync --onlyvisible --pid "$q" 2>/dev/null | tail -1)
  xdotool windowactivate --sync "$wid" 2>/dev/null || true
  xdotool windowmove "$wid" 0 0
  sleep 0.5
  xdotool key ctrl+comma
  sleep 1
  xdotool mousemove --window "$wid" 100 562 click 1
}

open_updates "$build/bin/quorvel" "$work/home-tree"
sleep 2
import -window root "$out-tree.png"
kill "$q"; sleep 1

open_updates "$work/apps/Quorvel/bin/quorvel" "$work/home-app"
sleep 0.2
import -window root "$out-checking.png"
for _ in $(seq 1 60); do
  [ -d "$work/home-app/.cache/Quorvel/Updates/Quorvel" ] && break
  sleep 0.5
done
sleep 2
import -window root "$out-ready.png"
# "Restart to update": the first button of the status card.
xdotool mousemove --window "$wid" 360 245 click 1
for _ in $(seq 1 40); do [ -f "$work/new.pid" ] && break; sleep 0.5; done
sleep 4
import -window root "$out-restarted.png"
echo "new copy started: $([ -f "$work/new.pid" ] && echo yes || echo no)"
echo "copy in place: $(cat "$work/apps/Quorvel/Info.json")"
