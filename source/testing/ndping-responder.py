#!/usr/bin/python3
"""An echo responder for the ping tests, run inside a network namespace whose kernel answers no
echo requests (net.ipv4.icmp_echo_ignore_all=1). For every echo request it sends at once a reply
with another identifier and a reply with the right identifier and the previous sequence number,
then after the delay the true reply. Writes "ready" to the file named by its first argument once
it listens; ends after its second argument's number of seconds."""

import socket
import struct
import sys
import time


def checksum(data: bytes) -> int:
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    total = (total >> 16) + (total & 0xFFFF)
    total += total >> 16
    return ~total & 0xFFFF


def reply(ident: bytes, sequence: bytes, payload: bytes) -> bytes:
    # Identifier and sequence go back as the request carried them (their bytes, not their values).
    head = b"\0\0\0\0" + ident + sequence
    body = head + payload
    return body[:2] + struct.pack("!H", checksum(body)) + body[4:]


def main() -> None:
    ready_file, lifetime = sys.argv[1], float(sys.argv[2])
    delay = 0.05
    sock = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    sock.settimeout(0.2)
    with open(ready_file, "w") as f:
        f.write("ready\n")
    end = time.monotonic() + lifetime
    while time.monotonic() < end:
        try:
            packet, (source, _) = sock.recvfrom(2048)
        except socket.timeout:
            continue
        header = (packet[0] & 0x0F) * 4
        icmp = packet[header:]
        if len(icmp) < 8 or icmp[0] != 8:
            continue
        ident, sequence, payload = icmp[4:6], icmp[6:8], icmp[8:]
        other = bytes([ident[0] ^ 0xFF, ident[1]])
        (value,) = struct.unpack("<H", sequence)
        stale = struct.pack("<H", (value - 1) & 0xFFFF)
        sock.sendto(reply(other, sequence, payload), (source, 0))
        sock.sendto(reply(ident, stale, payload), (source, 0))
        time.sleep(delay)
        sock.sendto(reply(ident, sequence, payload), (source, 0))


if __name__ == "__main__":
    main()
