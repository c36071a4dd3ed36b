#!/usr/bin/python3
"""The log lines one NabroDesktop program in a call writes while every UDP socket it has is fed
mutated datagrams for two minutes, on tools/try's road.

    bench/call_fuzz_log.py --build build/test --try tools/try [--seconds 120] [--quiet 120]
                           [--rate 1.0] [--stun 20] [--seed N] [--out DIR]

On an Xvfb of its own it takes the road bench/meeting_memory.py takes (LocalServices/testing/
tryroad.py: the namespaces, NabroLocalServices on 10.62.0.1, alice and bob signed in through their
login windows, alice's direct call to bob accepted; the call's media go through the services'
conference router). Once the call has run for 20 s, alice's program is the target:

- its UDP sockets are read from its namespace (ss), and the datagrams that reach them from the
  router's address are read as they come off alice's interface (a packet socket in her
  namespace);
- for every such datagram (with --rate 1.0; a share of them below 1) a mutated copy goes to the
  same socket from the router's own address and port (a raw socket in the services' namespace,
  so it arrives on alice's interface as the router's own do): one of a session sequence number
  (the last element of the RTP header extension) moved far ahead, the RTP timestamp jumped, the
  RTP sequence number jumped, the payload type changed, one to eight bytes changed anywhere, the
  datagram cut short, or bytes added at its end;
- --stun times a second each socket is sent a STUN message (a binding request or success
  answer, its transaction id, user name, integrity and fingerprint random, now and then a byte
  changed), from the router's address and the router's port of that socket's media flow (a
  socket without one: port 3478).

First --quiet seconds of the call without fuzz (0: none), then --seconds of fuzz, then 5 s more:
the lines alice's log files (home/.nabro/NabroDesktop/NabroDesktop_*) gained in each, and the
messages that repeat most in the fuzz's lines (numbers left out), are printed; one summary line
"quiet_lines=<n> fuzz_lines=<n> datagrams=<n> stun=<n>" ends the output. With --out the fuzz's
new lines are kept in DIR/fuzz-lines.txt. Run by hand, never as a test. Needs root (namespaces)
and what tools/try needs under Xvfb (tools/install-deps.sh).
"""

import argparse
import collections
import ctypes
import os
import random
import re
import signal
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                "LocalServices", "testing"))
from tryroad import RowFailed, Road, load_try, unready  # noqa: E402

ROUTER = "10.62.0.1"
ETH_P_IP = 0x0800
CLONE_NEWNET = 0x40000000
STUN_COOKIE = 0x2112A442


def in_namespace(name, make):
    """What make() returns, made in the network namespace name (a socket keeps its namespace)."""
    libc = ctypes.CDLL(None, use_errno=True)
    home = os.open("/proc/self/ns/net", os.O_RDONLY)
    there = os.open("/var/run/netns/" + name, os.O_RDONLY)
    try:
        if libc.setns(there, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns " + name)
        try:
            return make()
        finally:
            if libc.setns(home, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns back")
    finally:
        os.close(home)
        os.close(there)


def udp_sockets(namespace, pid):
    """The local (address, port) of each UDP socket of the process, from ss in its namespace."""
    out = subprocess.run(["ip", "netns", "exec", namespace, "ss", "-uanpH"],
                         stdout=subprocess.PIPE, check=True).stdout.decode("utf-8", "replace")
    found = set()
    for line in out.splitlines():
        if "pid=%d," % pid not in line:
            continue
        local = line.split()[3]
        address, _, port = local.rpartition(":")
        found.add((address.strip("[]"), int(port)))
    return sorted(found)


def read_ip_udp(packet):
    """(source, destination, source port, destination port, payload) of an IPv4 UDP packet."""
    if len(packet) < 28 or packet[0] >> 4 != 4 or packet[9] != 17:
        return None
    ihl = (packet[0] & 15) * 4
    source = socket.inet_ntoa(packet[12:16])
    destination = socket.inet_ntoa(packet[16:20])
    sport, dport, length = struct.unpack("!HHH", packet[ihl:ihl + 6])
    return source, destination, sport, dport, bytes(packet[ihl + 8:ihl + length])


def ip_udp(source, destination, sport, dport, payload):
    """An IPv4 UDP packet (no UDP checksum, which IPv4 allows; the kernel fills the IP one)."""
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + 8 + len(payload), 0, 0x4000, 64, 17, 0,
                         socket.inet_aton(source), socket.inet_aton(destination))
    return header + struct.pack("!HHHH", sport, dport, 8 + len(payload), 0) + payload


def is_rtp(d):
    return len(d) >= 12 and d[0] >> 6 == 2 and not 192 <= d[1] <= 223


def mutate(d, rng, forged_sequence):
    """A mutated copy of the datagram d and the name of its mutation."""
    d = bytearray(d)
    kinds = ["bytes", "cut", "added"]
    if is_rtp(d):
        kinds += ["timestamp", "sequence", "payload type"]
        if d[0] & 0x10:
            kinds += ["session sequence"] * 3
    kind = rng.choice(kinds)
    if kind == "session sequence":
        # The extension block after the header and its CSRCs (one-byte elements, RFC 8285): the
        # 3-byte element, the session sequence number, takes a number far ahead, one forged
        # number after another.
        at = 12 + 4 * (d[0] & 15)
        if len(d) >= at + 4 and d[at:at + 2] == b"\xbe\xde":
            end = min(len(d), at + 4 + 4 * struct.unpack("!H", d[at + 2:at + 4])[0])
            i = at + 4
            while i < end:
                element, size = d[i] >> 4, (d[i] & 15) + 1
                if element == 0:
                    i += 1
                    continue
                if element == 15:
                    break
                if size == 3 and i + 4 <= end:
                    d[i + 1:i + 4] = forged_sequence[0].to_bytes(3, "big")
                    forged_sequence[0] = (forged_sequence[0] + 1) & 0xFFFFFF
                    break
                i += 1 + size
    elif kind == "timestamp":
        d[4:8] = struct.pack("!I", (struct.unpack("!I", d[4:8])[0] + rng.randrange(1 << 20, 1 << 31))
                             & 0xFFFFFFFF)
    elif kind == "sequence":
        d[2:4] = struct.pack("!H", (struct.unpack("!H", d[2:4])[0] + rng.randrange(1000, 65000))
                             & 0xFFFF)
    elif kind == "payload type":
        d[1] = (d[1] & 0x80) | rng.choice([p for p in range(128) if not 72 <= p <= 95])
    elif kind == "bytes":
        for _ in range(rng.randint(1, 8)):
            d[rng.randrange(len(d))] = rng.randrange(256)
    elif kind == "cut":
        d = d[:rng.randrange(1, max(2, len(d)))]
    else:
        d += bytes(rng.randrange(256) for _ in range(rng.randint(1, 64)))
    return bytes(d), kind


def stun_message(rng):
    """A STUN binding request or success answer, its fields random; now and then a byte changed."""
    def attribute(kind, value):
        padded = value + bytes(-len(value) % 4)
        return struct.pack("!HH", kind, len(value)) + padded
    attributes = b""
    kind = rng.choice([0x0001, 0x0001, 0x0101, 0x0111])
    if kind == 0x0001:
        attributes += attribute(0x0006, bytes(rng.randrange(33, 127)
                                              for _ in range(rng.randint(1, 40))))
        attributes += attribute(0x0024, os.urandom(4))  # PRIORITY
        if rng.random() < 0.5:
            attributes += attribute(0x802A, os.urandom(8))  # ICE-CONTROLLING
    else:
        attributes += attribute(0x0020, struct.pack("!BBH", 0, 1, rng.randrange(65536)) +
                                os.urandom(4))  # XOR-MAPPED-ADDRESS
    attributes += attribute(0x0008, os.urandom(20))  # MESSAGE-INTEGRITY
    attributes += attribute(0x8028, os.urandom(4))  # FINGERPRINT
    message = bytearray(struct.pack("!HHI", kind, len(attributes), STUN_COOKIE) + os.urandom(12) +
                        attributes)
    if rng.random() < 0.3:
        message[rng.randrange(len(message))] = rng.randrange(256)
    return bytes(message)


def log_lines(road, user):
    return road.library_log(user).splitlines()


def message_of(line):
    return re.sub(r"0x[0-9a-fA-F]+|[0-9]+", "#", line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--try", required=True, dest="try_path")
    parser.add_argument("--seconds", type=float, default=120.0)
    parser.add_argument("--quiet", type=float, default=120.0)
    parser.add_argument("--rate", type=float, default=1.0)
    parser.add_argument("--stun", type=float, default=20.0)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--out")
    arguments = parser.parse_args()
    if unready():
        return 1
    # A run ended by SIGTERM (a time-out) still closes what it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    rng = random.Random(arguments.seed)
    tried = load_try(arguments.try_path)
    road = Road(tried)
    try:
        road.start(arguments.build)
        run = road.run
        road.sign_in("alice")
        road.sign_in("bob")
        road.accept_call()
        print("row holds: callee", flush=True)
        time.sleep(20)
        pid = run.programs["alice"].pid
        alice_ns, services_ns = run.tag + "a", run.tag + "s"
        alice_address = tried.USERS["alice"][1]
        # Those the router's datagrams can reach (not the loopback's).
        sockets = [(a, p) for a, p in udp_sockets(alice_ns, pid)
                   if a in (alice_address, "0.0.0.0", "*", "::")]
        if not sockets:
            raise RowFailed("alice's program has no UDP socket")
        print("alice's UDP sockets:", " ".join("%s:%d" % s for s in sockets), flush=True)
        ports = {port for _, port in sockets}

        def capture():
            s = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(ETH_P_IP))
            s.bind(("eth0", 0))
            s.setblocking(False)
            return s
        tap = in_namespace(alice_ns, capture)
        sender = in_namespace(services_ns, lambda: socket.socket(socket.AF_INET, socket.SOCK_RAW,
                                                                 socket.IPPROTO_RAW))

        quiet_lines = 0
        if arguments.quiet > 0:
            before = len(log_lines(road, "alice"))
            time.sleep(arguments.quiet)
            quiet_lines = len(log_lines(road, "alice")) - before
            print("quiet: %d lines in %.0f s" % (quiet_lines, arguments.quiet), flush=True)

        before = log_lines(road, "alice")
        flows = {}  # alice's port -> the router's port that sends to it
        sent = collections.Counter()
        forged_sequence = [rng.randrange(1 << 24)]
        begin = time.monotonic()
        next_stun = begin
        # The copies sent come off alice's interface as the router's own do: they are told
        # apart by their bytes and never copied again.
        ours = collections.Counter()
        while time.monotonic() - begin < arguments.seconds:
            turn = time.monotonic()
            while time.monotonic() - turn < 0.05:
                try:
                    packet, address = tap.recvfrom(65535)
                except BlockingIOError:
                    break
                if address[2] == socket.PACKET_OUTGOING:
                    continue
                read = read_ip_udp(packet)
                if not read or read[0] != ROUTER or read[1] != alice_address or \
                        read[3] not in ports:
                    continue
                _, _, sport, dport, payload = read
                if ours[payload] > 0:
                    ours[payload] -= 1
                    if ours[payload] == 0:
                        del ours[payload]
                    continue
                flows[dport] = sport
                if rng.random() >= arguments.rate or not payload:
                    continue
                copy, kind = mutate(payload, rng, forged_sequence)
                ours[copy] += 1
                sender.sendto(ip_udp(ROUTER, alice_address, sport, dport, copy),
                              (alice_address, 0))
                sent[kind] += 1
            now = time.monotonic()
            if arguments.stun > 0 and now >= next_stun:
                next_stun = now + 1.0 / arguments.stun
                for _, port in sockets:
                    stun = stun_message(rng)
                    ours[stun] += 1
                    sender.sendto(ip_udp(ROUTER, alice_address, flows.get(port, 3478), port, stun),
                                  (alice_address, 0))
                    sent["stun"] += 1
            time.sleep(0.002)
        time.sleep(5)
        after = log_lines(road, "alice")
        if run.programs["alice"].poll() is not None:
            print("alice's program ended during the fuzz: %r\n%s" % (
                run.programs["alice"].returncode, run.log("alice")[-3000:]), flush=True)
        gained = after[len(before):]
        datagrams = sum(n for k, n in sent.items() if k != "stun")
        print("media flows (alice's port: router's port):",
              " ".join("%d:%d" % f for f in sorted(flows.items())), flush=True)
        print("sent:", ", ".join("%s %d" % kv for kv in sorted(sent.items())), flush=True)
        print("fuzz: %d lines in %.0f s (+5 s)" % (len(gained), arguments.seconds), flush=True)
        for message, count in collections.Counter(message_of(line)
                                                  for line in gained).most_common(15):
            print("%7d  %s" % (count, message[:220]), flush=True)
        if arguments.out:
            os.makedirs(arguments.out, exist_ok=True)
            with open(os.path.join(arguments.out, "fuzz-lines.txt"), "w") as f:
                f.write("\n".join(gained) + "\n")
        print("quiet_lines=%d fuzz_lines=%d datagrams=%d stun=%d" % (
            quiet_lines, len(gained), datagrams, sent["stun"]), flush=True)
        return 0
    except RowFailed as failed:
        print("failed: %s" % failed, file=sys.stderr)
        return 1
    finally:
        road.close()


if __name__ == "__main__":
    sys.exit(main())
