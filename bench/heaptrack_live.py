#!/usr/bin/python3
"""The allocation sites whose live blocks only rise, in a heaptrack profile, minute by minute.

    bench/heaptrack_live.py PROFILE.zst [FIRST-SECOND]

Reads heaptrack's raw data (decompressed with zstd) and takes the heap live at each minute of
the profile from FIRST-SECOND (60) on: per allocation site (its backtrace) the blocks and bytes
allocated and not yet freed. It prints the heap in use at each minute and the sites whose count
never falls and ends at least 20 blocks higher, the largest growth first, with their backtraces
(c++filt names). Memory allocated before heaptrack was attached is not seen.
"""

import collections
import subprocess
import sys


def main():
    data = subprocess.run(["zstd", "-dc", sys.argv[1]], stdout=subprocess.PIPE,
                          check=True).stdout.split(b"\n")
    first = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    strings, ips, traces, allocations = [None], [None], [None], []
    live = collections.Counter()
    snapshots = []
    next_ms = first * 1000
    for line in data:
        kind = line[:1]
        if kind == b"+":
            live[int(line[2:], 16)] += 1
        elif kind == b"-":
            live[int(line[2:], 16)] -= 1
        elif kind == b"a":
            _, size, trace = line.split()
            allocations.append((int(size, 16), int(trace, 16)))
        elif kind == b"s":
            strings.append(line.split(b" ", 2)[2].decode("utf-8", "replace"))
        elif kind == b"i":
            words = line.split()
            ips.append((words[1].decode(), [int(w, 16) for w in words[2:]]))
        elif kind == b"t":
            _, ip, parent = line.split()
            traces.append((int(ip, 16), int(parent, 16)))
        elif kind == b"c":
            while int(line[2:], 16) > next_ms:
                snapshots.append(dict(live))
                next_ms += 60000
    if len(snapshots) < 2:
        print("the profile is shorter than two minutes from the first", file=sys.stderr)
        return 1

    def frames(trace):
        out = []
        while trace and len(out) < 16:
            ip, trace = traces[trace]
            address, rest = ips[ip]
            out.append(strings[rest[1]] if len(rest) > 1 else
                       "%s in %s" % (address, strings[rest[0]].split("/")[-1]))
        return subprocess.run(["c++filt"], input="\n".join(out), stdout=subprocess.PIPE,
                              text=True).stdout.split("\n")

    blocks = collections.defaultdict(lambda: [0] * len(snapshots))
    size_of = collections.defaultdict(lambda: [0] * len(snapshots))
    for j, snapshot in enumerate(snapshots):
        for index, count in snapshot.items():
            size, trace = allocations[index]
            blocks[trace][j] += count
            size_of[trace][j] += count * size
    print("heap in use (allocated since the attach), MB, minute by minute from %d s: %s" % (
        first, " ".join("%.2f" % (sum(s[j] for s in size_of.values()) / 1e6)
                        for j in range(len(snapshots)))))
    rising = [(size_of[t][-1] - size_of[t][0], t) for t, b in blocks.items()
              if all(b[j + 1] >= b[j] for j in range(len(b) - 1)) and b[-1] - b[0] >= 20]
    for grown, trace in sorted(rising, reverse=True)[:15]:
        print("\n+%d bytes over %d min; live blocks by minute: %s" % (
            grown, len(snapshots) - 1, blocks[trace]))
        for frame in frames(trace):
            print("    " + frame[:170])
    return 0


if __name__ == "__main__":
    sys.exit(main())
