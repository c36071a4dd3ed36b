#!/usr/bin/python3
"""Memory of two NabroDesktop programs held in a call on tools/try's road, over time.

    bench/meeting_memory.py --build build/release --try tools/try --minutes N
                            [--attach-at M] --out DIR

On an Xvfb of its own (openbox and trayer) it runs what tools/try runs from the build folder:
the namespaces, NabroLocalServices and NabroDesktop as "alice" and "bob" with the test picture
and the spoken test voice, signs both in through their login windows and places alice's direct
call to bob, which bob accepts (the same steps as the sign-in run,
LocalServices/testing/try-signin.py, taken through their shared LocalServices/testing/tryroad.py).
The call is then held for --minutes: every 30 s the VmRSS of both programs goes to DIR/rss.tsv.
At --attach-at minutes (past --minutes: never) heaptrack is attached to bob (heaptrack -p,
DIR/bob.zst); at the end bob is killed (SIGKILL) so that what is live then stays in the profile. The heap live at two moments of the profile is compared by
cutting the decompressed file at its time stamps (lines "c <ms>").
Needs root (namespaces), Xvfb, openbox, trayer, xdotool, pulseaudio, espeak-ng and heaptrack.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

# The sign-in run's road (tools/try's, under Xvfb), in the source tree's LocalServices/testing.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                "LocalServices", "testing"))
from tryroad import RowFailed, Road, load_try, unready  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--minutes", type=float, default=20.0)
    parser.add_argument("--attach-at", type=float, default=5.0, dest="attach_at")
    parser.add_argument("--out", required=True)
    parser.add_argument("--try", required=True, dest="try_path")
    arguments = parser.parse_args()
    if unready():
        return 1
    tried = load_try(arguments.try_path)

    road = Road(tried)
    try:
        road.start(arguments.build)
        run = road.run
        road.sign_in("alice")
        road.sign_in("bob")
        road.accept_call()
        print("row holds: callee")
        # The meeting held: RSS of both programs every 30 s; heaptrack attached to bob at
        # --attach-at minutes, bob killed (SIGKILL) at the end so what is live then is what
        # was allocated after the attach and never freed.
        os.makedirs(arguments.out, exist_ok=True)
        rss_file = open(os.path.join(arguments.out, "rss.tsv"), "w")
        rss_file.write("seconds\talice_kB\tbob_kB\n")
        begin = time.monotonic()
        pids = {u: run.programs[u].pid for u in ("alice", "bob")}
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
            rss_file.write("%.0f\t%d\t%d\n" % (now, rss(pids["alice"]), rss(pids["bob"])))
            rss_file.flush()
            if heaptrack is None and now >= arguments.attach_at * 60:
                heaptrack = subprocess.Popen(
                    ["heaptrack", "-o", os.path.join(arguments.out, "bob"), "-p",
                     str(pids["bob"])], stdout=open(os.path.join(arguments.out,
                                                                 "heaptrack.log"), "wb"),
                    stderr=subprocess.STDOUT, start_new_session=True)
                print("heaptrack attached at %.0f s" % now, flush=True)
            if now >= arguments.minutes * 60:
                break
            if any(run.programs[u].poll() is not None for u in ("alice", "bob")):
                print("a program ended", flush=True)
                break
            time.sleep(30)
        rss_file.close()
        with open(os.path.join(arguments.out, "services.txt"), "w") as f:
            f.write("\n".join(run.services_lines))
        for u in ("alice", "bob"):
            folder = os.path.join(run.work, u, "home", ".nabro", "NabroDesktop")
            if os.path.isdir(folder):
                shutil.copytree(folder, os.path.join(arguments.out, u + "-nabro"),
                                dirs_exist_ok=True)
        os.kill(pids["bob"], signal.SIGKILL)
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
