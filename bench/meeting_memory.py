#!/usr/bin/python3
"""Memory of NabroDesktop programs held in a call or a meeting on tools/try's road, over time.

    bench/meeting_memory.py --build build/release --try tools/try --minutes N
                            [--attach-at M] [--meeting] [--profile USER]
                            [--stats-at M,M,...] --out DIR

On an Xvfb of its own (openbox and trayer) it runs what tools/try runs from the build folder:
the namespaces, NabroLocalServices and NabroDesktop as "alice" and "bob" with the test picture
and the spoken test voice, signs both in through their login windows and places alice's direct
call to bob, which bob accepts (the same steps as the sign-in run,
LocalServices/testing/try-signin.py, taken through their shared LocalServices/testing/tryroad.py).
The call is then held for --minutes: every 30 s the VmRSS of both programs goes to DIR/rss.tsv.
At --attach-at minutes (past --minutes: never) heaptrack is attached to bob (heaptrack -p,
DIR/bob.zst); at the end bob is killed (SIGKILL) so that what is live then stays in the
profile. The heap live at two moments of the profile is compared by cutting the decompressed
file at its time stamps (lines "c <ms>"); bench/heaptrack_live.py does that minute by minute.

With --meeting it holds a meeting of four instead: NabroLocalServices with the accounts alice,
bob, carol and dave, a program for each (its own colour of the test picture), all signed in
through their login windows; alice starts her meeting and the three others join her room, each as
its program asks its portal (the steps of bench/meeting_rejoin.py). DIR/rss.tsv then has a column
per user, heaptrack goes to --profile (bob without it) and is killed with it at the end.
At each minute of --stats-at the C library's pools of --profile's program are listed through gdb
(malloc_stats(), on its own output, which goes to DIR/USER.log): per pool the bytes held from the
system and the bytes in use, which tells the heap in use from the pages the allocator keeps.
Needs root (namespaces), Xvfb, openbox, trayer, xdotool, pulseaudio, espeak-ng, heaptrack (and
gdb for --stats-at).
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time

# The sign-in run's road (tools/try's, under Xvfb), in the source tree's LocalServices/testing.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                "LocalServices", "testing"))
from tryroad import DEADLINE, RowFailed, Road, load_try, unready  # noqa: E402

MEETING = ("alice", "bob", "carol", "dave")
ROOM = "Alice's room"  # the call windows are titled with its id, alice-room


def hold_meeting(road, tried):
    """Four programs signed in, alice's meeting started and the three others in her room."""
    run = road.run
    products = {}
    for user in MEETING:
        _, products[user] = road.sign_in(user)

    def portal(user, action, body):
        # A request of the user's program to its portal, as its client sends it.
        envelope = ('<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope xmlns:soapenv='
                    '"http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body>%s'
                    '</soapenv:Body></soapenv:Envelope>' % body)
        subprocess.run(["ip", "netns", "exec", run.tag + "a", "curl", "-s", "-o", "/dev/null",
                        "--cacert", run.authority, "-H", "Content-Type: text/xml", "-H",
                        'SOAPAction: "%s"' % action, "--data-binary", envelope,
                        run.accounts[user][0] + "/services/NabroDesktopService"],
                       env=run.env, check=True, timeout=60)

    def call_window(user):
        title = products[user] + " - alice-room"
        return [w for w in road.visible(run.programs[user], "")
                if road.xdotool("getwindowname", w)[0] == title]

    for user in MEETING:
        since = len(run.services_lines)
        if user == "alice":
            portal(user, "startMyConferenceInput", "<startMyConferenceInput/>")
        else:
            portal(user, "joinConferenceInput", "<joinConferenceInput><conferenceID>"
                   "alice-room</conferenceID></joinConferenceInput>")
        if not tried.poll(lambda: road.logged(r'manager: %s sent into the conference "%s"$'
                                              % (user, re.escape(ROOM)), since), DEADLINE):
            raise RowFailed("%s was not sent into %s:\n%s" % (
                user, ROOM, "\n".join(run.services_lines[since:])))
        if not tried.poll(lambda: call_window(user), DEADLINE):
            raise RowFailed("%s's program shows no call window:\n%s" % (
                user, run.log(user)[-3000:]))
        print("%s: in %s" % (user, ROOM), flush=True)
    run.place_windows()


def pool_stats(pid, out):
    """The C library's pools of the process, through gdb: malloc_stats() writes them to the
    program's own output."""
    subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "call (void)malloc_stats()"],
                   stdout=out, stderr=subprocess.STDOUT, timeout=300)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--minutes", type=float, default=20.0)
    parser.add_argument("--attach-at", type=float, default=5.0, dest="attach_at")
    parser.add_argument("--out", required=True)
    parser.add_argument("--try", required=True, dest="try_path")
    parser.add_argument("--meeting", action="store_true",
                        help="four programs in alice's meeting instead of alice's call to bob")
    parser.add_argument("--profile", default="bob",
                        help="whose program heaptrack and --stats-at look into")
    parser.add_argument("--stats-at", default="", dest="stats_at",
                        help="minutes (comma-separated) at which the pools are listed")
    arguments = parser.parse_args()
    users = MEETING if arguments.meeting else ("alice", "bob")
    profiled = arguments.profile
    stats_at = sorted(float(m) for m in arguments.stats_at.split(",") if m)
    if unready():
        return 1
    tried = load_try(arguments.try_path)

    road = Road(tried)
    try:
        road.start(arguments.build, users=users)
        run = road.run
        if arguments.meeting:
            hold_meeting(road, tried)
            print("row holds: meeting")
        else:
            road.sign_in("alice")
            road.sign_in("bob")
            road.accept_call()
            print("row holds: callee")
        # The call held: RSS of every program every 30 s; heaptrack attached to the profiled one
        # at --attach-at minutes, that one killed (SIGKILL) at the end so what is live then is what
        # was allocated after the attach and never freed.
        os.makedirs(arguments.out, exist_ok=True)
        rss_file = open(os.path.join(arguments.out, "rss.tsv"), "w")
        rss_file.write("seconds\t%s\n" % "\t".join(u + "_kB" for u in users))
        begin = time.monotonic()
        pids = {u: run.programs[u].pid for u in users}
        gdb_log = open(os.path.join(arguments.out, "gdb.log"), "ab")
        print("pids", pids, "work", run.work, flush=True)
        heaptrack = None

        def rss(pid):
            try:
                with open("/proc/%d/status" % pid) as f:
                    for line in f:
                        if line.startswith("VmRSS:"):
                            return int(line.split()[1])
            except OSError:
                return -1
            return -1
        while True:
            now = time.monotonic() - begin
            rss_file.write("%.0f\t%s\n" % (now, "\t".join(str(rss(pids[u])) for u in users)))
            rss_file.flush()
            if stats_at and now >= stats_at[0] * 60:
                stats_at.pop(0)
                # The listings land in the program's output in order, one "Arena 0:" each.
                gdb_log.write(b"==== pools at %.0f s ====\n" % now)
                gdb_log.flush()
                pool_stats(pids[profiled], gdb_log)
                print("pools listed at %.0f s" % now, flush=True)
            if heaptrack is None and now >= arguments.attach_at * 60:
                heaptrack = subprocess.Popen(
                    ["heaptrack", "-o", os.path.join(arguments.out, profiled), "-p",
                     str(pids[profiled])], stdout=open(os.path.join(arguments.out,
                                                                 "heaptrack.log"), "wb"),
                    stderr=subprocess.STDOUT, start_new_session=True)
                print("heaptrack attached at %.0f s" % now, flush=True)
            if now >= arguments.minutes * 60:
                break
            if any(run.programs[u].poll() is not None for u in users):
                print("a program ended", flush=True)
                break
            time.sleep(30)
        rss_file.close()
        with open(os.path.join(arguments.out, "services.txt"), "w") as f:
            f.write("\n".join(run.services_lines))
        for u in users:
            shutil.copy(os.path.join(run.work, u + ".log"), os.path.join(arguments.out,
                                                                          u + ".log"))
            folder = os.path.join(run.work, u, "home", ".nabro", "NabroDesktop")
            if os.path.isdir(folder):
                shutil.copytree(folder, os.path.join(arguments.out, u + "-nabro"),
                                dirs_exist_ok=True)
        os.kill(pids[profiled], signal.SIGKILL)
        if heaptrack is not None:
            try:
                heaptrack.wait(timeout=600)
            except subprocess.TimeoutExpired:
                os.killpg(heaptrack.pid, signal.SIGTERM)
        return 0
    except (RowFailed, tried.Failed, subprocess.CalledProcessError) as failure:
        print("row failed: %s" % failure, file=sys.stderr)
        return 1
    finally:
        road.close()


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
