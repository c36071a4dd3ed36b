#!/bin/sh
# Makes the TLS tests' PKI with the openssl command into $1 (the build tree), once: a stamp file
# marks a finished run and a lock keeps parallel test programs from making it twice.
set -eu
dir=$1
mkdir -p "$dir"
exec 9>"$dir/.lock"
flock 9
[ -f "$dir/.done" ] && exit 0
cd "$dir"
rm -f ./*.pem ./*.key ./*.cnf ./*.srl ./index* ./serial*

# One openssl run per certificate: the key is made and the certificate signed in the same
# request (a process start costs more than an EC key). The minimal configuration keeps the
# system's default extensions out: each certificate has exactly the extensions given.
printf '[req]\ndistinguished_name = dn\n[dn]\n' > req.cnf

# newcert NAME "SUBJECT" "EXTENSIONS" [KEY-ALGORITHM] [ISSUER]; self-signed without ISSUER.
newcert() {
  name=$1 subject=$2 ext=$3 newkey="ec -pkeyopt ec_paramgen_curve:P-256"
  [ "${4:-ec}" = rsa ] && newkey=rsa:2048
  set --
  if [ -n "${issuer:-}" ]; then set -- -CA "$issuer.pem" -CAkey "$issuer.key"; fi
  while IFS= read -r line; do
    [ -n "$line" ] && set -- "$@" -addext "$line"
  done <<EXT
$ext
EXT
  # shellcheck disable=SC2086
  openssl req -config req.cnf -x509 -newkey $newkey -nodes -keyout "$name.key" -subj "$subject" \
    -days 3650 "$@" -out "$name.pem" 2>/dev/null
}

# issue NAME ISSUER "SUBJECT" "EXTENSIONS" [KEY-ALGORITHM]
issue() {
  issuer=$2 newcert "$1" "$3" "$4" "${5:-ec}"
}

selfsigned() {
  issuer='' newcert "$1" "$2" "basicConstraints=critical,CA:true
keyUsage=keyCertSign,cRLSign"
}

# Independent certificates are made side by side (background jobs); each job's status is checked.
pids=''
spawn() {
  "$@" &
  pids="$pids $!"
}
join() {
  for pid in $pids; do wait "$pid"; done
  pids=''
}

# Expired: issued through "openssl ca", which takes explicit dates.
expired() {
  : > index.txt
  echo 1000 > serial
  cat > expired-ca.cnf <<CNF
[ca]
default_ca = test
[test]
database = index.txt
serial = serial
new_certs_dir = .
default_md = sha256
policy = any
copy_extensions = none
[any]
commonName = supplied
[ext]
basicConstraints = CA:false
subjectAltName = DNS:mgr.example.test,IP:127.0.0.1
CNF
  openssl req -config req.cnf -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout expired.key -subj "/CN=expired" -out expired.csr 2>/dev/null
  openssl ca -batch -config expired-ca.cnf -cert ca.pem -keyfile ca.key -extensions ext \
    -startdate 20200101000000Z -enddate 20200201000000Z -in expired.csr -out expired.pem \
    2>/dev/null
  rm -f expired.csr ./*.pem.old 1000.pem
}

# A chain of eleven: root, nine intermediates, leaf.
chain() {
  ca='basicConstraints=critical,CA:true
keyUsage=keyCertSign,cRLSign'
  : > chain-intermediates.pem
  for i in 1 2 3 4 5 6 7 8 9; do
    issue "chain$i" "chain$((i - 1))" "/CN=Chain $i" "$ca"
    cat "chain$i.pem" chain-intermediates.pem > chain-tmp.pem
    mv chain-tmp.pem chain-intermediates.pem
  done
  issue chainleaf chain9 "/CN=chain leaf" "$leaf
subjectAltName=IP:127.0.0.1"
}

spawn selfsigned ca "/CN=Rux Test CA"
spawn selfsigned otherca "/CN=Rux Other CA"
spawn selfsigned chain0 "/CN=Chain Root"
join
leaf='basicConstraints=CA:false'
spawn issue server ca "/CN=server" "$leaf
subjectAltName=DNS:mgr.example.test,DNS:*.b.test,IP:127.0.0.1"
spawn issue cnonly ca "/CN=mgr.example.test" "$leaf"
spawn issue ipuri ca "/CN=mgr.example.test" "$leaf
subjectAltName=IP:127.0.0.1,URI:https://mgr.example.test/"
spawn issue mgstar ca "/CN=mgstar" "$leaf
subjectAltName=DNS:mg*.example.test"
spawn issue astar ca "/CN=astar" "$leaf
subjectAltName=DNS:a.*.test"
spawn issue starstar ca "/CN=starstar" "$leaf
subjectAltName=DNS:*.*.test"
spawn issue rsa ca "/CN=rsa" "$leaf
subjectAltName=IP:127.0.0.1" rsa
spawn issue client ca "/CN=client" "$leaf
extendedKeyUsage=clientAuth"
spawn issue unknown otherca "/CN=unknown" "$leaf
subjectAltName=DNS:mgr.example.test,IP:127.0.0.1"
spawn expired
spawn chain
join

# The server's key under a password.
openssl pkey -in server.key -aes256 -passout pass:pki-Secret-7731 -out server-encrypted.key
touch .done
