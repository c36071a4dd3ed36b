#!/usr/bin/env python3
"""A scripted media proxy for the proxy-client tests, written from the proxy's message table.

    nabro-scripted-proxy.py [--tls CERT KEY]

Every message is one frame: "RX", 0, 0 (last piece), 32-bit big-endian length, then the message:
32-bit command, 32-bit parameter, 8 reserved bytes, payload. Framing is done here by hand.

It listens on 127.0.0.1 for proxy clients and for a control connection and prints
"PORT <proxy> CONTROL <control>" once ready. Each message received from a client is printed as
"RECV <connection> <command> <parameter> <payload in hex>" (connections are numbered from 0 in the
order accepted), so a test reads the order of what arrived.

Behaviour (control line "set KEY VALUE", answered "OK"):
  open     ok | refuse | unexpected | okdata (20010 and a 20020 "early" in one write)
           | okbare (20010 without payload)
  opendelay  milliseconds before the answer to 2001
  create   ok | refuse | unexpected | silent
  start    ok | refuse
  replace  ok | refuse
  ping     answer | silent;   pingdelay  milliseconds before 20092 goes out
  source   extra: the source text of relayed datagrams gets " and more" appended
Other control lines: "send <connection> <hex>" writes raw bytes; "drop <connection>" closes it;
"udpport <connection>" answers the proxy-side UDP port carried by that connection ("0" if none).

Sockets: a connection the client closes takes with it its TCP tunnel, its UDP relay (unless a
20042 moved the relay to another connection) and the second port of a pair held back for it. A
connection the proxy drops (the lost connection a client replaces) leaves its UDP relay waiting for
the 20042 of the replacement. A tunnel whose far end closes is closed at once. Whatever is left
is closed when the control connection ends, which ends the proxy.

A 2004 for a particular port binds exactly that port (20041 when it is taken). A 2004 for no
particular port gets the first port of a free pair, and the port after it is held back for the
2004 that asks for it: a client's socket pair asks for the port next to its first socket's, and a
media proxy hands its ports out in such pairs. On a test machine the ports are shared with every
other program, so without the hold any socket there may take the second port first.
"""
import binascii
import socket
import ssl
import struct
import sys
import threading
import time

lock = threading.Lock()
settings = {"open": "ok", "create": "ok", "start": "ok", "replace": "ok", "ping": "answer",
            "pingdelay": "0", "source": "", "opendelay": "0"}
connections = []  # Client objects, in accept order
udp_sockets = {}  # proxy-side port -> Udp
held_ports = {}  # the second port of a pair handed out -> its bound socket, until a 2004 claims it


def frame(command, parameter=0, payload=b""):
    message = struct.pack(">II8x", command, parameter) + payload
    return b"RX\x00\x00" + struct.pack(">I", len(message)) + message


def say(text):
    with lock:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


def udp_bound(port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        sock.bind(("127.0.0.1", port))
    except OSError:
        sock.close()
        raise
    return sock


def ephemeral_ports():
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low, high = (int(word) for word in f.read().split())
    return low, high


def udp_pair_first():
    """The first socket of a free pair, its second held back; None when no pair is free."""
    first = udp_bound(0)  # the kernel's choice, as for any socket of its own
    candidates = [first.getsockname()[1]]
    low, high = ephemeral_ports()
    candidates += list(range(candidates[0] + 1, high + 1)) + list(range(low, candidates[0]))
    for port in candidates:
        if port >= 65535:
            if first is not None:  # the kernel's own choice, with no port after it
                first.close()
                first = None
            continue
        try:
            if first is None:
                first = udp_bound(port)
            second = udp_bound(port + 1)
        except OSError:
            if first is not None:
                first.close()
            first = None
            continue
        with lock:
            held_ports[port + 1] = second
        return first
    return None


def udp_for_request(port):
    """The bound socket for a 2004 asking for port (0: none in particular); OSError when none."""
    with lock:
        held = held_ports.pop(port, None)
    if held is not None:
        return held
    if port != 0:
        return udp_bound(port)
    return udp_pair_first() or udp_bound(0)


def wake_reader(sock):
    """Ends the blocking read of the thread that owns sock; that thread closes it."""
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass  # an unconnected UDP socket answers ENOTCONN, yet its reader wakes


class Udp:
    def __init__(self, client, sock):
        self.sock = sock
        self.port = self.sock.getsockname()[1]
        self.client = client
        self.closing = False
        threading.Thread(target=self.relay, daemon=True).start()

    def close(self):
        self.closing = True
        self.client = None
        wake_reader(self.sock)

    def sendto(self, data, address):
        try:
            self.sock.sendto(data, address)
        except OSError:
            pass

    def relay(self):
        while not self.closing:
            try:
                data, source = self.sock.recvfrom(65536)
            except OSError:
                break
            if self.closing or source is None:
                break
            text = ("%s:%d" % source).encode()
            if settings["source"] == "extra":
                text += b" and more"
            client = self.client
            if client is not None:
                client.send(frame(2007, len(text), text + data))
        self.sock.close()


class Client:
    def __init__(self, sock, index):
        self.sock = sock
        self.index = index
        self.send_lock = threading.Lock()
        self.destination = None
        self.udp = None
        self.held_port = None  # the second port of the pair held back for this connection's pair
        self.dropped = False

    def send(self, data):
        with self.send_lock:
            try:
                self.sock.sendall(data)
            except OSError:
                pass

    def drop(self):
        self.dropped = True
        wake_reader(self.sock)  # run() ends and closes it

    def run(self):
        try:
            self.serve()
        finally:
            self.end()

    def serve(self):
        buffer = b""
        while True:
            try:
                data = self.sock.recv(65536)
            except (OSError, ssl.SSLError):
                data = b""
            if not data:
                break
            buffer += data
            while len(buffer) >= 8:
                if buffer[:4] != b"RX\x00\x00":
                    say("BADFRAME %d" % self.index)
                    return
                length = struct.unpack(">I", buffer[4:8])[0]
                if len(buffer) < 8 + length:
                    break
                self.handle(buffer[8:8 + length])
                buffer = buffer[8 + length:]

    def end(self):
        """The connection is over: closes its socket, its tunnel and, unless it was dropped, its
        relay and the port held back for its pair."""
        if self.destination is not None:
            wake_reader(self.destination)  # relay_tcp() ends and closes it
        self.sock.close()
        if self.dropped:
            return
        with lock:
            udp = self.udp if self.udp is not None and self.udp.client is self else None
            if udp is not None:
                udp_sockets.pop(udp.port, None)
            held = held_ports.pop(self.held_port, None) if self.held_port is not None else None
        if udp is not None:
            udp.close()
        if held is not None:
            held.close()

    def handle(self, message):
        command, parameter = struct.unpack(">II", message[:8]) if len(message) >= 8 else (0, 0)
        payload = message[16:]
        say("RECV %d %d %d %s" % (self.index, command, parameter,
                                  binascii.hexlify(payload).decode()))
        if command == 2001:
            self.open_tcp(payload.decode())
        elif command == 2002 and self.destination is not None:
            try:
                self.destination.sendall(payload)
            except OSError:
                pass
        elif command == 2004:
            self.create_udp(int(payload.decode() or "0"))
        elif command == 2005:
            self.send(frame(20050 if settings["start"] == "ok" else 20051))
        elif command == 2007 and self.udp is not None:
            host, port = payload[:parameter].decode().rsplit(":", 1)
            self.udp.sendto(payload[parameter:], (host, int(port)))
        elif command == 20042:
            self.replace_udp(parameter)
        elif command == 20091 and settings["ping"] == "answer":
            delay = int(settings["pingdelay"]) / 1000.0
            threading.Timer(delay, self.send, (frame(20092, parameter),)).start()

    def open_tcp(self, text):
        time.sleep(int(settings["opendelay"]) / 1000.0)
        mode = settings["open"]
        if mode == "refuse":
            self.send(frame(20011))
            return
        if mode == "unexpected":
            self.send(frame(20050))
            return
        host, port = text.rsplit(":", 1)
        try:
            self.destination = socket.create_connection((host, int(port)), timeout=5)
            self.destination.settimeout(None)
        except OSError:
            self.send(frame(20011))
            return
        if mode == "okdata":
            self.send(frame(20010, 0, b"0.0.0.0:0") + frame(20020, 0, b"early"))
        elif mode == "okbare":
            self.send(frame(20010))
        else:
            self.send(frame(20010, 0, b"0.0.0.0:0"))
        threading.Thread(target=self.relay_tcp, daemon=True).start()

    def relay_tcp(self):
        while True:
            try:
                data = self.destination.recv(65536)
            except OSError:
                data = b""
            if not data:
                self.send(frame(20032))
                self.destination.close()
                return
            self.send(frame(20020, 0, data))

    def create_udp(self, port):
        mode = settings["create"]
        if mode == "silent":
            return
        if mode == "unexpected":
            self.send(frame(20050))
            return
        if mode == "refuse":
            self.send(frame(20041, 0, str(port).encode()))
            return
        try:
            self.udp = Udp(self, udp_for_request(port))
        except OSError:
            self.send(frame(20041, 0, str(port).encode()))
            return
        with lock:
            udp_sockets[self.udp.port] = self.udp
            if port == 0 and self.udp.port + 1 in held_ports:
                self.held_port = self.udp.port + 1
        self.send(frame(20040, 0, ("127.0.0.1:%d" % self.udp.port).encode()))

    def replace_udp(self, port):
        with lock:
            udp = udp_sockets.get(port)
        if udp is None or settings["replace"] != "ok":
            self.send(frame(20044, port))
            return
        udp.client = self
        self.udp = udp
        self.send(frame(20043, port))


def accept_clients(listener, context):
    while True:
        try:
            sock, _ = listener.accept()
        except OSError:
            listener.close()
            return
        if context is not None:
            try:
                sock = context.wrap_socket(sock, server_side=True)
            except (OSError, ssl.SSLError) as error:
                say("TLSFAIL %s" % error)
                continue
        with lock:
            client = Client(sock, len(connections))
            connections.append(client)
        threading.Thread(target=client.run, daemon=True).start()


def control(sock):
    reader = sock.makefile("r")
    for line in reader:
        words = line.split()
        answer = "OK"
        if words and words[0] == "set":
            with lock:
                settings[words[1]] = words[2] if len(words) > 2 else ""
        elif words and words[0] == "send":
            connections[int(words[1])].send(binascii.unhexlify(words[2]))
        elif words and words[0] == "drop":
            connections[int(words[1])].drop()
        elif words and words[0] == "udpport":
            udp = connections[int(words[1])].udp
            answer = str(udp.port if udp is not None else 0)
        sock.sendall((answer + "\n").encode())


def main():
    context = None
    if len(sys.argv) == 4 and sys.argv[1] == "--tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(sys.argv[2], sys.argv[3])
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    control_listener = socket.socket()
    control_listener.bind(("127.0.0.1", 0))
    control_listener.listen(1)
    threading.Thread(target=accept_clients, args=(listener, context), daemon=True).start()
    say("PORT %d CONTROL %d" % (listener.getsockname()[1], control_listener.getsockname()[1]))
    sock, _ = control_listener.accept()
    control_listener.close()
    control(sock)  # the test closing its control connection ends the proxy
    sock.close()
    wake_reader(listener)
    with lock:
        clients = list(connections)
        relays = list(udp_sockets.values())
        held = list(held_ports.values())
        udp_sockets.clear()
        held_ports.clear()
    for client in clients:
        wake_reader(client.sock)
        if client.destination is not None:
            wake_reader(client.destination)
    for udp in relays:
        udp.close()
    for s in held:
        s.close()


if __name__ == "__main__":
    main()
