#!/usr/bin/python3
"""Scripted manager server for the EMCP client tests.

Speaks the packet-stream framing by hand ("RX", 0, more-flag, 32-bit big-endian length, payload)
and answers only from documents the test typed: nothing here builds EMCP. It listens for the
endpoint on 127.0.0.1 (an ephemeral port) and can connect to the endpoint's listener itself.

The test drives it over a control socket, one line per command, one line per answer:
  answer KIND HEX   answer every Notification whose element is KIND with the document HEX, in
                    which "{MessageId}" becomes the notification's MessageId
  hold KIND         stop answering KIND
  send I HEX        send the document HEX on connection I
  connect PORT [SRC] connect to 127.0.0.1:PORT (from the source address SRC); answers the index
  close I           close connection I
  conns             the number of connections so far
  recv I [FROM]     the documents received on connection I (from index FROM on), hex, space
                    separated
  count I           the number of documents received on connection I
  closed I          1 when the other side closed connection I

Options: --cert FILE --key FILE [--ca FILE] [--ask-cert]: speak TLS (the listener as server, the
connections made with "connect" as client, checking the endpoint's certificate against the CA).

Every test starts its own manager, so start-up time counts: only what a run needs is imported (ssl
only with --cert, no argparse), and the tests run it with -I -S (no site packages).
"""
import re
import selectors
import socket
import struct
import sys

HEADER = struct.Struct(">2sBBI")


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.inbuf = b""
        self.docs = []
        self.partial = b""
        self.closed = False


class Options:
    def __init__(self, argv):
        self.cert = self.key = self.ca = None
        self.ask_cert = False
        values = {"--cert": "cert", "--key": "key", "--ca": "ca"}
        i = 0
        while i < len(argv):
            if argv[i] == "--ask-cert":
                self.ask_cert = True
            elif argv[i] in values and i + 1 < len(argv):
                setattr(self, values[argv[i]], argv[i + 1])
                i += 1
            else:
                sys.exit("unknown option: %s" % argv[i])
            i += 1


class _NoTls:
    """Stands for the ssl module in a plain run (its errors never occur)."""

    class SSLWantReadError(Exception):
        pass

    class SSLError(Exception):
        pass


ssl = _NoTls


def main():
    global ssl
    args = Options(sys.argv[1:])

    server_ctx = client_ctx = None
    if args.cert:
        import ssl
        server_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server_ctx.load_cert_chain(args.cert, args.key)
        client_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        client_ctx.check_hostname = False
        client_ctx.load_cert_chain(args.cert, args.key)
        if args.ca:
            client_ctx.load_verify_locations(args.ca)
            if args.ask_cert:
                server_ctx.load_verify_locations(args.ca)
                server_ctx.verify_mode = ssl.CERT_REQUIRED
        else:
            client_ctx.verify_mode = ssl.CERT_NONE

    sel = selectors.DefaultSelector()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    sel.register(listener, selectors.EVENT_READ, "listen")
    control = socket.socket()
    control.bind(("127.0.0.1", 0))
    control.listen(1)
    print("ready %d %d" % (control.getsockname()[1], listener.getsockname()[1]), flush=True)
    ctl, _ = control.accept()
    control.close()
    sel.register(ctl, selectors.EVENT_READ, "control")
    ctl_buf = b""
    conns = []
    answers = {}

    def send_doc(conn, doc):
        if conn.closed:
            return False
        try:
            conn.sock.setblocking(True)
            conn.sock.sendall(HEADER.pack(b"RX", 0, 0, len(doc)) + doc)
            conn.sock.setblocking(False)
            return True
        except OSError:
            return False

    def add_conn(sock):
        conn = Conn(sock)
        sock.setblocking(False)
        conns.append(conn)
        sel.register(sock, selectors.EVENT_READ, conn)
        return len(conns) - 1

    def mark_closed(conn):
        if not conn.closed:
            conn.closed = True
            sel.unregister(conn.sock)
            conn.sock.close()

    def on_doc(conn, doc):
        conn.docs.append(doc)
        m = re.search(rb"<Notification>\s*<(\w+)", doc)
        mid = re.search(rb"<MessageId>\s*(\d+)\s*</MessageId>", doc)
        if m and mid and m.group(1) in answers:
            send_doc(conn, answers[m.group(1)].replace(b"{MessageId}", mid.group(1)))

    def on_data(conn):
        try:
            data = conn.sock.recv(65536)
        except ssl.SSLWantReadError:
            return
        except OSError:
            data = b""
        if not data:
            mark_closed(conn)
            return
        conn.inbuf += data
        while len(conn.inbuf) >= HEADER.size:
            magic, _, more, length = HEADER.unpack_from(conn.inbuf)
            if magic != b"RX" or len(conn.inbuf) < HEADER.size + length:
                break
            piece = conn.inbuf[HEADER.size:HEADER.size + length]
            conn.inbuf = conn.inbuf[HEADER.size + length:]
            conn.partial += piece
            if not more:
                doc, conn.partial = conn.partial, b""
                on_doc(conn, doc)

    def command(line):
        parts = line.split()
        if not parts:
            return "err"
        op = parts[0]
        if op == "answer":
            answers[parts[1].encode()] = bytes.fromhex(parts[2])
            return "ok"
        if op == "hold":
            answers.pop(parts[1].encode(), None)
            return "ok"
        if op == "send":
            i = int(parts[1])
            return "ok" if i < len(conns) and send_doc(conns[i], bytes.fromhex(parts[2])) else "err"
        if op == "connect":
            sock = socket.socket()
            try:
                if len(parts) > 2:
                    sock.bind((parts[2], 0))
                sock.settimeout(5)
                sock.connect(("127.0.0.1", int(parts[1])))
                if client_ctx:
                    sock = client_ctx.wrap_socket(sock)
            except (OSError, ssl.SSLError):
                sock.close()
                return "err"
            return "ok %d" % add_conn(sock)
        if op == "close":
            i = int(parts[1])
            if i < len(conns):
                mark_closed(conns[i])
            return "ok"
        if op == "conns":
            return "ok %d" % len(conns)
        if op == "recv":
            i = int(parts[1])
            docs = conns[i].docs if i < len(conns) else []
            docs = docs[int(parts[2]):] if len(parts) > 2 else docs
            return " ".join(["ok", str(len(docs))] + [d.hex() for d in docs])
        if op == "count":
            i = int(parts[1])
            return "ok %d" % (len(conns[i].docs) if i < len(conns) else 0)
        if op == "closed":
            i = int(parts[1])
            return "ok %d" % (1 if i < len(conns) and conns[i].closed else 0)
        return "err"

    while True:
        for key, _ in sel.select():
            if key.data == "listen":
                sock, _ = listener.accept()
                if server_ctx:
                    try:
                        sock.settimeout(5)
                        sock = server_ctx.wrap_socket(sock, server_side=True)
                    except (OSError, ssl.SSLError) as error:
                        print("handshake failed: %s" % error, flush=True)
                        sock.close()
                        continue
                add_conn(sock)
            elif key.data == "control":
                data = ctl.recv(65536)
                if not data:
                    return 0
                ctl_buf += data
                while b"\n" in ctl_buf:
                    line, ctl_buf = ctl_buf.split(b"\n", 1)
                    ctl.sendall((command(line.decode()) + "\n").encode())
            else:
                on_data(key.data)


if __name__ == "__main__":
    sys.exit(main())
