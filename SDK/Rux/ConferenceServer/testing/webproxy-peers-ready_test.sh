#!/bin/sh
# The web-proxy peers' readiness check (webproxy-peers.sh ready) against real listeners: a peer
# whose own process listens is ready; a port on which another process listens (a stranger that took
# it first) and a peer that has ended fail at once, naming the peer.
#   webproxy-peers-ready_test.sh WEBPROXY-PEERS-SCRIPT WORK-DIR
# Each run works in a folder of its own beside WORK-DIR (another ctest run may be checking too),
# removed after a passing run.
set -u
script=$1
mkdir -p "$(dirname "$2")"
dir=$(mktemp -d "$2.XXXXXX")
failures=0

# A TCP listener on 127.0.0.1 in a process of its own; its pid in $listener, its port in $port.
listen() {
  rm -f "$dir/port"
  /usr/bin/python3 -c '
import socket, sys, os, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(4)
open(sys.argv[1] + ".tmp", "w").write(str(s.getsockname()[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
time.sleep(600)' "$dir/port" &
  listener=$!
  i=0
  while [ ! -f "$dir/port" ] && [ $i -lt 600 ]; do
    i=$((i + 1))
    sleep 0.1
  done
  port=$(cat "$dir/port")
}

# check NAME PID PORT EXPECTED-STATUS EXPECTED-MESSAGE
check() {
  echo "$1=$3" > "$dir/ports"
  echo "$1 $2" > "$dir/peers"
  RUX_WEBPROXY_PEERS_WAIT=60 sh "$script" ready "$dir" 2> "$dir/err"
  status=$?
  message=$(cat "$dir/err")
  if [ "$status" -ne "$4" ] || [ "$message" != "$5" ]; then
    echo "FAILED: $1 pid $2 port $3: status $status, message \"$message\"; expected $4, \"$5\""
    failures=$((failures + 1))
  else
    echo "ok: $1 pid $2 port $3: status $status \"$message\""
  fi
}

listen
sleep 600 &
bystander=$!
sh -c 'exit 0' &
gone=$!
wait "$gone"

check squid-none "$listener" "$port" 0 ""
check squid-none "$bystander" "$port" 1 \
  "squid-none: another process, not its pid $bystander, listens on port $port"
check stunnel "$gone" "$port" 1 "stunnel (pid $gone) ended before listening on 127.0.0.1:$port"

kill "$listener" "$bystander"
wait 2> /dev/null
[ "$failures" -eq 0 ] && rm -rf "$dir"
[ "$failures" -eq 0 ]
