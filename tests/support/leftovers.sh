#!/bin/sh
# Fails when a process of this build's test run is still there after the last test: every
# test's children carry QUORVEL_TEST_RUN=<build folder> in their environment. Those found are
# listed, then ended by their ids, so that one bad run does not weigh on the next.
mark="QUORVEL_TEST_RUN=$1"
left() {
  grep -lzxF "$mark" /proc/[0-9]*/environ 2>/dev/null | sed 's|/proc/\([0-9]*\)/environ|\1|' |
    grep -vx "$$"
}
# Daemons stopped by a test's tear-down and clients whose view went may take a moment.
tries=0
while [ -n "$(left)" ] && [ $tries -lt 50 ]; do
  sleep 0.1
  tries=$((tries + 1))
done
pids=$(left)
[ -z "$pids" ] && exit 0
echo "processes left behind by the tests:"
for pid in $pids; do
  printf '  %s: %s\n' "$pid" "$({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null)"
done
for pid in $pids; do
  kill -KILL "$pid" 2>/dev/null
done
exit 1
