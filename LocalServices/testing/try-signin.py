#!/usr/bin/python3
"""tools/try's road, kept working: its services and one sign-in under Xvfb.

    try-signin.py --build BUILD-FOLDER --try TOOLS-TRY

On an Xvfb of its own (with openbox and trayer, as tools/try --tray starts them) it runs what
tools/try runs, from the build folder given: the namespaces, NabroLocalServices on 10.62.0.1 and
NabroDesktop as "alice" with the test picture and voice, then as "bob". Checked, in order:
  refusal   NabroLocalServices refuses an address beyond the loopback without --beyond-loopback
  services  it printed the portal of each account (under its address) and a password of 12
            characters each, different
  start     alice's login window shows with the test devices' label in its title (xdotool) and
            her tray icon is embedded under trayer
  signin    the password typed into the login window (portal and user were filled in) and Return:
            the services log alice's sign-in at the portal and her endpoint bound at the
            manager, and the login window gives way to the contacts window titled with her
            display name and the portal's host
  presence  the portal's contact search, asked over HTTPS as each user: bob, who never signed
            in, is Offline for alice; alice is Offline for bob before her sign-in and Online
            after it
  tray menu once bob has signed in too (the callee row's start), a right click on each user's
            tray icon (xdotool) maps the program's menu at the pointer, within the screen, and
            tools/try's placement of the new windows leaves it there; Escape closes it
  callee    bob signs in as alice did; a direct call of alice's to bob (her portal request,
            as another client of hers sends it) rings bob: his program shows the incoming-call
            window, whose Decline (clicked with xdotool) ends alice's alert and sends nobody
            into a conference, as does a second call's ring that nobody answers; a third call's
            Accept sends both endpoints into the call's conference, and bob's call window shows
  sound     in that call each speaker (its sink's monitor, parec) carries the other's test voice
            (tools/try's spoken sentence) for at least 90 % of its speech, within 10 dB of the
            level sent: both talking at once (neither hears the other's loudspeaker, so nothing
            is an echo) from the first recording in which the call's audio is up, then one
            talker at a time
  quit      bob, in that call, quits from his tray menu (a right click on his icon, then Up
            and Return): the call is left at once and the program gives the leave its time
            before it ends; meanwhile his call window is gone and his program shows "Call
            Ended" (as its log, read once it has ended, has it after the quit), the services
            hear him leave the call before his endpoint goes, and the program ends by itself
            with 0
  restart   alice's program killed (SIGKILL) and started again with the same home signs in
            by itself or shows the login window with its sign-in's failure, where she signs in;
            her endpoint is bound again and her contacts window shows
  restart without the key
            killed again and started with its stored secrets gone (the protected block of its
            config.xml, the portal's access key in it) but its manager and user kept: its
            endpoint joins the manager with the session from before, cannot answer the
            binding's challenge and is not bound; the login window asks for the password and
            alice is Offline for bob until she signed in there, Online after it
  services again
            NabroLocalServices ends with 0 on SIGTERM and leaves no temporary folder (its state
            folder holds no authority key); started again, it serves the same portal and
            passwords, alice's endpoint comes back to her manager and is bound there, and her
            contacts window stays
  kill      killed with SIGKILL, NabroLocalServices takes its children with it and its
            temporary folder is removed
  end       after the clean-up no namespace of the run is left and no process it started runs;
            the programs' logs hold no password
Exit status 0 when every row held, 1 otherwise (the reason on standard error).
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import wave

import numpy

from tryroad import DEADLINE, RowFailed, Road, load_try, unready


def piece_levels(samples, rate):
    """The level (dB against full scale, RMS) of each 25 ms piece of 16-bit samples."""
    size = rate // 40
    count = len(samples) // size
    pieces = numpy.asarray(samples[:count * size], dtype=float).reshape(count, size)
    return list(10 * numpy.log10(numpy.maximum((pieces ** 2).mean(axis=1), 1e-3) / 32768.0 ** 2))


def speech_heard(work, talker, listener):
    """How much of the talker's spoken sentence the listener's speaker plays: the share of the
    sentence's speech (its 25 ms pieces within 10 dB of its median speech level) that the
    recording has within 10 dB of that level too, where one whole sentence lines up best with
    the recording (a piece counts when the recording has it within 75 ms, as the play-out buffer
    may stretch or shorten pauses), and the median level of the recording over those pieces
    against the sentence's. The recording is as long as two sentences and their pauses and two
    seconds more, so one whole sentence is always in it wherever the loop is as it starts. The
    sentence is taken as the call's codec carries it: its telephone band (300-3400 Hz) only."""
    with wave.open(os.path.join(work, talker, "pulse", "voice.wav"), "rb") as f:
        rate = f.getframerate()
        data = f.readframes(f.getnframes())
    seconds = 2 * (len(data) // 2) // rate + 2
    spectrum = numpy.fft.rfft(numpy.frombuffer(data, dtype="<i2").astype(float))
    frequencies = numpy.fft.rfftfreq(len(data) // 2, 1.0 / rate)
    spectrum[(frequencies < 300) | (frequencies > 3400)] = 0
    sent = numpy.array(piece_levels(numpy.fft.irfft(spectrum, len(data) // 2), rate))
    speech = numpy.sort(sent[sent >= sent.max() - 30])
    median = speech[len(speech) // 2]
    wanted = numpy.flatnonzero(sent >= median - 10)
    pulse = os.path.join(work, listener, "pulse")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
           "PULSE_SERVER": "unix:" + os.path.join(pulse, "native"), "HOME": pulse,
           "XDG_RUNTIME_DIR": pulse}
    record = subprocess.run(["timeout", str(seconds), "parec", "--device=speaker.monitor",
                             "--raw", "--format=s16le", "--rate=%d" % rate, "--channels=1"],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    data = record.stdout[:len(record.stdout) // 2 * 2]
    heard = numpy.array(piece_levels(numpy.frombuffer(data, dtype="<i2"), rate) if data else [])
    if len(heard) < len(sent):
        return 0.0, -100.0
    # The loudest the recording has within 75 ms of each of its pieces.
    near = numpy.max([numpy.roll(heard, shift) for shift in range(-3, 4)], axis=0)
    best, level = 0, -100.0
    for offset in range(len(heard) - len(sent) + 1):
        found = near[offset + wanted] >= median - 10
        if found.sum() > best:
            best = int(found.sum())
            level = float(numpy.median(heard[offset + wanted][found])) - median
    return best / len(wanted), level


def start_time(pid):
    """The process's start time in clock ticks after boot, or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[19]
    except (OSError, IndexError):
        return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--try", required=True, dest="try_path")
    arguments = parser.parse_args()
    if unready():
        return 1
    tried = load_try(arguments.try_path)
    services_program = os.path.join(arguments.build, "LocalServices", "NabroLocalServices")

    # refusal
    refused = subprocess.run([services_program, "--listen", tried.SERVICES_ADDRESS],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    if refused.returncode != 2 or b"--beyond-loopback" not in refused.stderr:
        print("row failed: refusal: status %d, %r" % (refused.returncode, refused.stderr),
              file=sys.stderr)
        return 1
    print("row holds: refusal")

    road = Road(tried)
    started = []
    try:
        road.start(arguments.build)
        run = road.run
        tag = run.tag
        passwords = road.passwords
        member_status, xdotool, visible, logged = (road.member_status, road.xdotool,
                                                   road.visible, road.logged)
        library_log, attempt_over = road.library_log, road.attempt_over
        contacts_window, type_password, sign_in = (road.contacts_window, road.type_password,
                                                   road.sign_in)
        answer = road.answer

        def rectangle(window):
            # The window's place and size on the screen, and whether it is viewable and bypasses
            # the window manager; None once it is gone.
            info = subprocess.run(["xwininfo", "-id", window], env=run.env,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            text = info.stdout.decode("utf-8", "replace")
            values = dict(re.findall(r"^\s*(Absolute upper-left [XY]|Width|Height):\s+(-?\d+)",
                                     text, re.M))
            if info.returncode != 0 or len(values) != 4:
                return None
            return ((int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                     int(values["Width"]), int(values["Height"])),
                    "Map State: IsViewable" in text,
                    re.search(r"Override Redirect State:\s+yes", text) is not None)

        def touches(place, point):
            # The rectangle, one pixel wider all round, holds the point: a pop-up menu opens
            # with a corner at the pointer.
            x, y, width, height = place
            return x - 1 <= point[0] <= x + width and y - 1 <= point[1] <= y + height

        def tray_icon(program):
            # The program's window inside the tray host's panel (xwininfo's tree: the windows
            # indented under trayer's "panel"); the program's other native windows also carry
            # the embedding's property, so the panel tells the icon.
            tree = subprocess.run(["xwininfo", "-root", "-tree"], env=run.env,
                                  stdout=subprocess.PIPE).stdout.decode("utf-8", "replace")
            ours = {int(w) for w in visible(program, "")}
            panel = -1
            for line in tree.splitlines():
                indent = len(line) - len(line.lstrip())
                if panel >= 0 and line.strip() and indent <= panel:
                    panel = -1
                if re.match(r'\s+0x[0-9a-f]+ "panel": \("panel" "trayer"\)', line):
                    panel = indent
                    continue
                found = re.match(r'\s+(0x[0-9a-f]+) .*\("NabroDesktop" "NabroDesktop"\)', line)
                if panel >= 0 and found and int(found.group(1), 16) in ours:
                    return found.group(1)
            return None

        def tray_menu(user, quit=False):
            """The tray menu row for one user: a right click on the program's tray icon opens
            its menu at the pointer, on the screen, and tools/try's placement of the new windows
            (its loop's) leaves it there; Escape closes it. With quit, Up (it wraps to the last
            row) and Return choose Quit instead."""
            program = run.programs[user]
            screen = [int(v) for v in xdotool("getdisplaygeometry")[0].split()]
            tries = []
            for attempt in range(3):
                # The icon is clicked once two reads in a row find it viewable in one place:
                # the tray host lays its icons out again as they arrive.
                where = [None]

                def settled_icon():
                    icon = tray_icon(program)
                    first = rectangle(icon) if icon else None
                    where[0] = rectangle(icon) if icon else None
                    return icon if first and first[1] and first == where[0] else None
                icon = tried.poll(settled_icon, DEADLINE)
                if not icon:
                    raise RowFailed("tray menu: %s's tray icon is not in the tray host's panel, "
                                    "viewable in one place: %r" % (user, tries))
                x, y, width, height = where[0][0]
                press = (x + width // 2, y + height // 2)
                before = set(visible(program, ""))
                xdotool("mousemove", "--sync", str(press[0]), str(press[1]))
                xdotool("click", "3")

                def menu():
                    for window in visible(program, ""):
                        seen = rectangle(window) if window not in before else None
                        if seen and seen[1] and seen[2]:
                            return window, seen[0]
                    return None
                opened = tried.poll(menu, DEADLINE)
                if opened:
                    break
                tries.append("try %d: no pop-up of %s's program after a right click at %d,%d "
                             "on its icon at %r" % (attempt + 1, user, press[0], press[1],
                                                    where[0][0]))
            else:
                raise RowFailed("tray menu: the menu did not open: %r" % tries)
            window, place = opened
            if not touches(place, press):
                raise RowFailed("tray menu: %s's menu opened at %r, away from the press at %r "
                                "on the icon" % (user, place, press))
            if place[0] < 0 or place[1] < 0 or place[0] + place[2] > screen[0] or \
                    place[1] + place[3] > screen[1]:
                raise RowFailed("tray menu: %s's menu at %r leaves the screen %r" % (
                    user, place, screen))
            # What tools/try's loop does while it runs, twice as it would over a second.
            run.place_windows()
            run.place_windows()
            now = rectangle(window)
            if not now or not now[1] or now[0] != place:
                raise RowFailed("tray menu: after tools/try's placement %s's menu, opened at %r "
                                "by the icon, is at %r" % (user, place, now))
            if quit:
                xdotool("key", "Up")
                xdotool("key", "Return")
                return
            xdotool("key", "Escape")
            if not tried.poll(lambda: not (rectangle(window) or (None, False))[1], DEADLINE):
                raise RowFailed("tray menu: %s's menu stays open after Escape" % user)
            print("tray menu: %s's menu opened at %r by the press at %r and stayed there" % (
                user, place, press))

        # start, signin
        _, alice_product = sign_in("alice")
        started = [(p.pid, start_time(p.pid)) for _, p in run.processes]

        # presence
        if not tried.poll(lambda: member_status("bob") == "Online", DEADLINE):
            raise RowFailed("presence: alice signed in is %s for bob" % member_status("bob"))
        if member_status("alice") != "Offline":
            raise RowFailed("presence: bob, never signed in, is %s for alice" %
                            member_status("alice"))
        print("row holds: presence")

        # callee
        _, bob_product = sign_in("bob")
        started = [(p.pid, start_time(p.pid)) for _, p in run.processes]

        # tray menu
        for user in ("alice", "bob"):
            tray_menu(user)
        print("row holds: tray menu")

        # Decline (the right button), and a ring nobody answers (it rings for 30 s): alice's
        # alert ends, nobody is sent into a conference.
        for button_x, outcome in ((392, r"bob declines the call of alice$"),
                                  (None, r"bob did not answer the call of alice$")):
            since = answer(button_x, outcome)
            if logged(r"sent into the conference", since):
                raise RowFailed("callee: a call not accepted sent an endpoint into a "
                                "conference:\n" + "\n".join(run.services_lines[since:]))
        # Accept (the left button): both into the call's conference, bob's call window shows.
        road.accept_call()
        print("row holds: callee")

        # sound: in the call each speaker plays the other's spoken sentence, about as loud as
        # it was sent, both while both talk (the echo suppressor's double talk) and while the
        # listener's own microphone is silent.
        def voice_muted(user, muted):
            pulse = os.path.join(run.work, user, "pulse")
            subprocess.run(["pactl", "set-sink-mute", "voice", "1" if muted else "0"],
                           env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                                "PULSE_SERVER": "unix:" + os.path.join(pulse, "native"),
                                "HOME": pulse, "XDG_RUNTIME_DIR": pulse}, check=True)
        # Both at once first, as on tools/try's road where each microphone has spoken all the
        # time since the call began: neither program hears the other's loudspeaker, so nothing
        # either hears is an echo and each direction still carries its talker's speech.
        both_heard = {}

        def both_carried():
            def measure(talker, listener):
                both_heard[talker] = speech_heard(run.work, talker, listener)
            threads = [threading.Thread(target=measure, args=pair)
                       for pair in (("alice", "bob"), ("bob", "alice"))]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            print("sound: while both talk, bob's speaker plays %.0f %% of alice's speech at "
                  "%.1f dB and alice's %.0f %% of bob's at %.1f dB" % (
                      100 * both_heard["alice"][0], both_heard["alice"][1],
                      100 * both_heard["bob"][0], both_heard["bob"][1]), flush=True)
            return whole()

        def whole():
            return all(share >= 0.9 and abs(level) <= 10 for share, level in both_heard.values())

        def both_told():
            return "bob hears %.0f %% of alice's speech at %.1f dB and alice %.0f %% of bob's at " \
                "%.1f dB against what was sent" % (
                    100 * both_heard["alice"][0], both_heard["alice"][1],
                    100 * both_heard["bob"][0], both_heard["bob"][1])
        # Once both speakers play something of the other's speech (the call's audio is up),
        # that recording, from the call's first seconds, and the next two each carry both
        # talkers whole: a suppressor that takes one talker for the other's echo loses it for a
        # while, then may let it through by chance.
        if not tried.poll(lambda: both_carried() or
                          all(share >= 0.2 for share, _ in both_heard.values()), DEADLINE,
                          pause=1.0):
            raise RowFailed("sound: while both talk, the speakers play too little of the other's "
                            "speech for the call's audio to be up: %r" % both_heard)
        if not whole():
            raise RowFailed("sound: in the call's first seconds, while both talk, " + both_told())
        for _ in range(2):
            if not both_carried():
                raise RowFailed("sound: while both talk, " + both_told())
        print("sound: while both talk, " + both_told())
        # Then one talker at a time.
        for talker, listener in (("alice", "bob"), ("bob", "alice")):
            voice_muted(listener, True)
            voice_muted(talker, False)
            heard = [0.0, -100.0]

            def carried():
                heard[:] = speech_heard(run.work, talker, listener)
                return heard[0] >= 0.9 and abs(heard[1]) <= 10
            if not tried.poll(carried, DEADLINE, pause=1.0):
                raise RowFailed("sound: %s's speaker plays %.0f %% of %s's speech, at %.1f dB "
                                "against what was sent" % (listener, 100 * heard[0], talker,
                                                          heard[1]))
            print("sound: %s hears %.0f %% of %s's speech, at %.1f dB against what was sent" % (
                listener, 100 * heard[0], talker, heard[1]))
        print("row holds: sound")

        # quit: bob quits in the call. His call window is read from the X server before the
        # quit; what his program showed once it was chosen is read from its own log once it has
        # ended: the box goes with the program a few seconds later, sooner than a busy machine
        # may get round to reading its windows.
        bob = run.programs["bob"]
        since = len(run.services_lines)
        before = set(visible(bob, ""))
        call_title = bob_product + " - Alice"
        if call_title not in [xdotool("getwindowname", w)[0] for w in before]:
            raise RowFailed("quit: bob's call window is not showing before the quit: %r" % (
                [xdotool("getwindowname", w)[0] for w in before]))
        tray_menu("bob", quit=True)
        if not tried.poll(lambda: bob.poll() is not None, DEADLINE):
            raise RowFailed("quit: bob's program does not end after Quit")
        if bob.returncode != 0:
            raise RowFailed("quit: bob's program ended with %d: %s" % (bob.returncode,
                                                                      run.log("bob")[-3000:]))
        quit_line = "Quit in a call: the call is left"
        box_line = 'Showing the message "Call Ended", no call window showing'
        program_lines = []
        for folder, _, names in os.walk(os.path.join(run.work, "bob")):
            for name in sorted(names):
                if name.endswith(".log"):
                    with open(os.path.join(folder, name), "rb") as f:
                        program_lines += [
                            line.strip() for line in
                            f.read().decode("utf-8", "replace").splitlines()
                            if quit_line in line or "Showing the message" in line]
        quits = [number for number, line in enumerate(program_lines) if quit_line in line]
        if not quits:
            raise RowFailed("quit: bob's program did not log the quit in its call: %r" %
                            program_lines[-4:])
        if not any(box_line in line for line in program_lines[quits[-1]:]):
            raise RowFailed("quit: bob's program did not show \"Call Ended\" without its call "
                            "window after the quit: %r" % program_lines[quits[-1]:])

        def line_of(pattern):
            for number, line in enumerate(run.services_lines[since:]):
                if re.search(pattern, line):
                    return number
            return None
        tried.poll(lambda: line_of(r"manager: bob's endpoint left$") is not None, DEADLINE)
        left_call = line_of(r"bob left the direct call, which ends for alice$")
        endpoint_gone = line_of(r"manager: bob's endpoint left$")
        if left_call is None or endpoint_gone is None or left_call > endpoint_gone:
            raise RowFailed("quit: the services did not hear bob leave the call before his "
                            "endpoint went:\n" + "\n".join(run.services_lines[since:]))
        print("row holds: quit (\"Call Ended\" without the call window, the call left, ended "
              "with 0)")

        # restart
        killed = run.programs["alice"]
        killed.send_signal(signal.SIGKILL)
        killed.wait(60)
        since = len(run.services_lines)
        log_from = len(library_log("alice"))
        run.restart_program("alice")
        again = run.programs["alice"]
        started = [(p.pid, start_time(p.pid)) for _, p in run.processes]

        def signed_in_again():
            return contacts_window(again, alice_product)

        def restarted():
            if again.poll() is not None:
                raise RowFailed("restart: the program ended with %d: %s" % (
                    again.returncode, run.log("alice-again")[-3000:]))
            login = visible(again, " - Log in")
            if login and attempt_over("alice", log_from):
                return "login", login[0]
            return ("contacts", None) if signed_in_again() else None
        reached = tried.poll(restarted, DEADLINE)
        if not reached:
            raise RowFailed("restart: neither signed in nor asked to sign in: %r\n%s" % (
                [xdotool("getwindowname", w)[0] for w in visible(again, "")],
                library_log("alice")[log_from:][-3000:]))
        if reached[0] == "login":
            type_password("alice", reached[1])
            if not tried.poll(signed_in_again, DEADLINE):
                raise RowFailed("restart: no contacts window after the sign-in: %r\n%s" % (
                    [xdotool("getwindowname", w)[0] for w in visible(again, "")],
                    library_log("alice")[log_from:][-3000:]))
        if not logged(r"manager: alice's endpoint joined, bound to alice$", since):
            raise RowFailed("restart: alice's endpoint was not bound again:\n" +
                            "\n".join(run.services_lines[since:]))
        print("row holds: restart (%s)" % ("signed in by itself" if reached[0] == "contacts"
                                           else "signed in from the login window"))

        # restart without the key
        killed = run.programs["alice"]
        killed.send_signal(signal.SIGKILL)
        killed.wait(60)
        # The stored secrets (the access key among them) as the program finds them when it
        # cannot read its protected block: gone, its manager's address and its user still there.
        config = os.path.join(run.work, "alice", "home", ".nabro", "NabroDesktop", "config.xml")
        with open(config, encoding="utf-8") as f:
            stored = f.read()
        without = re.sub(r'<value name="Protected Zone">.*?</value>', "", stored, flags=re.S)
        if without == stored:
            raise RowFailed("restart without the key: no protected block in %s" % config)
        with open(config, "w", encoding="utf-8") as f:
            f.write(without)
        since = len(run.services_lines)
        log_from = len(library_log("alice"))
        run.restart_program("alice")
        again = run.programs["alice"]
        started = [(p.pid, start_time(p.pid)) for _, p in run.processes]

        def binding_told():
            # The manager's word on the endpoint that joined with the session kept from before.
            for line in run.services_lines[since:]:
                if re.search(r"manager: alice's endpoint joined, (bound|but)", line):
                    return line
            return None
        told = tried.poll(binding_told, DEADLINE)
        if not told:
            raise RowFailed("restart without the key: alice's endpoint did not join:\n" +
                            "\n".join(run.services_lines[since:]))
        # Unable to answer the binding's challenge, the endpoint is not bound: nobody is shown
        # alice online while her program asks for the password.
        if told.endswith("bound to alice"):
            raise RowFailed("restart without the key: %s" % told)
        login = tried.poll(lambda: attempt_over("alice", log_from) and
                           visible(again, " - Log in"), DEADLINE)
        if not login:
            raise RowFailed("restart without the key: no login window after the failed "
                            "sign-in: %r\n%s" % (
                                [xdotool("getwindowname", w)[0] for w in visible(again, "")],
                                library_log("alice")[log_from:][-3000:]))
        shown = member_status("bob")
        if shown != "Offline" or logged(r"portal: alice is shown online$", since):
            raise RowFailed("restart without the key: alice is %s for bob while her program "
                            "asks for the password:\n%s" % (
                                shown, "\n".join(run.services_lines[since:])))
        type_password("alice", login[0])
        if not tried.poll(signed_in_again, DEADLINE):
            raise RowFailed("restart without the key: no contacts window after the sign-in: "
                            "%r" % [xdotool("getwindowname", w)[0] for w in visible(again, "")])
        if not tried.poll(lambda: member_status("bob") == "Online", DEADLINE):
            raise RowFailed("restart without the key: signed in again, alice is %s for bob" %
                            member_status("bob"))
        print("row holds: restart without the key (%s; Offline for bob until she signed in)" %
              told.split(": ", 1)[1])

        # services again
        folder = os.path.join(run.work, "services")
        if not os.listdir(folder):
            raise RowFailed("services again: the services' temporary folder is not where it "
                            "was looked for")
        before = dict(run.accounts)
        services = run.services
        run.stop_services()
        if services.returncode != 0 or os.listdir(folder):
            raise RowFailed("services again: NabroLocalServices ended with %d, leaving %r" % (
                services.returncode, os.listdir(folder)))
        state = os.path.join(run.work, "services-state")
        if not os.path.isfile(os.path.join(state, "state")) or \
                any(name.endswith("ca.key") for name in os.listdir(state)):
            raise RowFailed("services again: the state folder holds %r" % os.listdir(state))
        seen = len(run.services_lines)
        run.accounts = {}
        run.start_services()
        if run.accounts != before:
            raise RowFailed("services again: served %r, before %r" % (run.accounts, before))

        def logged_again(pattern):
            return any(re.search(pattern, line) for line in run.services_lines[seen:])
        # The endpoint connects to the manager again and goes on with its session (or signs in
        # anew); bound there, the program is signed in as before.
        if not tried.poll(lambda: logged_again(r"manager: alice's endpoint (came back|joined), "
                                               r"bound to alice$"), DEADLINE):
            raise RowFailed("services again: alice's endpoint was not bound again:\n" +
                            "\n".join(run.services_lines[seen:]) + library_log("alice")[-6000:])
        if not contacts_window(again, alice_product):
            raise RowFailed("services again: the contacts window went: %r" % (
                [xdotool("getwindowname", w)[0] for w in visible(again, "")]))
        print("row holds: services again")

        # kill
        services = run.services

        def descendants():
            found, grew = set(), True
            while grew:
                grew = False
                for entry in os.listdir("/proc"):
                    if not entry.isdigit() or int(entry) in found:
                        continue
                    try:
                        with open("/proc/%s/stat" % entry) as f:
                            parent = int(f.read().rsplit(")", 1)[1].split()[1])
                    except (OSError, IndexError, ValueError):
                        continue
                    if parent == services.pid or parent in found:
                        found.add(int(entry))
                        grew = True
            return found
        children = descendants()
        if len(children) < 3:
            raise RowFailed("kill: NabroLocalServices runs %d children" % len(children))
        services.kill()
        services.wait()

        def running(pid):
            # A zombie has ended; only its parent's wait is missing.
            try:
                with open("/proc/%d/stat" % pid) as f:
                    return f.read().rsplit(")", 1)[1].split()[0] != "Z"
            except (OSError, IndexError):
                return False

        def gone():
            return not any(running(pid) for pid in children) and not os.listdir(folder)
        if not tried.poll(gone, DEADLINE):
            raise RowFailed("kill: left %r and %r" % (
                [pid for pid in children if running(pid)], os.listdir(folder)))
        print("row holds: kill (%d children ended)" % len(children))

        # end
        log = run.log("alice") + run.log("alice-again") + run.log("bob")
        road.run = None
        run.close()
        left = subprocess.run(["ip", "netns", "list"], stdout=subprocess.PIPE).stdout.decode()
        if tag in left:
            raise RowFailed("end: namespaces left: " + left)
        # A process id the system gave to another process since is not one of ours: the start
        # time tells them apart.
        running = [pid for pid, since in started if since and start_time(pid) == since]
        if running:
            raise RowFailed("end: processes left: %r" % running)
        if any(p in log for p in passwords):
            raise RowFailed("end: the program's log holds a password")
        print("row holds: end")
        return 0
    except (RowFailed, tried.Failed, subprocess.CalledProcessError) as failure:
        print("row failed: %s" % failure, file=sys.stderr)
        if road.run is not None:
            print("services:\n" + "\n".join(road.run.services_lines), file=sys.stderr)
            # The screen as the failure left it, beside the logs.
            picture = tempfile.mkstemp(prefix="nabro-try-", suffix=".png")
            os.close(picture[0])
            shown = subprocess.run(["import", "-window", "root", picture[1]], env=road.run.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   timeout=60).returncode == 0
            kept = road.run.close(keep_logs=True)
            road.run = None
            if shown and kept:
                shutil.move(picture[1], os.path.join(kept, "failed.png"))
            else:
                os.remove(picture[1])
            print("the run's logs are kept in %s" % kept, file=sys.stderr)
        return 1
    finally:
        road.close()


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
