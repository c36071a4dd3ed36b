#!/bin/sh
# The web-proxy tests' peers, started once for the whole test program (a CTest fixture) and
# stopped by its clean-up:
#   webproxy-peers.sh start DIR PKI-SCRIPT VERIFYING-PROXY   |   webproxy-peers.sh stop DIR
# All listen on 127.0.0.1 on free ports, written to DIR/ports as NAME=PORT lines: echo; squid
# without authentication (squid-none), with Basic (squid-basic), with NTLM through the fake helper
# that accepts any response (squid-ntlm), offering Basic first and NTLM second (squid-both);
# tinyproxy with BasicAuth; stunnel with a test-PKI certificate naming 127.0.0.1 in front of
# squid-basic (stunnel) and one with a certificate that does not name it (stunnel-wrongname); the
# verifying NTLM proxy with extended session security (verify-ess) and without (verify-noess).
# Basic users: "user" and "DOM\user" with password "pa:ss" (squid), "user" with "secret"
# (tinyproxy).
# Every peer's output goes to files: CTest waits for nothing it left running.
#
# Ports come from 20000-23999: below the kernel's ephemeral range (from 32768), where a port
# probed free and released could go to any other socket's bind(0) or outgoing connection before
# the peer binds it; apart from the desktop bridge tests' 10000-19999 and the C++ tests'
# 24000-32767 (RuxTestFreePort.h). Ready means each peer's own process listens on its port: a
# stranger answering there (another test's stand-in) fails the start, naming the peer.
#   webproxy-peers.sh ready DIR   checks that alone for DIR/ports and DIR/peers (NAME PID lines).
# Runs at once share the peers or get their own, as fixture-share.sh tells.
set -eu
cmd=$1
dir=$2
if [ "$cmd" = start ] || [ "$cmd" = stop ]; then
  # A start picks free ports and its peers bind them a moment later, so the starts of the test
  # programs' fixtures (all at once at a run's beginning) would pick the same ones: one start at
  # a time on the machine, until its peers listen.
  [ "$cmd" = start ] && fixture_machine_lock=/tmp/rux-webproxy-peers-start.lock
  . "$(dirname "$0")/fixture-share.sh"
fi

# Waits until every peer in DIR/ports listens on 127.0.0.1:PORT from its own pid (DIR/peers);
# fails at once when another process listens there or the peer has ended.
ready() {
  /usr/bin/python3 - "$dir/ports" "$dir/peers" "${RUX_WEBPROXY_PEERS_WAIT:-60}" <<'PY'
import os, sys, time
ports = dict(line.strip().split("=", 1) for line in open(sys.argv[1]) if "=" in line)
pids = dict(line.split() for line in open(sys.argv[2]) if line.strip())
deadline = time.monotonic() + float(sys.argv[3])

def listeners(port):
    # (address, inode) of every TCP socket listening on the port.
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            lines = open(table).read().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            f = line.split()
            address, hexport = f[1].rsplit(":", 1)
            if f[3] == "0A" and int(hexport, 16) == port:
                found.append((address, f[9]))
    return found

def sockets(pid):
    # An ended peer its parent has not reaped yet holds nothing.
    if open("/proc/%s/stat" % pid).read().rsplit(")", 1)[1].split()[0] in "ZX":
        raise OSError("ended")
    inodes = set()
    for fd in os.listdir("/proc/%s/fd" % pid):
        try:
            link = os.readlink("/proc/%s/fd/%s" % (pid, fd))
        except OSError:
            continue
        if link.startswith("socket:["):
            inodes.add(link[8:-1])
    return inodes

loopback = "0100007F"  # 127.0.0.1 as /proc/net/tcp writes it on a little-endian machine
for name, port in ports.items():
    port = int(port)
    pid = pids.get(name)
    if pid is None:
        sys.exit("%s: no process recorded for port %d" % (name, port))
    while True:
        try:
            own = sockets(pid)
        except OSError:
            sys.exit("%s (pid %s) ended before listening on 127.0.0.1:%d" % (name, pid, port))
        held = listeners(port)
        if any(address == loopback and inode in own for address, inode in held):
            break
        if held:
            sys.exit("%s: another process, not its pid %s, listens on port %d" % (name, pid, port))
        if time.monotonic() > deadline:
            sys.exit("%s (pid %s) did not listen on 127.0.0.1:%d" % (name, pid, port))
        time.sleep(0.05)
PY
}

if [ "$cmd" = ready ]; then
  ready
  exit
fi

stop() {
  [ -f "$dir/pids" ] || return 0
  while read -r pid; do
    kill "$pid" 2>/dev/null || true
  done < "$dir/pids"
  if [ -f "$dir/squid-root" ]; then
    rm -rf "$(cat "$dir/squid-root")"
  fi
  rm -f "$dir/pids" "$dir/peers" "$dir/ports" "$dir/ready" "$dir/squid-root"
}

if [ "$cmd" = stop ]; then
  if fixture_leave; then
    stop
  fi
  exit 0
fi

pki_script=$3
verifier=$4
if [ -f "$dir/ready" ] && ready 2> /dev/null; then
  fixture_join
  exit 0
fi
stop
# The folder itself may be a mount point (fixture-share.sh): its contents go.
find "$dir" -mindepth 1 -maxdepth 1 -exec rm -rf {} +
sh "$pki_script" "$dir/../test-pki" > /dev/null
pki=$(cd "$dir/../test-pki" && pwd)
: > "$dir/pids"
: > "$dir/ports"

# Sets port to the next one from the cursor on which TCP and UDP are free on every local address.
# Each run starts at an offset of its own, so that fixtures starting at once rarely meet.
cursor=$(($$ * 37 % 4000))
freeport() {
  port=$(/usr/bin/python3 - "$cursor" <<'PY'
import socket, sys
start = int(sys.argv[1])
for i in range(4000):
    port = 20000 + (start + i) % 4000
    try:
        for family, address in ((socket.AF_INET, "0.0.0.0"), (socket.AF_INET6, "::")):
            for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
                with socket.socket(family, kind) as s:
                    if family == socket.AF_INET6:
                        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
                    s.bind((address, port))
    except OSError:
        continue
    print(port)
    break
else:
    sys.exit("no free port in 20000-23999")
PY
)
  cursor=$((port - 20000 + 1))
}

: > "$dir/peers"
started() {
  echo "$2" >> "$dir/pids"
  echo "$1 $2" >> "$dir/peers"
}

# python peers write their port themselves
py_peer() {
  name=$1
  shift
  /usr/bin/python3 "$verifier" "$@" < /dev/null > "$dir/$name.log" 2>&1 &
  started "$name" $!
}

py_peer echo echo "$dir/echo.port"
py_peer verify-ess proxy "$dir/verify-ess.port" "$dir/verify-ess.events" ess Password
py_peer verify-noess proxy "$dir/verify-noess.port" "$dir/verify-noess.events" noess Password

# squid and its helpers run as "proxy", which may not reach into the build tree (a checkout under
# root's home): their files live in a directory of their own under /tmp, linked from $dir.
squidroot=$(mktemp -d /tmp/rux-squid-XXXXXX)
chmod 755 "$squidroot"
echo "$squidroot" > "$dir/squid-root"

htpasswd -bc "$squidroot/htpasswd" user 'pa:ss' 2> /dev/null
# Basic sends the whole authentication text: the domain and backslash are part of the user name.
htpasswd -b "$squidroot/htpasswd" 'DOM\user' 'pa:ss' 2> /dev/null

squid_peer() {
  name=$1
  auth=$2
  freeport
  d="$squidroot/$name"
  mkdir -p "$d"
  ln -s "$d" "$dir/$name"
  cat > "$d/squid.conf" <<CONF
http_port 127.0.0.1:$port
visible_hostname localhost
pid_filename $d/squid.pid
access_log stdio:$d/access.log
cache_log $d/cache.log
cache_store_log none
coredump_dir $d
cache deny all
cache_mem 8 MB
dns_nameservers 127.0.0.1
shutdown_lifetime 0 seconds
pinger_enable off
netdb_filename none
cache_effective_user proxy
$auth
CONF
  chown -R proxy "$d"
  squid -N -n "rux$(echo "$name" | tr -d -)$$" -f "$d/squid.conf" < /dev/null > "$d/squid.out" 2>&1 &
  started "$name" $!
  echo "$name=$port" >> "$dir/ports"
}

basic="auth_param basic program /usr/lib/squid/basic_ncsa_auth $squidroot/htpasswd
auth_param basic children 2
auth_param basic realm rux
auth_param basic casesensitive on"
ntlm="auth_param ntlm program /usr/lib/squid/ntlm_fake_auth
auth_param ntlm children 2"
require="acl authenticated proxy_auth REQUIRED
http_access allow localhost authenticated
http_access deny all"

chmod 644 "$squidroot/htpasswd"
squid_peer squid-none "http_access allow localhost
http_access deny all"
squid_peer squid-basic "$basic
$require"
squid_peer squid-ntlm "$ntlm
$require"
squid_peer squid-both "$basic
$ntlm
$require"

freeport
tinyport=$port
mkdir -p "$dir/tinyproxy"
cat > "$dir/tinyproxy/tinyproxy.conf" <<CONF
Port $tinyport
Listen 127.0.0.1
Timeout 60
MaxClients 20
Allow 127.0.0.1
BasicAuth user secret
LogLevel Info
CONF
tinyproxy -d -c "$dir/tinyproxy/tinyproxy.conf" < /dev/null > "$dir/tinyproxy/tinyproxy.log" 2>&1 &
started tinyproxy $!
echo "tinyproxy=$tinyport" >> "$dir/ports"

stunnel_peer() {
  name=$1
  cert=$2
  freeport
  d="$dir/$name"
  mkdir -p "$d"
  basicport=$(sed -n 's/^squid-basic=//p' "$dir/ports")
  cat > "$d/stunnel.conf" <<CONF
foreground = yes
pid =
output = $d/stunnel.log
[proxy]
accept = 127.0.0.1:$port
connect = 127.0.0.1:$basicport
cert = $pki/$cert.pem
key = $pki/$cert.key
CONF
  stunnel4 "$d/stunnel.conf" < /dev/null > "$d/stunnel.out" 2>&1 &
  started "$name" $!
  echo "$name=$port" >> "$dir/ports"
}
stunnel_peer stunnel server
stunnel_peer stunnel-wrongname cnonly

# Ready when each peer listens from its own process (squid needs a second or two).
for name in echo verify-ess verify-noess; do
  i=0
  while [ ! -f "$dir/$name.port" ]; do
    i=$((i + 1))
    [ $i -le 600 ] || { echo "$name did not start" >&2; exit 1; }
    sleep 0.1
  done
  echo "$name=$(cat "$dir/$name.port")" >> "$dir/ports"
done
ready || exit 1
echo ready > "$dir/ready"
fixture_join
