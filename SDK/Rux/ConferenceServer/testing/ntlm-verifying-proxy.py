#!/usr/bin/python3
"""Test peers of the web-proxy tunnel tests.

  ntlm-verifying-proxy.py echo PORTFILE
      A TCP echo server on 127.0.0.1; its port goes to PORTFILE.
  ntlm-verifying-proxy.py proxy PORTFILE EVENTS ess|noess PASSWORD
      An HTTP proxy that answers CONNECT only after an NTLM exchange it checks byte for byte:
      the NEGOTIATE's 32 bytes, then (after its CHALLENGE, with server challenge
      0123456789abcdef and extended session security on, or off with "noess") the AUTHENTICATE's
      type, flags, buffers and UTF-16LE names, and the NtChallengeResponse recomputed from
      PASSWORD and the client challenge carried in the LmChallengeResponse. Only a match gets 200
      and a relay to the destination (127.0.0.1 only); anything else gets 407. One line per
      message it saw goes to EVENTS.

MD4 comes from hashlib with OpenSSL's legacy provider switched on through OPENSSL_CONF (set here
when missing), DES from python3-cryptography. At start the published NTLMv1 vectors are
recomputed; a mismatch ends the program with status 1.
"""

import base64
import hashlib
import os
import socket
import struct
import sys
import tempfile
import threading


def ensure_legacy_md4():
    try:
        hashlib.new("md4", b"")
        return
    except ValueError:
        pass
    if os.environ.get("RUX_NTLM_PROXY_REEXEC"):
        sys.exit("MD4 unavailable even with the legacy provider")
    conf = os.path.join(tempfile.mkdtemp(prefix="ntlmproxy"), "openssl.cnf")
    with open(conf, "w") as f:
        f.write("openssl_conf = init\n[init]\nproviders = prov\n"
                "[prov]\ndefault = def\nlegacy = leg\n"
                "[def]\nactivate = 1\n[leg]\nactivate = 1\n")
    env = dict(os.environ, OPENSSL_CONF=conf, RUX_NTLM_PROXY_REEXEC="1")
    os.execve(sys.executable, [sys.executable] + sys.argv, env)


ensure_legacy_md4()

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES  # noqa: E402
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES  # noqa: E402
from cryptography.hazmat.primitives.ciphers import Cipher, modes  # noqa: E402

SERVER_CHALLENGE = bytes.fromhex("0123456789abcdef")
ESS = 0x00080000


def des_key(seven):
    bits = int.from_bytes(seven, "big")
    out = bytearray()
    for i in range(8):
        b = ((bits >> (56 - 7 * (i + 1))) & 0x7F) << 1
        out.append(b | (bin(b).count("1") % 2 == 0))
    return bytes(out)


def des(key7, data):
    # Single DES as triple DES with three equal keys.
    k = des_key(key7)
    enc = Cipher(TripleDES(k * 3), modes.ECB()).encryptor()
    return enc.update(data) + enc.finalize()


def desl(key16, data):
    k = key16 + b"\0" * 5
    return des(k[0:7], data) + des(k[7:14], data) + des(k[14:21], data)


def ntowf(password):
    return hashlib.new("md4", password.encode("utf-16-le")).digest()


def nt_ess(password, client):
    digest = hashlib.md5(SERVER_CHALLENGE + client).digest()
    return desl(ntowf(password), digest[:8])


def self_check():
    expected = {
        "ntowf": "a4f49c406510bdcab6824ee7c30fd852",
        "ntv1": "67c43011f30298a2ad35ece64f16331c44bdbed927841f94",
        "ess": "7537f803ae367128ca458204bde7caf81e97ed2683267232",
    }
    got = {
        "ntowf": ntowf("Password").hex(),
        "ntv1": desl(ntowf("Password"), SERVER_CHALLENGE).hex(),
        "ess": nt_ess("Password", bytes.fromhex("aaaaaaaaaaaaaaaa")).hex(),
    }
    if got != expected:
        sys.exit("NTLM vectors do not match: %r" % got)


NEGOTIATE = bytes.fromhex("4e544c4d53535000" "01000000" "07820800" "0000000020000000"
                          "0000000020000000")


def challenge_message(ess):
    flags = 0x00008205 | (ESS if ess else 0)
    return (b"NTLMSSP\0" + struct.pack("<I", 2) + struct.pack("<HHI", 0, 0, 48) +
            struct.pack("<I", flags) + SERVER_CHALLENGE + b"\0" * 8 + struct.pack("<HHI", 0, 0, 48))


def check_authenticate(m, password):
    """Answers None when the message is right, else what is wrong."""
    if len(m) < 64 or m[:8] != b"NTLMSSP\0" or struct.unpack_from("<I", m, 8)[0] != 3:
        return "signature or type"
    if struct.unpack_from("<I", m, 60)[0] != 0x00088205:
        return "flags"
    fields = []
    for at in (12, 20, 28, 36, 44, 52):
        length, maximum, offset = struct.unpack_from("<HHI", m, at)
        if length != maximum or offset + length > len(m):
            return "buffer at %d" % at
        fields.append((length, offset))
    (lml, lmo), (ntl, nto), (dl, do), (ul, uo), (wl, wo), (sl, so) = fields
    if (lml, lmo, ntl, nto, do) != (24, 64, 24, 88, 112) or uo != do + dl:
        return "layout"
    if (wl, sl) != (0, 0) or wo != uo + ul or so != wo or len(m) != wo:
        return "end"
    for length, offset in ((dl, do), (ul, uo)):
        text = m[offset:offset + length]
        if length % 2 or any(text[1::2]):
            return "names"
    lm = m[64:88]
    if lm[8:] != b"\0" * 16:
        return "lm"
    if m[88:112] != nt_ess(password, lm[:8]):
        return "nt response"
    return None


def read_header(conn, buffered):
    while b"\r\n\r\n" not in buffered:
        data = conn.recv(4096)
        if not data:
            return None, b""
        buffered += data
    head, rest = buffered.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def reply_407(conn, authenticate):
    body = b"<html>Proxy Authentication Required</html>" * 8
    conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n" +
                 b"Proxy-Authenticate: " + authenticate.encode() + b"\r\n" +
                 b"Content-Length: " + str(len(body)).encode() + b"\r\n" +
                 b"Connection: keep-alive\r\n\r\n" + body)


def relay(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    for s in (a, b):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class Proxy:
    def __init__(self, events, ess, password):
        self.events = events
        self.ess = ess
        self.password = password
        self.lock = threading.Lock()

    def event(self, text):
        with self.lock, open(self.events, "a") as f:
            f.write(text + "\n")

    def serve(self, conn):
        buffered = b""
        try:
            while True:
                head, buffered = read_header(conn, buffered)
                if head is None:
                    return
                lines = head.split("\r\n")
                parts = lines[0].split(" ")
                if len(parts) != 3 or parts[0] != "CONNECT" or not parts[1].startswith("127.0.0.1:"):
                    self.event("BAD REQUEST")
                    conn.sendall(b"HTTP/1.0 400 Bad Request\r\n\r\n")
                    return
                auth = [ln.split(":", 1)[1].strip() for ln in lines[1:]
                        if ln.lower().startswith("proxy-authorization:")]
                if not auth:
                    self.event("CONNECT")
                    reply_407(conn, "NTLM")
                    continue
                word, _, value = auth[0].partition(" ")
                message = base64.b64decode(value) if word == "NTLM" else b""
                if message == NEGOTIATE:
                    self.event("NEGOTIATE")
                    reply_407(conn, "NTLM " + base64.b64encode(challenge_message(self.ess)).decode())
                    continue
                if message[8:12] == struct.pack("<I", 3):
                    wrong = check_authenticate(message, self.password)
                    self.event("AUTHENTICATE " + (wrong or "ok"))
                    if wrong is None:
                        break
                    reply_407(conn, "NTLM")
                    continue
                self.event("UNEXPECTED " + word)
                reply_407(conn, "NTLM")
            upstream = socket.create_connection(("127.0.0.1", int(parts[1].split(":")[1])))
            conn.sendall(b"HTTP/1.0 200 Connection established\r\n\r\n")
            if buffered:
                upstream.sendall(buffered)
            threading.Thread(target=relay, args=(upstream, conn), daemon=True).start()
            relay(conn, upstream)
        except (OSError, ValueError):
            pass
        finally:
            conn.close()


def listen(portfile):
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    tmp = portfile + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.getsockname()[1]))
    os.rename(tmp, portfile)
    return server


def echo(conn):
    try:
        while True:
            data = conn.recv(65536)
            if not data:
                break
            conn.sendall(data)
    except OSError:
        pass
    conn.close()


def main():
    self_check()
    mode = sys.argv[1]
    server = listen(sys.argv[2])
    if mode == "echo":
        handler = echo
    else:
        handler = Proxy(sys.argv[3], sys.argv[4] == "ess", sys.argv[5]).serve
    while True:
        conn, _ = server.accept()
        threading.Thread(target=handler, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
