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
set -eu
cmd=$1
dir=$2

stop() {
  [ -f "$dir/pids" ] || return 0
  while read -r pid; do
    kill "$pid" 2>/dev/null || true
  done < "$dir/pids"
  if [ -f "$dir/squid-root" ]; then
    rm -rf "$(cat "$dir/squid-root")"
  fi
  rm -f "$dir/pids" "$dir/ports" "$dir/ready" "$dir/squid-root"
}

if [ "$cmd" = stop ]; then
  stop
  exit 0
fi

pki_script=$3
verifier=$4
stop
rm -rf "$dir"
mkdir -p "$dir"
sh "$pki_script" "$dir/../test-pki" > /dev/null
pki=$(cd "$dir/../test-pki" && pwd)
: > "$dir/pids"
: > "$dir/ports"

freeport() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

started() {
  echo "$1" >> "$dir/pids"
}

# python peers write their port themselves
py_peer() {
  name=$1
  shift
  /usr/bin/python3 "$verifier" "$@" < /dev/null > "$dir/$name.log" 2>&1 &
  started $!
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
  port=$(freeport)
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
  started $!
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

tinyport=$(freeport)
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
started $!
echo "tinyproxy=$tinyport" >> "$dir/ports"

stunnel_peer() {
  name=$1
  cert=$2
  port=$(freeport)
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
  started $!
  echo "$name=$port" >> "$dir/ports"
}
stunnel_peer stunnel server
stunnel_peer stunnel-wrongname cnonly

# Ready when every port answers (squid needs a second or two).
for name in echo verify-ess verify-noess; do
  i=0
  while [ ! -f "$dir/$name.port" ]; do
    i=$((i + 1))
    [ $i -le 100 ] || { echo "$name did not start" >&2; exit 1; }
    sleep 0.1
  done
  echo "$name=$(cat "$dir/$name.port")" >> "$dir/ports"
done
# One interpreter polls every port (a start of /usr/bin/python3 per probe would cost more).
/usr/bin/python3 - "$dir/ports" <<'PY' || exit 1
import socket, sys, time
ports = dict(line.strip().split("=") for line in open(sys.argv[1]) if "=" in line)
deadline = time.monotonic() + 10
for name, port in ports.items():
    while True:
        try:
            socket.create_connection(("127.0.0.1", int(port)), 1).close()
            break
        except OSError:
            if time.monotonic() > deadline:
                sys.exit(name + " did not start")
            time.sleep(0.05)
PY
echo ready > "$dir/ready"
