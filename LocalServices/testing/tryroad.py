#!/usr/bin/python3
"""tools/try's road under Xvfb, as the sign-in run (try-signin.py) and bench/meeting_memory.py
take it: an Xvfb of its own with openbox and trayer, the namespaces, NabroLocalServices on
10.62.0.1 and NabroDesktop as alice and bob with the test picture and voice, their sign-ins
through the login windows and alice's direct calls to bob. Each step that fails raises
RowFailed with the reason."""

import importlib.machinery
import os
import re
import subprocess
import sys
import time
import types

# The drivers' shared helpers, in the source tree's tools/testing.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                "tools", "testing"))
import xdisplay  # noqa: E402

DEADLINE = 90.0


class RowFailed(Exception):
    pass


def load_try(path):
    # tools/try has no .py suffix, so it is loaded by its path into a module of its own.
    module = types.ModuleType("nabro_try")
    module.__file__ = path
    importlib.machinery.SourceFileLoader("nabro_try", path).exec_module(module)
    return module


def unready():
    """Why the road cannot be taken here (a tool missing, or not root), told on standard error;
    None when it can."""
    for tool in ("Xvfb", "xdpyinfo", "openbox", "trayer", "xwininfo", "xdotool", "xprop",
                 "pulseaudio", "pactl", "ip", "openssl"):
        if not subprocess.run(["sh", "-c", "command -v " + tool],
                              stdout=subprocess.DEVNULL).returncode == 0:
            print("missing: %s (tools/install-deps.sh)" % tool, file=sys.stderr)
            return "missing " + tool
    if os.geteuid() != 0:
        print("the run makes network namespaces: it needs root", file=sys.stderr)
        return "not root"
    return None


class Road:
    """One run on the road: its tools/try run (run) and Xvfb (xvfb), kept from the moment they
    exist so that a failure part of the way still closes them, and the helpers its rows use."""

    def __init__(self, tried):
        self.tried = tried
        self.run = None
        self.xvfb = None

    def start(self, build, users=("alice", "bob")):
        """The display, the namespaces and the services; the services row and the presence
        before any sign-in. The helpers become attributes of the road. Besides alice and bob,
        users may name carol and dave (a meeting of four programs)."""
        tried = self.tried
        products = {}
        # No session bus runs here. Left unset, each program's toolkit would fork the
        # (sanitized, many-threaded) program to autolaunch one as its event loop starts and wait
        # for that child, and a child stalled before its exec would hold the login window for good.
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
               "DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS")
               or "unix:path=/nonexistent/bus"}
        # A thread-sanitized build's options (its suppressions among them) are the run's.
        if os.environ.get("TSAN_OPTIONS"):
            env["TSAN_OPTIONS"] = os.environ["TSAN_OPTIONS"]
        run = tried.Try(build, env=env, users=tuple(users), tray=True)
        self.run = run
        # The program reaches the server through its socket file from a namespace of its own:
        # the shared helper chooses a number no other run's server takes, and the first client
        # starts once the server answers through that file.
        xvfb, display = xdisplay.start_xvfb(os.path.join(run.work, "xvfb.log"))
        self.xvfb = xvfb
        if xvfb is None:
            raise RowFailed("Xvfb did not start: " + run.log("xvfb"))
        run.env["DISPLAY"] = display
        silent = xdisplay.display_answers(display, env=run.env)
        if silent:
            raise RowFailed("the display %s does not answer: %s" % (display, silent))
        run.start_tray()
        # A mark of this run on the root window: a client in the program's namespace that sees
        # it reaches this run's server, not another run's that took the same socket file.
        subprocess.run(["xprop", "-root", "-f", "ND_TRY_RUN", "8s", "-set", "ND_TRY_RUN",
                        run.tag], env=run.env, check=True, stdout=subprocess.DEVNULL)
        run.make_network()
        for side in ("a", "b"):
            silent = xdisplay.display_answers(display, env=run.env, namespace=run.tag + side)
            if silent:
                raise RowFailed("the display %s does not answer in %s%s: %s" % (
                    display, run.tag, side, silent))

        def foreign_display():
            # Empty while the program's namespace reaches this run's server.
            seen = subprocess.run(["ip", "netns", "exec", run.tag + "a", "xprop", "-root",
                                   "ND_TRY_RUN"], env=run.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT).stdout.decode("utf-8", "replace")
            return "" if '"%s"' % run.tag in seen else seen.strip()
        foreign = foreign_display()
        if foreign:
            raise RowFailed("the display %s seen from %sa is not this run's: %s" % (
                display, run.tag, foreign))
        run.start_services()
        tag = run.tag

        # services
        portal = run.accounts.get("alice", ("", ""))[0]
        passwords = [password for _, password in run.accounts.values()]
        if sorted(run.accounts) != sorted(users) or \
                not re.fullmatch(r"https://10\.62\.0\.1:\d+/alice", portal) or \
                any(len(p) != 12 for p in passwords) or len(set(passwords)) != len(users):
            raise RowFailed("services: %r" % run.accounts)
        print("row holds: services")

        def member_status(user):
            # The status of the one member among the user's contacts, as the portal answers it.
            address, secret = run.accounts[user]
            body = ('<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope xmlns:soapenv='
                    '"http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body>'
                    '<SearchMyContactsRequest/></soapenv:Body></soapenv:Envelope>')
            answer = subprocess.run(
                ["ip", "netns", "exec", tag + "a", "curl", "-sSk", "--max-time", "30",
                 "-u", "%s:%s" % (user, secret), "-H", "Content-Type: text/xml;charset=UTF-8",
                 "-H", "SOAPAction: SearchMyContactsRequest", "--data-binary", body,
                 address + "/services/NabroPortalUserService"],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout.decode("utf-8",
                                                                               "replace")
            found = re.findall(r"<ns:EntityType>Member</ns:EntityType>.*?"
                               r"<ns:MemberStatus>(\w+)</ns:MemberStatus>", answer)
            return found[0] if len(found) == 1 else "no member in %r" % answer[-400:]
        before = (member_status("alice"), member_status("bob"))
        if before != ("Offline", "Offline"):
            raise RowFailed("presence: before any sign-in, bob for alice and alice for bob: %r"
                            % (before,))

        def xdotool(*words):
            return subprocess.run(["xdotool"] + list(words), env=run.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL).stdout.decode().split("\n")

        def inner_windows_outside(window):
            # The descendants of the window whose upper left corner lies outside it (xwininfo's
            # tree gives each one's absolute place after its size), with their places.
            def place(words):
                return subprocess.run(["xwininfo"] + words, env=run.env, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL).stdout.decode("utf-8", "replace")
            top = place(["-id", window])
            values = dict(re.findall(r"^\s*(Absolute upper-left [XY]|Width|Height):\s+(-?\d+)",
                                     top, re.M))
            if len(values) != 4:
                return ["no geometry of %s" % window]
            x, y = int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])
            width, height = int(values["Width"]), int(values["Height"])
            outside = []
            for line in place(["-tree", "-id", window]).splitlines():
                child = re.search(r"^\s*(0x[0-9a-f]+) .*\s(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+"
                                  r"\+(-?\d+)\+(-?\d+)\s*$", line)
                if not child:
                    continue
                cx, cy = int(child.group(4)), int(child.group(5))
                if not (x <= cx < x + width and y <= cy < y + height):
                    outside.append("%s at %d,%d" % (child.group(1), cx, cy))
            return outside

        def visible(program, name):
            return [w for w in xdotool("search", "--all", "--onlyvisible", "--pid",
                                       str(program.pid), "--name", name) if w]

        def logged(pattern, since=0):
            return any(re.search(pattern, line) for line in run.services_lines[since:])

        def library_log(user):
            folder = os.path.join(run.work, user, "home", ".nabro", "NabroDesktop")
            text = ""
            for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
                if name.startswith("NabroDesktop_"):
                    with open(os.path.join(folder, name), "rb") as f:
                        text += f.read().decode("utf-8", "replace")
            return text

        def attempt_over(user, since=0):
            # The start's own sign-in attempt (nothing it could sign in with) fails, shows the
            # window and then refills its portal list from the history asked for then, which
            # also empties the password field: the password is typed after that.
            text = library_log(user)[since:]
            # Told as a failure, or, with nothing stored to sign in with, as the user's turn.
            failed = max(text.find("Setting Portal state to "
                                   "ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED"),
                         text.find("Nothing stored to sign in with"))
            # The start asked for the history once before.
            refilled = "Login cache refreshed from the portal history"
            return failed >= 0 and text.count(refilled) >= 2 and refilled in text[failed:]

        def starting_up(w):
            # The logging-in window ("Starting up..."), titled alike, has a size of its own.
            geometry = subprocess.run(["xwininfo", "-id", w], env=run.env,
                                      stdout=subprocess.PIPE).stdout.decode()
            return re.search(r"Width: 250\s+Height: 230", geometry) is not None

        def contacts_window(program, product):
            if visible(program, " - Log in"):
                return None
            # A normal window, not the banner dialog titled alike, nor the logging-in window.
            return [w for w in visible(program, "") if
                    xdotool("getwindowname", w)[0] == product and
                    b"_NET_WM_WINDOW_TYPE_NORMAL" in subprocess.run(
                        ["xprop", "-id", w, "_NET_WM_WINDOW_TYPE"], env=run.env,
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout and
                    not starting_up(w)]

        def top_window_at(x, y):
            # The topmost shown client window, in the window manager's stacking order, that
            # holds the screen's point, with every shown window from the bottom up (for the
            # row's report): (window, description).
            top, _ = xdisplay.client_at(run.env, (x, y))
            described = ["%d %r %dx%d+%d+%d" % (window, xdotool("getwindowname", str(window))[0],
                                                width, height, left, upper)
                         for window, (left, upper, width, height) in xdisplay.shown_clients(run.env)]
            return (str(top) if top is not None else ""), "; ".join(described)

        def pointer():
            # The pointer's place on the screen.
            found = dict(re.findall(r"^([XY])=(\d+)$", "\n".join(
                xdotool("getmouselocation", "--shell")), re.M))
            return int(found.get("X", -1)), int(found.get("Y", -1))

        def type_password(user, window):
            def active():
                xdotool("windowactivate", window)
                return xdotool("getactivewindow")[0] == window
            if not tried.poll(active, DEADLINE):
                raise RowFailed("%s's login window does not take the focus" % user)
            # The portal and the user name are filled in. The password field, at its place in
            # the window's layout (351, 208: the fields' panel 5 px in, the field at 256,192,
            # 181x22), takes the focus from a click there: where the focus starts depends on
            # whether the window was refilled from the portal history before the keys came.
            covered = []

            def password_field_on_top():
                xdotool("windowactivate", window)
                xdotool("mousemove", "--window", window, "351", "208")
                top, described = top_window_at(*pointer())
                if top != window:
                    covered.append(described)
                return top == window
            if not tried.poll(password_field_on_top, DEADLINE):
                raise RowFailed("%s's login window is not the top window at its password field: "
                                "%s" % (user, covered[-1] if covered else ""))
            xdotool("click", "1")
            xdotool("key", "ctrl+a")
            xdotool("type", "--delay", "30", run.accounts[user][1])
            xdotool("key", "Return")

        def sign_in(user):
            """The start and signin rows for one user; the contacts window and the product's
            name."""
            run.start_program(user, real_camera=False)
            program = run.programs[user]

            def login_window():
                # A program that ended (no tray on its display, say) shows no window later.
                if program.poll() is not None:
                    raise RowFailed("start: %s's program ended with %d: %s" % (
                        user, program.returncode, run.log(user)[-3000:]))
                return visible(program, " - Log in")
            login = tried.poll(login_window, DEADLINE)
            if not login:
                raise RowFailed("start: no login window of %s (the display seen from the "
                                "program's namespace: %s): %s" % (
                                    user, foreign_display() or "this run's",
                                    run.log(user)[-3000:]))
            title = xdotool("getwindowname", login[0])[0]
            label = "(%s, test camera, test voice) - " % user
            if label not in title:
                raise RowFailed("start: the title does not say the test devices: %r" % title)

            def tray_icons():
                tree = subprocess.run(["xwininfo", "-root", "-tree"], env=run.env,
                                      stdout=subprocess.PIPE).stdout.decode("utf-8", "replace")
                return len(re.findall(r'\("NabroDesktop" "NabroDesktop"\)\s+22x22', tree)) >= \
                    len(run.programs)
            if not tried.poll(tray_icons, DEADLINE):
                raise RowFailed("start: no tray icon of %s under trayer" % user)
            print("row holds: start (%s)" % title)

            # signin
            window = login[0]

            if not tried.poll(lambda: attempt_over(user), DEADLINE):
                raise RowFailed("signin: %s's own sign-in attempt did not end: %s" % (
                    user, run.log(user)[-3000:]))
            type_password(user, window)
            if not tried.poll(lambda: logged(r"portal: POST /%s/services/\S+ logIn$" % user),
                              DEADLINE):
                raise RowFailed("signin: the portal logged no sign-in of %s:\n%s" % (
                    user, "\n".join(run.services_lines)))
            if not tried.poll(lambda: logged(r"manager: %s's endpoint joined, bound to %s$" % (
                    user, user)), DEADLINE):
                raise RowFailed("signin: %s's endpoint was not bound:\n%s" % (
                    user, "\n".join(run.services_lines)))
            # The contacts window is titled with the product's name (and the label) alone.
            product = title[:-len(" - Log in")]

            contacts = tried.poll(lambda: contacts_window(program, product), DEADLINE)
            if not contacts:
                raise RowFailed("signin: no contacts window of %s: %r\n%s" % (
                    user, [xdotool("getwindowname", w)[0] for w in visible(program, "")],
                    run.log(user)[-3000:]))
            print("row holds: signin (%s)" % xdotool("getwindowname", contacts[0])[0])
            products[user] = product
            return contacts[0], product

        def call_bob():
            # Alice's direct call to bob, as her client asks her portal for it.
            body = ('<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope xmlns:soapenv='
                    '"http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body>'
                    '<DirectCallRequest><entityID>bob-entity</entityID></DirectCallRequest>'
                    '</soapenv:Body></soapenv:Envelope>')
            subprocess.run(["ip", "netns", "exec", run.tag + "a", "curl", "-s", "-o", "/dev/null",
                            "--cacert", run.authority, "-H", "Content-Type: text/xml",
                            "-H", 'SOAPAction: "DirectCallRequest"', "--data-binary", body,
                            run.accounts["alice"][0] + "/services/v1_1/NabroPortalUserService"],
                           env=run.env, check=True, timeout=60)

        def settled(window):
            # The window's place and size, unchanged over a short while.
            first = xdotool("getwindowgeometry", window)
            time.sleep(0.3)
            return first == xdotool("getwindowgeometry", window)

        def answer(button_x, outcome):
            # The incoming-call window: a window of bob's titled with the product's name that
            # was not shown before the call. Clicked at the button's middle, or, without a
            # button, left ringing.
            bob = run.programs["bob"]
            bob_product = products["bob"]
            before = set(visible(bob, ""))
            since = len(run.services_lines)
            call_bob()
            if not tried.poll(lambda: logged(r"manager: bob rings for alice$", since), DEADLINE):
                raise RowFailed("callee: bob was not rung:\n" +
                                "\n".join(run.services_lines[since:]))

            def incoming_window():
                # Of the size its layout gives it (558x131, the buttons' places below are of
                # that layout): the program's other boxes titled with the product's name (its
                # message boxes) are not it.
                for w in visible(bob, ""):
                    if w not in before and xdotool("getwindowname", w)[0] == bob_product and \
                            "Geometry: 558x131" in "\n".join(xdotool("getwindowgeometry", w)):
                        return w
                return None
            window = tried.poll(incoming_window, DEADLINE)
            if not window:
                raise RowFailed("callee: bob's program shows no incoming-call window: %r\n%s" % (
                    [xdotool("getwindowname", w)[0] for w in visible(bob, "")],
                    run.log("bob")[-3000:]))
            covered = []
            if button_x is not None:
                # A click can land before the window manager has placed the window or before
                # its buttons take input (a busy machine): clicked again, a few seconds apart,
                # while the window stays and the services have not logged the answer. The
                # ringing window must be the one under the pointer: a window of the program's
                # over it (the missed calls the last ring left, in the middle of the screen
                # too) would hide it from a user, and is told as the row's fault.
                end = time.monotonic() + DEADLINE
                while not logged(outcome, since) and time.monotonic() < end:
                    if window in visible(bob, ""):
                        tried.poll(lambda: settled(window), 5.0)
                        xdotool("windowactivate", window)
                        xdotool("mousemove", "--window", window, str(button_x), "106")
                        top, described = top_window_at(*pointer())
                        if top == window:
                            xdotool("click", "1")
                        else:
                            covered.append("%s is on top at the pointer %r; shown from the bottom "
                                           "up: %s" % (top, pointer(), described))
                    tried.poll(lambda: logged(outcome, since), 5.0)
            if covered and logged(outcome, since):
                print("callee: bob's ringing window %s was covered before a click took it: %s"
                      % (window, covered[0]))
            if not tried.poll(lambda: logged(outcome, since), DEADLINE):
                raise RowFailed("callee: the services did not log %r:\n%s%s" % (
                    outcome, "\n".join(run.services_lines[since:]),
                    "".join("\nthe ringing window %s was covered: %s" % (window, c)
                            for c in covered[:2])))
            if not tried.poll(lambda: window not in visible(bob, ""), DEADLINE):
                raise RowFailed("callee: the incoming-call window stays after the answer")
            return since

        def accept_call():
            """Bob accepts alice's call (the left button): both are sent into the call's
            conference and bob's call window shows, its inner windows inside it after
            tools/try's placement."""
            bob = run.programs["bob"]
            bob_product = products["bob"]
            since = answer(254, r"bob accepts the call of alice$")
            for user, far in (("alice", "Bob"), ("bob", "Alice")):
                if not tried.poll(lambda: logged(r'manager: %s sent into the conference "%s"$' % (
                        user, far), since), DEADLINE):
                    raise RowFailed("callee: %s was not sent into the call:\n%s" % (
                        user, "\n".join(run.services_lines[since:])))
            if not tried.poll(lambda: logged(r"conference: join:call-alice-bob", since),
                              DEADLINE):
                raise RowFailed("callee: nobody joined the call's conference:\n" +
                                "\n".join(run.services_lines[since:]))
            # The call window's title names the far end, as the manager's join named the call.
            if not tried.poll(lambda: any(xdotool("getwindowname", w)[0] ==
                                          bob_product + " - Alice" for w in visible(bob, "")),
                              DEADLINE):
                raise RowFailed("callee: bob's program shows no call window: %r\n%s" % (
                    [xdotool("getwindowname", w)[0] for w in visible(bob, "")],
                    run.log("bob")[-3000:]))
            # tools/try places the new windows on each user's half of the screen (as its loop
            # does while it runs): the call window's inner windows, the video area among them,
            # stay inside it, where the window put them.
            call_windows = [w for w in visible(bob, "") if
                            xdotool("getwindowname", w)[0] == bob_product + " - Alice"]
            run.place_windows()
            for window in call_windows:
                outside = inner_windows_outside(window)
                if outside:
                    raise RowFailed("callee: after tools/try's placement, inner windows of bob's "
                                    "call window lie outside it: %r" % outside)

        self.passwords = passwords
        self.foreign_display = foreign_display
        self.member_status = member_status
        self.xdotool = xdotool
        self.inner_windows_outside = inner_windows_outside
        self.visible = visible
        self.logged = logged
        self.library_log = library_log
        self.attempt_over = attempt_over
        self.starting_up = starting_up
        self.contacts_window = contacts_window
        self.type_password = type_password
        self.sign_in = sign_in
        self.call_bob = call_bob
        self.settled = settled
        self.answer = answer
        self.accept_call = accept_call

    def close(self):
        if self.run is not None:
            self.run.close()
            self.run = None
        if self.xvfb is not None:
            self.xvfb.terminate()
            self.xvfb.wait()
            self.xvfb = None
