#!/usr/bin/env python3
"""A TLS 1.2 server on 127.0.0.1 for byte-boundary tests, run on memory buffers so that it decides
what goes into each TCP write.

    tls-last-flight-server.py CERT KEY

It prints "PORT <n>" once listening, accepts one connection and runs the handshake. Its last
flight (ChangeCipherSpec, Finished) is not written on its own: the first application record
("first-record\\n") is appended and both go out in one write. After that it sends nothing until the
client has sent a line; that line comes back with "echo:" in front, then it closes.
"""
import socket
import ssl
import sys

FIRST = b"first-record\n"


def main():
    cert, key = sys.argv[1], sys.argv[2]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.maximum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)

    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(30)
    print("PORT", listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    conn.settimeout(30)
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_side=True)

    def receive():
        data = conn.recv(65536)
        if not data:
            raise EOFError("client closed during the handshake")
        incoming.write(data)

    while True:
        try:
            tls.do_handshake()
            break
        except ssl.SSLWantReadError:
            pending = outgoing.read()
            if pending:
                conn.sendall(pending)
            receive()
    last_flight = outgoing.read()
    tls.write(FIRST)
    together = last_flight + outgoing.read()
    conn.sendall(together)
    print("SENT", len(last_flight), len(together) - len(last_flight), tls.version(), flush=True)

    line = b""
    while not line.endswith(b"\n"):
        try:
            line += tls.read(65536)
        except ssl.SSLWantReadError:
            receive()
    tls.write(b"echo:" + line)
    conn.sendall(outgoing.read())
    print("DONE", flush=True)
    conn.close()


if __name__ == "__main__":
    main()
