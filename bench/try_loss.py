#!/usr/bin/python3
"""Intact pictures a second that bob's NabroDesktop shows of alice's camera on tools/try's road,
with part of what reaches bob dropped.

    bench/try_loss.py --build build/release --try tools/try [--losses 0 5 10 20]
                      [--seconds 20] [--count 20] [--camera-rate 15] [--out DIR]

For each loss P it takes tools/try's road afresh, as bench/meeting_memory.py does (an Xvfb of
its own with openbox and trayer, the namespaces tools/try names after this process, so never
another run's, NabroLocalServices, NabroDesktop as alice and bob with the test camera's moving
picture, at --camera-rate pictures a second, tools/try's 15 without it; both signed in through
their login windows). Then, in bob's namespace, nftables drops
P % of the UDP that reaches it ("numgen random mod 100 < P drop" on input, as
bench/call_quality.sh does on its receiver's media ports: the signalling is TCP, so only the
media is lost), and alice calls bob, who accepts: every call starts under its loss. The call goes
through the conference router of NabroLocalServices, as tools/try's calls do.

What is counted is read from bob's own log, its decoder's lines "Displaying [interpolated ]level
X frame from source N with timestamp T" (the H.264 decoder's debug lines, switched on for bob
alone through its stored log selection): one such line is a picture the decoder decoded whole
from what arrived and handed to bob's call window (it starts a picture only from complete packets
that continue its chain of references; with a link lost it decodes nothing more until a key
picture, which it asks for, so a picture built on a lost one is never shown). A picture made up to hide a gap
("interpolated") is not intact, and a time stamp seen twice is one picture: intact pictures are
the distinct time stamps of the lines without "interpolated". From bob's first such line the
call runs --seconds (20); the next --count (20) seconds are counted. Beside the figure: the
pictures the call window's buffer skipped (its "Skipping frame" warnings: decoded but not
drawn), the receiver's key-picture requests ("Sending Intra request") and NACKs (new, repeated,
and those cleared by the packet's arrival), and the resource monitor's alarms (a busy machine
makes bob decode fewer pictures a second), then the router's last report of the video it
received from each sender. One row per loss; DIR keeps each call's logs.
Needs root (namespaces, nft), Xvfb, openbox, trayer, xdotool, pulseaudio, espeak-ng and nft.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                "LocalServices", "testing"))
from tryroad import DEADLINE, RowFailed, Road, load_try, unready  # noqa: E402

# bob's log: everything it logs anyway, the decoder's debug lines and the receiver's requests.
BOB_LOG_SELECTION = "+debug@RuxH264SvcDecoderPlugIn +info@RuxClientReceiver"
STAMP = re.compile(r"^(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d\d\d) ")
SHOWN = re.compile(r"Displaying (interpolated )?level \S+ frame from source (\d+) with timestamp "
                   r"(\d+)")


def stamped(text):
    """(seconds since the epoch, line) of each log line with a time stamp (the program's local
    time, this year)."""
    year = time.localtime().tm_year
    for line in text.splitlines():
        found = STAMP.match(line)
        if not found:
            continue
        month, day, hour, minute, second, ms = (int(g) for g in found.groups())
        at = time.mktime((year, month, day, hour, minute, second, 0, 0, -1)) + ms / 1000.0
        yield at, line


def first_shown(text):
    for at, line in stamped(text):
        if SHOWN.search(line):
            return at
    return None


def figures(text, begin, end):
    """What bob's log says of [begin, end): per source its intact and interpolated pictures, and
    the counts of the other lines."""
    sources = {}
    counts = {"skipped": 0, "intra": 0, "nack_new": 0, "nack_repeated": 0, "nack_cleared": 0}
    for at, line in stamped(text):
        if not begin <= at < end:
            continue
        shown = SHOWN.search(line)
        if shown:
            source = sources.setdefault(shown.group(2), {"intact": set(), "interpolated": 0})
            if shown.group(1):
                source["interpolated"] += 1
            else:
                source["intact"].add(shown.group(3))
        elif "Skipping frame" in line:
            counts["skipped"] += 1
        elif "Sending Intra request" in line:
            counts["intra"] += 1
        elif "Requested new NACK request" in line:
            counts["nack_new"] += 1
        elif "Sending repeated NACK request" in line:
            counts["nack_repeated"] += 1
        elif re.search(r"Cleared NACK request for packet", line):
            counts["nack_cleared"] += 1
    return sources, counts


def set_loss(namespace, loss):
    subprocess.run(["ip", "netns", "exec", namespace, "nft", "delete", "table", "inet",
                    "tryloss"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if loss == 0:
        return
    for command in (["add", "table", "inet", "tryloss"],
                    ["add", "chain", "inet", "tryloss", "in",
                     "{ type filter hook input priority 0 ; }"],
                    ["add", "rule", "inet", "tryloss", "in", "meta", "l4proto", "udp",
                     "numgen", "random", "mod", "100", "<", str(loss), "drop"]):
        subprocess.run(["ip", "netns", "exec", namespace, "nft"] + command, check=True)


def one_call(tried, build, loss, seconds, count, out, camera_rate):
    road = Road(tried)
    try:
        road.start(build)
        run = road.run
        run.camera_rate = camera_rate
        run.settings["bob"] = {"LogLevelsAndCategories": BOB_LOG_SELECTION}
        road.sign_in("alice")
        road.sign_in("bob")
        set_loss(run.tag + "b", loss)
        road.accept_call()
        first = tried.poll(lambda: first_shown(road.library_log("bob")), DEADLINE, pause=1.0)
        if first is None:
            raise RowFailed("bob's decoder shows no picture of alice:\n" +
                            road.library_log("bob")[-3000:])
        begin = first + seconds
        end = begin + count
        time.sleep(max(0.0, end - time.time()) + 3.0)  # and the log written out
        bob = road.library_log("bob")
        sources, counts = figures(bob, begin, end)
        alarms = [line.split("  ", 1)[-1].split("[")[0].strip() for _, line in stamped(bob)
                  if "due to high CPU usage" in line or "High CPU usage" in line]
        if out:
            folder = os.path.join(out, "loss-%d" % loss)
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "bob.log"), "w") as f:
                f.write(bob)
            with open(os.path.join(folder, "alice.log"), "w") as f:
                f.write(road.library_log("alice"))
            with open(os.path.join(folder, "services.txt"), "w") as f:
                f.write("\n".join(run.services_lines))
        # The router's last report: per sender and source what it received and passed on (its
        # key pictures, packets asked again, NACK feedback).
        reports = [line for line in run.services_lines if "conference: received " in line]
        video = [entry for entry in reports[-1].split("conference: received ", 1)[-1].split("|")
                 if " pt=96 " in entry] if reports else []
        return sources, counts, alarms, video
    finally:
        road.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--try", required=True, dest="try_path")
    parser.add_argument("--losses", type=int, nargs="+", default=[0, 5, 10, 20])
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--count", type=float, default=20.0)
    parser.add_argument("--camera-rate", type=int, default=15, dest="camera_rate",
                        help="the test camera's pictures a second (tools/try's 15)")
    parser.add_argument("--out")
    arguments = parser.parse_args()
    if unready():
        return 1
    if not shutil.which("nft"):
        print("missing: nft (Debian's nftables)", file=sys.stderr)
        return 1
    tried = load_try(arguments.try_path)
    build = os.path.abspath(arguments.build)
    print("# %s %d cores, load %s, camera %d pictures a second" % (
        time.strftime("%F %H:%M", time.gmtime()), os.cpu_count(),
        " ".join(open("/proc/loadavg").read().split()[:3]), arguments.camera_rate), flush=True)
    failed = 0
    for loss in arguments.losses:
        try:
            sources, counts, alarms, video = one_call(tried, build, loss, arguments.seconds,
                                                  arguments.count, arguments.out,
                                                  arguments.camera_rate)
        except (RowFailed, tried.Failed, subprocess.CalledProcessError) as failure:
            print("loss=%d row failed: %s" % (loss, failure), flush=True)
            failed += 1
            continue
        # alice's camera is the one video source bob receives; the most pictures if more.
        source, picked = max(sources.items(), key=lambda item: len(item[1]["intact"]),
                             default=("-", {"intact": set(), "interpolated": 0}))
        print("loss=%d intact_per_s=%.2f interpolated_per_s=%.2f source=%s skipped=%d "
              "intra_requests=%d nacks_new=%d nacks_repeated=%d nacks_cleared=%d "
              "cpu_alarms=%d load %s" % (
                  loss, len(picked["intact"]) / arguments.count,
                  picked["interpolated"] / arguments.count, source, counts["skipped"],
                  counts["intra"], counts["nack_new"], counts["nack_repeated"],
                  counts["nack_cleared"], len(alarms),
                  " ".join(open("/proc/loadavg").read().split()[:3])), flush=True)
        for alarm in alarms:
            print("  bob: %s" % alarm, flush=True)
        for entry in video:
            print("  router: %s" % entry, flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
