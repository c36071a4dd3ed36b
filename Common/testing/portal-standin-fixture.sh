#!/bin/sh
# Starts or stops the portal stand-in for a test program (a CTest fixture):
#   portal-standin-fixture.sh start DIR STANDIN PKI-SCRIPT   |   portal-standin-fixture.sh stop DIR
# The stand-in's ports go to DIR/ports; its output to DIR/standin.log.
# Runs at once share the stand-in or get their own, as fixture-share.sh tells.
set -eu
cmd=$1
dir=$2
. "$(dirname "$0")/../../SDK/Rux/ConferenceServer/testing/fixture-share.sh"
stop() {
  if [ -f "$dir/pid" ]; then
    kill "$(cat "$dir/pid")" 2>/dev/null || true
    rm -f "$dir/pid"
  fi
  rm -f "$dir/ports"
}
if [ "$cmd" = stop ]; then
  if fixture_leave; then
    stop
  fi
  exit 0
fi
standin=$3
pki_script=$4
if [ -f "$dir/ports" ] && [ -f "$dir/pid" ] && kill -0 "$(cat "$dir/pid")" 2> /dev/null; then
  fixture_join
  exit 0
fi
stop
mkdir -p "$dir"
sh "$pki_script" "$dir/../test-pki" > /dev/null
/usr/bin/python3 "$standin" "$dir/ports" "$(cd "$dir/../test-pki" && pwd)" < /dev/null \
  > "$dir/standin.log" 2>&1 &
echo $! > "$dir/pid"
i=0
while [ ! -f "$dir/ports" ]; do
  i=$((i + 1))
  [ $i -le 100 ] || { echo "the portal stand-in did not start" >&2; cat "$dir/standin.log" >&2; exit 1; }
  sleep 0.1
done
fixture_join
