#!/usr/bin/python3
"""A meeting of four NabroDesktop programs on tools/try's road, one killed and started again.

    bench/meeting_rejoin.py --build build/release --try tools/try [--kill USER] [--silenced]
                            [--out DIR]

On an Xvfb of its own (openbox and trayer) it runs what tools/try runs from the build folder,
with four users: the namespaces, NabroLocalServices with the accounts alice, bob, carol and dave
(--accounts 4) and a NabroDesktop program for each with the test picture of its own colour
(alice red, bob blue, carol green, dave yellow, a white square moving over it) and the spoken
test voice. Each signs in through its login window (the sign-in run's steps, through
LocalServices/testing/tryroad.py); alice starts her meeting and the three others join her room,
each as its program asks its portal. Then, in order:

  meeting  every program is in alice's room: its participant list counts four, and its call
           window shows the other three's pictures (each one's colour), moving
  killed   the program of --kill (dave without it) is killed (SIGKILL): once the router ended its
           membership, each of the three others counts three, shows no tile of the killed one
           and the others' pictures, moving, and the router's report of what it receives no
           longer holds the killed one's sources
  rejoin   it is started again with the same home: it signs in (by itself or through its login
           window) and joins alice's room again; every program counts four and shows the other
           three's pictures, moving, the killed one's among them; in each row the router's
           report holds the sources of one sender per member

With --silenced the killed program's TCP connections go silent instead of closing (their
packets dropped in its namespace, as when its network goes), so that the router ends its old
membership only once its session's refreshes go unanswered, after it is back: the killed row is
left out, the rejoin row allows the old sender beside the new one, and an ended row, once the
router ended the old membership, checks as the rejoin row does with one sender per member.

What each program's user sees at each step is printed per program (the participant count its
call window was last told, and per far user whether its picture shows and moves), with the
router's report of the sources it receives. Ends with 0 when every row holds. DIR keeps the
services' log, the programs' logs and the captures of the call windows.
Needs root (namespaces), Xvfb, openbox, trayer, xdotool, pulseaudio, espeak-ng and ImageMagick.
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                "LocalServices", "testing"))
from tryroad import DEADLINE, RowFailed, Road, load_try, unready  # noqa: E402

USERS = ("alice", "bob", "carol", "dave")
# Each test picture's colour on the screen (tools/try's Y, U, V for the user, as RGB).
COLOURS = {"alice": (255, 0, 0), "bob": (0, 0, 255), "carol": (0, 255, 0),
           "dave": (255, 255, 0)}
ROOM = "Alice's room"  # the call windows are titled with its id, alice-room


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--try", required=True, dest="try_path")
    parser.add_argument("--out")
    parser.add_argument("--silenced", action="store_true",
                        help="the killed program's connections go silent instead of closing (as "
                        "when its network goes): it is back before the router ends its old "
                        "membership")
    parser.add_argument("--kill", default="dave", choices=USERS[1:],
                        help="whose program is killed and started again (not alice, whose "
                        "room it is)")
    arguments = parser.parse_args()
    if unready():
        return 1
    tried = load_try(arguments.try_path)
    road = Road(tried)
    out = arguments.out
    if out:
        os.makedirs(out, exist_ok=True)
    failed = []
    try:
        road.start(arguments.build, users=USERS)
        run = road.run
        products = {}
        for user in USERS:
            _, products[user] = road.sign_in(user)

        def portal(user, action, body):
            # A request of the user's program to its portal, as its client sends it.
            envelope = ('<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope xmlns:soapenv='
                        '"http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body>%s'
                        '</soapenv:Body></soapenv:Envelope>' % body)
            subprocess.run(["ip", "netns", "exec", run.tag + "a", "curl", "-s", "-o",
                            "/dev/null", "--cacert", run.authority, "-H", "Content-Type: text/xml",
                            "-H", 'SOAPAction: "%s"' % action, "--data-binary", envelope,
                            run.accounts[user][0] + "/services/NabroDesktopService"],
                           env=run.env, check=True, timeout=60)

        def silence(user):
            # Nothing more leaves the user's namespace from the TCP connections its program holds
            # now (their ends and resets among it; what it sent over UDP stops with it): the
            # program started again connects from ports of its own.
            namespace = run.tag + tried.USERS[user][0]
            pid = run.programs[user].pid
            ports = set()
            # Its connections, not its listening sockets (the helper port, which the program
            # started again listens on too).
            listed = subprocess.run(["ip", "netns", "exec", namespace, "ss", "-tnpH", "state",
                                     "established"],
                                    stdout=subprocess.PIPE).stdout.decode("utf-8", "replace")
            for line in listed.splitlines():
                if "pid=%d," % pid in line:
                    found = re.search(r":(\d+)$", line.split()[2])
                    if found:
                        ports.add(found.group(1))
            if not ports:
                raise RowFailed("%s's program holds no socket to silence" % user)
            listed = ", ".join(sorted(ports))
            for command in (["add", "table", "inet", "silence"],
                            ["add", "chain", "inet", "silence", "out",
                             "{ type filter hook output priority 0 ; }"],
                            ["add", "rule", "inet", "silence", "out", "tcp", "sport",
                             "{ %s }" % listed, "drop"]):
                subprocess.run(["ip", "netns", "exec", namespace, "nft"] + command, check=True)
            print("%s: its program's sockets silenced (ports %s)" % (user, listed), flush=True)

        def join(user):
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
                raise RowFailed("%s's program shows no call window: %r\n%s" % (
                    user, [road.xdotool("getwindowname", w)[0]
                           for w in road.visible(run.programs[user], "")],
                    run.log(user)[-3000:]))
            print("%s: in %s" % (user, ROOM), flush=True)

        def call_window(user):
            title = products[user] + " - alice-room"
            found = [w for w in road.visible(run.programs[user], "")
                     if road.xdotool("getwindowname", w)[0] == title]
            return found[0] if found else None

        def participants(user):
            # The count the program's call window was last told ("Participants: N").
            counts = re.findall(r"---> Participants: (\d+)", road.library_log(user))
            return int(counts[-1]) if counts else None

        shots = [0]

        def front(user):
            # The user's call window in front, whole on the screen, as the user would have it
            # to look at the meeting: the program's other windows (the banner, the contacts)
            # minimized. Its place and size.
            window = call_window(user)
            if not window:
                return None
            for other in USERS:
                if other not in products or run.programs[other].poll() is not None:
                    continue
                for w in road.visible(run.programs[other], ""):
                    if road.xdotool("getwindowname", w)[0] == products[other]:
                        road.xdotool("windowminimize", w)
            geometry = dict(re.findall(r"^(WIDTH|HEIGHT|X|Y)=(-?\d+)$", "\n".join(
                road.xdotool("getwindowgeometry", "--shell", window)), re.M))
            if len(geometry) != 4:
                return None
            width, height = int(geometry["WIDTH"]), int(geometry["HEIGHT"])
            x = max(0, min(int(geometry["X"]), 1920 - width))
            y = max(0, min(int(geometry["Y"]), 1080 - height))
            if (x, y) != (int(geometry["X"]), int(geometry["Y"])):
                road.xdotool("windowmove", window, str(x), str(y))
            road.xdotool("windowactivate", "--sync", window)
            road.xdotool("windowraise", window)
            return window, x, y, width, height

        def capture(user):
            # What the screen shows of the user's call window, in front, as RGB samples (every
            # 3rd pixel of every 3rd row).
            placed = front(user)
            if not placed:
                return None
            _, x, y, width, height = placed
            time.sleep(0.5)
            shots[0] += 1
            png = os.path.join(out or run.work, "%s-%03d.png" % (user, shots[0]))
            subprocess.run(["import", "-window", "root", "-crop",
                            "%dx%d+%d+%d" % (width, height, x, y), "+repage", png],
                           env=run.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=60)
            size = subprocess.run(["identify", "-format", "%w %h", png], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL).stdout.split()
            raw = subprocess.run(["convert", png, "-depth", "8", "rgb:-"],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
            if len(size) != 2 or not raw:
                return None
            width, height = int(size[0]), int(size[1])
            return [(x, y, raw[3 * (y * width + x):3 * (y * width + x) + 3])
                    for y in range(0, height, 3) for x in range(0, width, 3)
                    if 3 * (y * width + x) + 3 <= len(raw)]

        def near(pixel, colour):
            return all(abs(p - c) < 70 for p, c in zip(pixel, colour))

        def picture_of(samples, user):
            # The samples of the user's colour: their count and where they lie.
            found = [(x, y) for x, y, p in samples if near(p, COLOURS[user])]
            return found

        def seen_by(user, present):
            """Per far user, what the user's call window shows: "moving", "still" or "absent"
            (two captures a second apart), and the participant count."""
            first = capture(user)
            time.sleep(1.0)
            second = capture(user)
            if first is None or second is None:
                return participants(user), {far: "no capture" for far in present}
            shown = {}
            for far in USERS:
                if far == user:
                    continue
                a, b = picture_of(first, far), picture_of(second, far)
                if len(a) < 150 or len(b) < 150:
                    shown[far] = "absent"
                else:
                    shown[far] = "moving" if set(a) != set(b) else "still"
            return participants(user), shown

        def row(name, viewers, present, members=None):
            """Every viewer counts len(present) participants and shows each other present user's
            picture, moving, and no picture of a user not present."""
            seen = {}

            def holds():
                for viewer in viewers:
                    seen[viewer] = seen_by(viewer, present)
                return all(seen[v][0] == len(present) and
                           all(state == ("moving" if far in present else "absent")
                               for far, state in seen[v][1].items())
                           for v in viewers)
            def senders():
                # The senders whose sources the router's last report holds.
                reports = [line for line in run.services_lines if "conference: received" in line]
                return set(re.findall(r"sender=(\d+)", reports[-1])) if reports else set()
            # The router holds the sources of the members in the meeting alone: one sender each.
            members = (len(present),) if members is None else members
            ok = tried.poll(lambda: holds() and len(senders()) in members, 3 * DEADLINE,
                            pause=2.0)
            reports = [line for line in run.services_lines if "conference: received" in line]
            for viewer in viewers:
                count, shown = seen.get(viewer, (None, {}))
                print("%s %s: participants %s; %s" % (
                    name, viewer, count, ", ".join("%s %s" % (far, state)
                                                   for far, state in sorted(shown.items()))),
                      flush=True)
            # The sources the router receives, per sender: its id, payload type and packets.
            held = ["sender %s %s/%s %s" % (
                fields.get("sender"), fields.get("ssrc"), fields.get("pt"), fields.get("packets"))
                for fields in (dict(re.findall(r"(\w+)=(\S+)", entry))
                               for entry in reports[-1].split("conference: received ", 1)[-1]
                               .split("|"))] if reports else ["no report"]
            print("%s router holds: %s" % (name, ", ".join(held)), flush=True)
            if ok:
                print("row holds: %s" % name, flush=True)
            else:
                print("row failed: %s" % name, flush=True)
                failed.append(name)

        for user in USERS:
            join(user)
        run.place_windows()
        row("meeting", USERS, USERS)

        # The program killed: no leave, its connections just close.
        killed = arguments.kill
        staying = tuple(u for u in USERS if u != killed)
        def ended():
            return len([line for line in run.services_lines if "conference: ended:" in line])
        ends = ended()
        if arguments.silenced:
            silence(killed)
        os.kill(run.programs[killed].pid, signal.SIGKILL)
        run.programs[killed].wait()
        print("%s: program killed (SIGKILL) in the meeting" % killed, flush=True)
        if not arguments.silenced:
            if not tried.poll(lambda: ended() > ends, 3 * DEADLINE):
                raise RowFailed("the router never ended %s's membership:\n" % killed +
                                "\n".join(run.services_lines[-40:]))
            row("killed", staying, staying)

        # Started again with the same home, folders and devices.
        since = len(run.services_lines)
        log_before = len(road.library_log(killed))
        run.restart_program(killed)
        program = run.programs[killed]
        typed = [False]

        def signed_in():
            if program.poll() is not None:
                raise RowFailed("%s's program ended again: %s" % (
                    killed, run.log(killed + "-again")[-3000:]))
            if road.logged(r"manager: %s's endpoint (joined|came back), bound to %s$" % (
                    killed, killed), since) and \
                    road.contacts_window(program, products[killed]):
                return True
            if not typed[0] and road.visible(program, " - Log in") and \
                    road.attempt_over(killed, log_before):
                road.type_password(killed, road.visible(program, " - Log in")[0])
                typed[0] = True
            return False
        if not tried.poll(signed_in, 2 * DEADLINE):
            raise RowFailed("%s did not sign in again:\n%s\n%s" % (killed,
                "\n".join(run.services_lines[since:]), run.log(killed + "-again")[-3000:]))
        print("%s: started again with the same home, signed in%s" % (killed,
            " through the login window" if typed[0] else " by itself"), flush=True)
        join(killed)
        run.place_windows()
        if arguments.silenced:
            # The old membership may still be the router's (its session not yet ended): one
            # sender more than the users until it ends.
            row("rejoin", USERS, USERS, members=(len(USERS), len(USERS) + 1))
            if not tried.poll(lambda: ended() > ends, 6 * DEADLINE):
                raise RowFailed("the router never ended %s's old membership:\n" % killed +
                                "\n".join(run.services_lines[-40:]))
            print("the router ended %s's old membership" % killed, flush=True)
            row("ended", USERS, USERS)
        else:
            row("rejoin", USERS, USERS)

        if out:
            with open(os.path.join(out, "services.txt"), "w") as f:
                f.write("\n".join(run.services_lines))
            for user in USERS:
                with open(os.path.join(out, user + ".log"), "w") as f:
                    f.write(road.library_log(user))
        return 1 if failed else 0
    except (RowFailed, tried.Failed, subprocess.CalledProcessError) as failure:
        print("row failed: %s" % failure, file=sys.stderr)
        if out and road.run is not None:
            with open(os.path.join(out, "services.txt"), "w") as f:
                f.write("\n".join(road.run.services_lines))
            for user in USERS:
                with open(os.path.join(out, user + ".log"), "w") as f:
                    f.write(road.library_log(user))
        return 1
    finally:
        road.close()


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
