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
  wait-count I N MS answer "ok C" once connection I holds N documents, or after MS milliseconds
                    with the count C so far
  wait-conns N MS   likewise for the number of connections
  wait-closed I MS  likewise for "closed I"
While a wait is open, later control lines wait for its answer.

Options: --cert FILE --key FILE [--ca FILE] [--ask-cert]: speak TLS (the listener as server, the
connections made with "connect" as client, checking the endpoint's certificate against the CA).
--listen ADDRESS: the endpoint's listener on that IPv4 address instead of 127.0.0.1 (for endpoints
in another network namespace); the control socket stays on 127.0.0.1. --port PORT: the endpoint's
listener on that port instead of an ephemeral one (a restarted manager found where it was).

Every test starts its own manager, so start-up time counts: only what a run needs is imported (ssl
and the socket module only with --cert, no argparse, no re), and the tests run it with -I -S (no
site packages). A plain run uses the built-in _socket and select.poll: the socket and selectors
modules would pull in enum, functools and collections, a third of the start.
"""
import select
import struct
import sys
import time

import _socket as sockets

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
        self.listen = "127.0.0.1"
        self.port = "0"
        values = {"--cert": "cert", "--key": "key", "--ca": "ca", "--listen": "listen",
                  "--port": "port"}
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


def _word_after(doc, opening):
    """The first word of element name characters right after `opening` and any white space."""
    at = doc.find(opening)
    while at >= 0:
        i = at + len(opening)
        while i < len(doc) and doc[i] in b" \t\n\r\f\v":
            i += 1
        if doc[i:i + 1] == b"<":
            j = i + 1
            while j < len(doc) and (doc[j:j + 1].isalnum() or doc[j] == 0x5F):
                j += 1
            if j > i + 1:
                return doc[i + 1:j]
        at = doc.find(opening, at + 1)
    return None


def _message_id(doc):
    """The digits of the first <MessageId> that holds only digits (white space around them)."""
    at = doc.find(b"<MessageId>")
    while at >= 0:
        end = doc.find(b"</MessageId>", at)
        if end < 0:
            return None
        text = doc[at + len(b"<MessageId>"):end].strip(b" \t\n\r\f\v")
        if text.isdigit():
            return text
        at = doc.find(b"<MessageId>", at + 1)
    return None


def main():
    global ssl, sockets
    args = Options(sys.argv[1:])

    server_ctx = client_ctx = None
    if args.cert:
        import socket as sockets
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

    poller = select.poll()
    watched = {}  # fd -> "listen", "control" or a Conn

    def watch(sock, data):
        watched[sock.fileno()] = data
        poller.register(sock.fileno(), select.POLLIN)

    def unwatch(sock):
        watched.pop(sock.fileno(), None)
        poller.unregister(sock.fileno())

    def accept(server):
        fd, _ = server._accept()
        return sockets.socket(fileno=fd)

    listener = sockets.socket()
    listener.setsockopt(sockets.SOL_SOCKET, sockets.SO_REUSEADDR, 1)
    listener.bind((args.listen, int(args.port)))
    listener.listen(16)
    watch(listener, "listen")
    control = sockets.socket()
    control.bind(("127.0.0.1", 0))
    control.listen(1)
    print("ready %d %d" % (control.getsockname()[1], listener.getsockname()[1]), flush=True)
    ctl = accept(control)
    control.close()
    watch(ctl, "control")
    ctl_buf = b""
    conns = []
    answers = {}
    waiting = []  # the open wait: [condition, answer, deadline]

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
        watch(sock, conn)
        return len(conns) - 1

    def mark_closed(conn):
        if not conn.closed:
            conn.closed = True
            unwatch(conn.sock)
            conn.sock.close()

    def on_doc(conn, doc):
        conn.docs.append(doc)
        kind = _word_after(doc, b"<Notification>")
        mid = _message_id(doc)
        if kind and mid and kind in answers:
            send_doc(conn, answers[kind].replace(b"{MessageId}", mid))

    def on_data(conn):
        if conn.closed:
            return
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

    def count(i):
        return len(conns[i].docs) if i < len(conns) else 0

    def closed(i):
        return 1 if i < len(conns) and conns[i].closed else 0

    def start_wait(condition, answer, milliseconds):
        waiting[:] = [condition, answer, time.monotonic() + milliseconds / 1000.0]

    def command(line):
        """The answer to a control line, or None when a wait now holds it back."""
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
            sock = sockets.socket()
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
            return "ok %d" % count(int(parts[1]))
        if op == "closed":
            return "ok %d" % closed(int(parts[1]))
        if op == "wait-count":
            i, n = int(parts[1]), int(parts[2])
            start_wait(lambda: count(i) >= n, lambda: "ok %d" % count(i), int(parts[3]))
            return None
        if op == "wait-conns":
            n = int(parts[1])
            start_wait(lambda: len(conns) >= n, lambda: "ok %d" % len(conns), int(parts[2]))
            return None
        if op == "wait-closed":
            i = int(parts[1])
            start_wait(lambda: closed(i), lambda: "ok %d" % closed(i), int(parts[2]))
            return None
        return "err"

    def run_control():
        """Answers the control lines received, up to the first that opens a wait."""
        nonlocal ctl_buf
        while not waiting and b"\n" in ctl_buf:
            line, ctl_buf = ctl_buf.split(b"\n", 1)
            answer = command(line.decode())
            if answer is not None:
                ctl.sendall((answer + "\n").encode())

    def end_wait():
        """Answers the open wait once its condition holds or its time is up."""
        if waiting and (waiting[0]() or time.monotonic() >= waiting[2]):
            answer = waiting[1]()
            del waiting[:]
            ctl.sendall((answer + "\n").encode())
            run_control()

    while True:
        end_wait()
        timeout = None
        if waiting:
            timeout = max(0, int((waiting[2] - time.monotonic()) * 1000) + 1)
        # What each descriptor stood for when it became ready: one closed while this batch runs
        # may come back as another's.
        for data in [watched.get(fd) for fd, _ in poller.poll(timeout)]:
            if data is None:
                continue
            if data == "listen":
                sock = accept(listener)
                if server_ctx:
                    try:
                        sock.settimeout(5)
                        sock = server_ctx.wrap_socket(sock, server_side=True)
                    except (OSError, ssl.SSLError) as error:
                        print("handshake failed: %s" % error, flush=True)
                        sock.close()
                        continue
                add_conn(sock)
            elif data == "control":
                received = ctl.recv(65536)
                if not received:
                    return 0
                ctl_buf += received
                run_control()
            else:
                on_data(data)


if __name__ == "__main__":
    sys.exit(main())
