#!/usr/bin/python3
"""Two NabroDesktop programs under one Xvfb, as two users would run them.

    two-desktops.py --program NABRODESKTOP --install-helper PROGRAM --conference PROGRAM
                    --image-check PROGRAM --images FOLDER --fake-v4l2 FOLDER --pki FOLDER
                    --pki-script SCRIPT --portal SCRIPT --manager SCRIPT
                    [--client-tag TAG] [--banners] [--rows ROW,...] [--keep]
                    [--pause-after ROW]

The run owns an X display and three network namespaces of its own: the programs A ("alice") and
B ("bob") each run in a namespace with its own loopback (each client's helper endpoint takes
TCP 63457 there), joined by a veth pair to a bridge in a third namespace that holds the
stand-ins (10.61.0.1; A is 10.61.0.2, B 10.61.0.3). X, the PulseAudio daemons and the session
and accessibility buses are reached through socket files, which cross namespaces.

Set-up: Xvfb (1920x1080x24) with openbox and trayer as the tray host; a session bus on a socket
file with the accessibility bus launched first, and both programs with
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 so that their widgets are read over AT-SPI; per program its
own HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR and TMPDIR, its own PulseAudio daemon
(a null sink as speaker, a sine source as microphone: 440 Hz for A, 880 Hz for B) and its own
camera, the fake V4L2 library of the test tree (FOLDER, first on LD_LIBRARY_PATH and preloaded)
scripted red-dominant for A and blue-dominant for B.

The stand-ins: the portal stand-in (SCRIPT, over HTTPS with a certificate for 10.61.0.1 that
the run signs with the test PKI's authority, which both programs trust through their
certificate store) with the accounts alice and bob and a room of alice's with a room key, runs
in the driver's own network on 127.0.0.1 and is reached on 10.61.0.1 through a socat bridge over
a socket file; the scripted EMCP manager (SCRIPT, for both endpoints, its documents typed here
from the message tables) and the conference stand-in (PROGRAM, as the router between the two
endpoints, with the portal's participant ids in its participant table) listen on 10.61.0.1 in
the stand-ins' namespace itself, since the media's announced addresses must be the ones the
programs reach; the driver reaches their control sockets there through socat over socket files.

Rows, in order (each needs the ones before):
  start    both programs start, two 22x22 tray icons are embedded under trayer and each program
           shows its login window (found over AT-SPI)
  signin   the portal address, the user name and the password typed into each login window with
           xdotool, then Return: the portal stand-in records each sign-in with the typed user,
           both endpoints join the manager stand-in, which binds each to its user, and each
           login window gives way to the favourites window (AT-SPI, by its title), each tray
           icon shows the signed-in picture (its capture against the program's picture, painted
           as the toolkit paints a tray icon, by PROGRAM of --image-check) and each endpoint has
           answered its BindUser (the NCAP response with a challenge response). With
           --banners the portal has its login and welcome banners on (its features say so, its
           banner request answers their texts): each typed sign-in shows them, with the login
           banner's text and no favourites window yet, and the driver takes them with the
           dialog's Acknowledge, clicked only where the dialog is topmost
  hangups  two direct calls from A to B, each as the services place one (the manager sends
           both endpoints into a conference of the call, named after the other party, at the
           run's one router, which the meeting's rows use after it, as the local services have
           one router for every call): B, the callee, hangs up the first, A, the caller, the second, each from
           its toolbar. Once the one who hung up has told its manager it left, the manager tells
           the other's endpoint to leave and the router ends its membership, as a direct call's
           services do: the other's call window closes and tells it the call ended, and both
           are back at their favourites windows with the tray's signed-in picture
  share    alice looks bob up in her favourites window (the portal's search answers his member
           entry) and, in his entry's popover, ticks "Share screen upon connection" and joins
           his room: once her portal heard the join of his entity the manager sends her into the
           room at the router, where bob already is. The screen's background has a colour
           neither camera shows, which bob's call window lacks before; with her one screen
           shared at once, his call window shows her screen, the background's colour among it.
           She picks "Stop Sharing" from her sharing bar's list: his call window no longer shows
           her screen, and hers comes back as the share-stop row checks it (below). Bob hangs
           up, the router ends alice's membership, and both are back at their favourites
           windows with the tray's signed-in picture
  direct   a direct call as the portal places it, before the meeting: the manager sends both
           endpoints into the call's conference at the router (both call windows titled with its
           id), each call window's video area shows the far end's moving colour; B hangs
           up from the toolbar, the conference then ends A's membership, A takes note of "Call
           Ended" with OK, and both are back at their favourites windows; a double click on
           each one's tray icon (xdotool) is taken signed in and idle and brings the favourites
           window, and signs nobody out (no LogoutRequest at the portal)
  call     A starts its meeting from the tray menu (a right click, then the keyboard: the
           toolkit leaves pop-up menus out of the accessibility tree); once the portal heard
           it, the manager sends A into the conference, whose participant list shows her alone
           (no member of a call before); B's browser hands the room link's keys
           to B's helper endpoint (curl in B's namespace), B shows "Welcome back!" and the
           driver clicks Connect; once B's portal was asked for the room of the key and the
           join, the manager sends B in: both call windows are titled with the room and each
           participant list shows both users
  media    each call window's video area shows the far end's colour (more of it than of the own
           preview's) and it moves between two captures a second apart; two seconds of each
           speaker's monitor carry the far end's tone at least 20 dB above the own tone's
           frequency
  sharestop in the meeting, alice opens the share list from her floating toolbar and picks her
           one screen: bob's call window shows her screen (the background's colour among it).
           She picks "Stop Sharing" from the list: her call window comes back with the video
           windows it had before the share (its child windows, by their ids), her participant
           list shows both, bob's camera is drawn in them again, and the pointer moved over the
           video brings her floating toolbar with its hang-up button
  chat     both open the group chat pane from the floating toolbar (it shows when the call
           window becomes the active one; its buttons are told by their order); "hello from
           alice" typed into A's box and sent with Return shows in B's history under Alice; B
           opens a private chat from alice's row (the row expands under the pointer and shows
           its controls) and sends "hi alice"; bob's row in A's list shows the incoming-chat
           indicator (its capture against the program's picture), and the private window it
           opens shows "hi alice" under Bob
  freeze   with the group chat panes open, first the portal and the manager stand-ins are
           stopped (SIGSTOP) while the router runs on: a chat line A types meanwhile shows in
           B's history. B double-clicks his tray icon meanwhile (with A's call window the
           active one), which brings the window that fits by the state the program logs for it
           (in the call his call window becomes the active one, out of a call his contacts
           window does) and ends no sign-in: no LogoutRequest reaches the portal after the
           thaw. Each program logs its manager link lost and, once its warning falls due, shows
           the network-loss box beside its call, never before the loss is logged; the stand-ins
           stay stopped until both have. After the thaw each endpoint's manager link settles (a
           heartbeat sent after the thaw on the same connection, or a join on a new one, which
           the manager binds again), the box goes by itself, the call goes on with the tray's
           signed-in picture and stays in front once the program's sign-in settles (with a new
           manager link it signs in again and reads its first contacts): its contacts window
           does not show, the window manager stacks no other window of the program above the
           call window that was not there before (a banner, the contacts;
           _NET_CLIENT_LIST_STACKING, which has the call window above the contacts window and
           any banner dialog), and the active window, when it is the program's, is the call
           window; with --banners each automatic sign-in after the thaw logs "Banners already
           acknowledged in this session", keeps no banners back for the call's end and shows
           none; each history shows the line once. Then every stand-in (portal, manager,
           router) is stopped until the router's silence has ended both calls, and A types a
           chat line meanwhile: her history shows it, B has nothing. Each program tells its
           user "Call Ended" (never the other party's hang-up, also after direct calls the
           other party hung up) with the network-loss text in that box (maybe the network-loss
           box too), and A's "Call Ended" names
           her line in quotes as perhaps not sent (only it: the line of the outage before went
           on with the call). After the thaw each box is taken with OK and each program is back
           at its favourites window with the signed-in picture (with --banners its automatic
           sign-in, out of the call now, skips the banners as above, and the call's end
           brought none); both come back into alice's
           meeting as a user would, once the router ended the memberships: alice starts her
           meeting again from the tray menu, bob connects from the room link, as in the call
           row; then each participant list shows both and each video area the other's camera,
           moving
  rejoin   B's program is killed (SIGKILL) in the meeting and started again with the same home,
           folders and devices; it signs in again (by itself or through its login window), the
           manager binds its endpoint again (with --banners the new session's sign-in shows the
           banners, taken with Acknowledge), and B joins the meeting again from the room link as
           before: each participant list shows both users once and each video area shows the
           other's camera, moving. Once the killed program's session ends (its refreshes go
           unanswered), the router ends that membership, and both still see each other
  moderate A, the room's owner (the router's participant table says so, and gives each entry
           the portal's participant id as its user id), mutes bob from his row in its list: the
           portal stand-in records the mute request with bob's participant id; the manager then
           sends B's endpoint the NCAP MediaControl that mutes its microphone, bob's tone in A's
           speaker falls at least 30 dB, and B's microphone button shows the muted-by-the-server
           picture (the part below the button's open drop-down)
  end      B hangs up from the toolbar and is back at its favourites window (no banners with
           the call's end); the install helper
           run in B's namespace ends with 0 after its wait, by when B's program has ended with
           0; A is alone in its call and quits from the tray menu: the call is left at once
           and, while the program gives the leave its time before it ends, tells the user
           "Call Ended" with no call window left showing (as its log, read once it has ended,
           has it after the quit); it ends by itself with 0; neither program left a process in
           its session, and no log of either holds a password or the room key

Every process the run starts is kept by its id and stopped by it at the end, also when a check
fails, and the namespaces it made are deleted. Waits poll for the state with generous deadlines;
no duration is judged. Exit status 0 when every row held, 1 when one failed or something the run
needs is missing (the reason on standard error).
"""

import argparse
import base64
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

# The drivers' shared helpers, in the source tree's tools/testing.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                os.pardir, "tools", "testing"))
import xdisplay  # noqa: E402

ROWS = ["start", "signin", "hangups", "share", "direct", "call", "media", "sharestop", "chat",
        "freeze", "rejoin", "moderate", "end"]
# A user's session in one run: direct calls hung up by either side, a share upon connection, a
# direct call after it, the meeting with its media, a share from the toolbar and its end, chat,
# the services frozen mid-call (whoever's call it ended comes back into the meeting), a program
# killed and started again, the moderator's mute and the end.
DEFAULT_ROWS = list(ROWS)
# The manager names the conference after the room; the call window's title shows it.
ROOM_ID = "AliceRoom"
ROOM_NAME = "AliceRoom"
ROOM_KEY = "rk7Hq2Zp"
# The direct call's conference, as the portal names it.
DIRECT_CALL_ID = "call-alice-bob"
# The portal's participant ids, which the router's participant table carries as user ids.
PARTICIPANT_IDS = {"alice": "part-alice-1", "bob": "part-bob-2"}
# Generous: a small machine under other load only takes longer.
DEADLINE = 60.0


class RowFailed(Exception):
    pass


def poll(condition, deadline=DEADLINE, pause=0.2):
    """The condition's first true value within the deadline, else None."""
    end = time.monotonic() + deadline
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            return None
        time.sleep(pause)


class Run:
    def __init__(self, arguments):
        self.arguments = arguments
        self.work = tempfile.mkdtemp(prefix="nd-e2e-")
        self.processes = []  # (name, Popen), in start order
        self.namespaces = []
        self.tag = "nde2e%d" % os.getpid()
        self.env = {}
        self.pulse_env = {}
        # The call window's title of a program, by its pid, when not the room's.
        self.call_titles = {}

    # ---- processes ----

    def start(self, name, argv, env=None, log=None):
        out = open(os.path.join(self.work, (log or name) + ".log"), "wb")
        process = subprocess.Popen(argv, env=env, stdout=out, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        out.close()
        self.processes.append((name, process))
        return process

    def stop_all(self):
        for name, process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.processes = []

    def log(self, name):
        try:
            with open(os.path.join(self.work, name + ".log"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    # ---- namespaces ----

    def ip(self, *arguments, namespace=None):
        argv = ["ip"] + (["-n", namespace] if namespace else []) + list(arguments)
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def make_network(self):
        stands = self.tag + "s"
        self.ip("netns", "add", stands)
        self.namespaces.append(stands)
        self.ip("link", "set", "lo", "up", namespace=stands)
        self.ip("link", "add", "br0", "type", "bridge", namespace=stands)
        self.ip("addr", "add", "10.61.0.1/24", "dev", "br0", namespace=stands)
        self.ip("link", "set", "br0", "up", namespace=stands)
        for side, address in (("a", "10.61.0.2"), ("b", "10.61.0.3")):
            namespace = self.tag + side
            self.ip("netns", "add", namespace)
            self.namespaces.append(namespace)
            self.ip("link", "set", "lo", "up", namespace=namespace)
            self.ip("link", "add", "eth0", "type", "veth", "peer", "name", "to-" + side,
                    "netns", stands, namespace=namespace)
            self.ip("addr", "add", address + "/24", "dev", "eth0", namespace=namespace)
            self.ip("link", "set", "eth0", "up", namespace=namespace)
            self.ip("link", "set", "to-" + side, "master", "br0", namespace=stands)
            self.ip("link", "set", "to-" + side, "up", namespace=stands)

    def delete_network(self):
        for namespace in reversed(self.namespaces):
            subprocess.run(["ip", "netns", "delete", namespace], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        self.namespaces = []

    # ---- the desktop ----

    def start_display(self):
        # The programs reach the server through its socket file from namespaces of their own:
        # the shared helper chooses a number no other run's server takes, and the first client
        # starts once the server answers through that file.
        xvfb, display = xdisplay.start_xvfb(os.path.join(self.work, "xvfb.log"),
                                            extra=["-dpi", "96"])
        if xvfb is None:
            raise RowFailed("Xvfb did not start: " + self.log("xvfb"))
        self.processes.append(("xvfb", xvfb))
        self.env["DISPLAY"] = display
        silent = xdisplay.display_answers(display, env=dict(os.environ, **self.env))
        if silent:
            raise RowFailed("the display %s does not answer (Xvfb %s): %s\n%s" % (
                display, "running" if xvfb.poll() is None else "ended", silent,
                self.log("xvfb")))
        bus_dir = os.path.join(self.work, "bus")
        os.mkdir(bus_dir)
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                                "--address=unix:dir=" + bus_dir],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               start_new_session=True)
        self.processes.append(("dbus", bus))
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise RowFailed("the session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        desktop = dict(os.environ, **self.env)
        self.start("at-spi", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                   env=desktop)
        # The programs find the accessibility bus through its name on the session bus.
        if not poll(lambda: b"boolean true" in subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                 "string:org.a11y.Bus"], env=desktop, stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL).stdout):
            raise RowFailed("the accessibility bus did not start: " + self.log("at-spi"))
        self.start_window_manager(xvfb, desktop)
        tray = [self.start("trayer", ["trayer", "--height", "24"], env=desktop)]

        def panel():
            # A tray host that ended before its panel mapped is started again.
            if self.panel_indent() is not None:
                return True
            if tray[0].poll() is not None:
                tray[0] = self.start("trayer", ["trayer", "--height", "24"], env=desktop)
            return False
        if not poll(panel):
            raise RowFailed("trayer's panel did not map: " + self.log("trayer"))
        # A mark of this run on the root window: a client in a namespace of its own that sees it
        # reaches our server.
        subprocess.run(["xprop", "-root", "-f", "ND_E2E_RUN", "8s", "-set", "ND_E2E_RUN", self.tag],
                       env=desktop, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def start_window_manager(self, xvfb, desktop):
        """openbox, once it names itself on the root window. One that ends first (it could not
        open the display, say) is started again a few times, each time after the display
        answered again; what each printed is kept for the failure's message."""
        printed = []
        for attempt in range(1, 4):
            name = "openbox-%d" % attempt
            openbox = self.start(name, ["openbox"], env=desktop)

            def running():
                if b"window id" in subprocess.run(
                        ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=desktop,
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout:
                    return "running"
                return openbox.poll() is not None and "ended"
            state = poll(running)
            if state == "running":
                return
            printed.append("%s (%s): %s" % (name, "ended with %d" % openbox.returncode
                                             if state else "no window manager on the root window",
                                             self.log(name).strip()))
            if not state:
                break
            print("openbox ended before it managed %s (%s): starting it again" % (
                self.env["DISPLAY"], self.log(name).strip()), flush=True)
            silent = xdisplay.display_answers(self.env["DISPLAY"], env=desktop)
            if silent:
                printed.append("the display no longer answers: " + silent)
                break
        raise RowFailed("openbox did not start on %s (Xvfb %s):\n%s\n%s" % (
            self.env["DISPLAY"], "running" if xvfb.poll() is None else "ended",
            "\n".join(printed), self.log("xvfb")))

    def tree(self):
        result = subprocess.run(["xwininfo", "-root", "-tree"], env=dict(os.environ, **self.env),
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        return result.stdout.decode("utf-8", "replace").split("\n")

    def panel_indent(self):
        for line in self.tree():
            if re.match(r'^\s+0x[0-9a-f]+ "panel": \("panel" "trayer"\)', line):
                return len(line) - len(line.lstrip())
        return None

    def tray_icons(self):
        """The sizes of the NabroDesktop windows inside trayer's panel."""
        return [(w, h) for _, w, h in self.tray_icon_windows()]

    def tray_icon_windows(self):
        """The NabroDesktop windows inside trayer's panel: (id, width, height) each."""
        icons, panel = [], None
        for line in self.tree():
            indent = len(line) - len(line.lstrip())
            if panel is not None and line.strip() and indent <= panel:
                panel = None
            if re.match(r'^\s+0x[0-9a-f]+ "panel": \("panel" "trayer"\)', line):
                panel = indent
                continue
            match = re.search(r'^\s+(0x[0-9a-f]+) .*\("NabroDesktop" "NabroDesktop"\)\s+'
                              r'(\d+)x(\d+)', line)
            if panel is not None and match:
                icons.append((match.group(1), int(match.group(2)), int(match.group(3))))
        return icons

    def tray_icon_of(self, pid):
        """The window of the program's tray icon (the toolkit names its process on it)."""
        for window, _, _ in self.tray_icon_windows():
            result = subprocess.run(["xprop", "-id", window, "_NET_WM_PID"],
                                    env=dict(os.environ, **self.env), stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL)
            if result.stdout.decode().strip().endswith("= %d" % pid):
                return window
        return None

    def shows_image(self, window, image):
        """Whether the window's capture shows the program's picture of that name (as the toolkit
        paints it into the window's rectangle): None when it does, else what differs."""
        return self.shows_region(self.geometry(window), image)

    # ---- the programs ----

    def start_program(self, user, side, tone_hz, colour):
        home = os.path.join(self.work, user)
        folders = {}
        for name in ("home", "config", "data", "runtime", "tmp", "pulse"):
            folders[name] = os.path.join(home, name)
            os.makedirs(folders[name], mode=0o700)
        socket = os.path.join(folders["pulse"], "native")
        # Off the session bus: two daemons there would contend for one bus name. The null sink
        # never rewinds: an idle null sink that rewinds a new stream leaves it unwritable for a
        # second or two, and the program's playback restarts a stream that stays unwritable.
        self.start("pulse-" + user,
                   ["env", "-u", "DBUS_SESSION_BUS_ADDRESS", "HOME=" + folders["pulse"],
                    "XDG_RUNTIME_DIR=" + folders["pulse"], "pulseaudio", "-n", "--daemonize=no",
                    "--exit-idle-time=-1", "--disallow-exit", "--disable-shm=yes",
                    "--use-pid-file=no",
                    "-L", "module-native-protocol-unix socket=%s auth-anonymous=1" % socket,
                    "-L", "module-null-sink sink_name=speaker norewinds=1",
                    "-L", "module-sine-source source_name=microphone frequency=%d" % tone_hz])
        pactl_env = dict(os.environ, PULSE_SERVER="unix:" + socket, HOME=folders["pulse"],
                         XDG_RUNTIME_DIR=folders["pulse"])
        self.pulse_env[user] = pactl_env
        if not poll(lambda: subprocess.run(["pactl", "info"], env=pactl_env,
                                           stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL).returncode == 0):
            raise RowFailed("%s's sound server did not start: %s" % (user,
                                                                    self.log("pulse-" + user)))
        for command in (["set-default-sink", "speaker"], ["set-default-source", "microphone"]):
            subprocess.run(["pactl"] + command, env=pactl_env, check=True)
        # The test authority is the library's certificate store (the file of that name in its
        # data folder, which its start takes as it is).
        store = os.path.join(folders["home"], ".nabro", "NabroDesktop")
        os.makedirs(store)
        shutil.copy(os.path.join(self.arguments.pki, "ca.pem"),
                    os.path.join(store, "ca-certificates.crt"))
        script = os.path.join(home, "camera")
        with open(script, "w") as f:
            f.write("device /dev/video0\ncard %s's camera\npicture 640 480 15\n"
                    "colour %d %d %d\nsquare 235 128 128\n" % ((user,) + colour))
        library = os.path.join(self.arguments.fake_v4l2, "libv4l2.so.0")
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "DISPLAY": self.env["DISPLAY"],
            "DBUS_SESSION_BUS_ADDRESS": self.env["DBUS_SESSION_BUS_ADDRESS"],
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_QPA_PLATFORM": "xcb",
            "HOME": folders["home"],
            "XDG_CONFIG_HOME": folders["config"],
            "XDG_DATA_HOME": folders["data"],
            "XDG_RUNTIME_DIR": folders["runtime"],
            "TMPDIR": folders["tmp"],
            "PULSE_SERVER": "unix:" + socket,
            "LD_LIBRARY_PATH": self.arguments.fake_v4l2,
            "LD_PRELOAD": library,
            "RUX_FAKE_V4L2_SCRIPT": script,
            # The camera library is preloaded before the sanitizers' run time of a test build.
            "ASAN_OPTIONS": "verify_asan_link_order=0:detect_leaks=0",
            # A thread-sanitized build's options (its suppressions among them) are the run's.
            "TSAN_OPTIONS": os.environ.get("TSAN_OPTIONS", ""),
        }
        silent = xdisplay.display_answers(self.env["DISPLAY"], namespace=self.tag + side)
        if silent:
            raise RowFailed("the display %s does not answer in %s: %s" % (
                self.env["DISPLAY"], self.tag + side, silent))
        self.check_display_reached(self.tag + side)
        return self.start(user, ["ip", "netns", "exec", self.tag + side,
                                 self.arguments.program], env=env)

    def check_display_reached(self, namespace):
        """The display, reached from the namespace the way the program reaches it, is ours."""
        seen = subprocess.run(["ip", "netns", "exec", namespace, "xprop", "-root", "ND_E2E_RUN"],
                              env=dict(os.environ, **self.env), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT).stdout.decode("utf-8", "replace")
        if '"%s"' % self.tag not in seen:
            raise RowFailed("the display %s seen from %s is not this run's: %s" % (
                self.env["DISPLAY"], namespace, seen.strip()))

    # ---- AT-SPI ----

    def windows(self, pid):
        """The top-level accessible windows of the program with that process id: (role, name,
        showing) each."""
        import pyatspi
        out = []
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            try:
                application = desktop.getChildAtIndex(i)
                if application is None or application.get_process_id() != pid:
                    continue
                for j in range(application.childCount):
                    window = application.getChildAtIndex(j)
                    out.append((window.getRoleName(), window.name,
                                window.getState().contains(pyatspi.STATE_SHOWING)))
            except Exception:
                continue
        return out

    def login_window(self, pid):
        """The title of the program's showing login window: the product's name, " - " and the
        login window's "Log in"."""
        for role, name, showing in self.windows(pid):
            if showing and name.endswith(" - Log in"):
                return name
        return None

    def accessibles(self, pid, window=None):
        """Every showing accessible object of the program's windows (of the window whose title
        ends with `window`, when given): (role, name, centre, object) each, in tree order."""
        found = []
        for top in self.top_levels(pid):
            try:
                if window is not None and not (top.name or "").endswith(window):
                    continue
            except Exception:
                continue  # gone meanwhile
            self.walk_showing(top, found)
        return found

    @staticmethod
    def top_levels(pid):
        """The program's top-level accessible windows."""
        import pyatspi
        tops = []
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            try:
                application = desktop.getChildAtIndex(i)
                if application is None or application.get_process_id() != pid:
                    continue
                tops.extend(top for top in (application.getChildAtIndex(j)
                                            for j in range(application.childCount))
                            if top is not None)
            except Exception:
                continue
        return tops

    @staticmethod
    def walk_showing(accessible, found, depth=0):
        """Adds the accessible and its showing descendants to found: (role, name, centre,
        object) each."""
        import pyatspi
        try:
            if depth > 40 or not accessible.getState().contains(pyatspi.STATE_SHOWING):
                return
            extents = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            found.append((accessible.getRoleName(), accessible.name or "",
                          (extents.x + extents.width // 2, extents.y + extents.height // 2),
                          accessible))
            for i in range(accessible.childCount):
                Run.walk_showing(accessible.getChildAtIndex(i), found, depth + 1)
        except Exception:
            pass

    def texts(self, pid, window=None):
        """The names and texts of the showing objects (the labels' and text boxes' contents)."""
        return self.texts_of(self.accessibles(pid, window))

    def boxes(self, pid, button="OK"):
        """The program's showing windows with an "OK" push button (or one of that name): (texts,
        rectangle, the button's centre) each, in the tree's order; a rectangle is (x, y, width,
        height)."""
        import pyatspi
        found = []
        for top in self.top_levels(pid):
            inside = []
            self.walk_showing(top, inside)
            ok = [c for r, n, c, _ in inside if n == button and r == "push button"]
            if not ok:
                continue
            try:
                e = top.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            except Exception:
                continue
            found.append((self.texts_of(inside), (e.x, e.y, e.width, e.height), ok[0]))
        return found

    @staticmethod
    def texts_of(accessibles):
        out = []
        for _, name, _, accessible in accessibles:
            if name:
                out.append(name)
            try:
                text = accessible.queryText()
                content = text.getText(0, text.characterCount)
                if content:
                    out.append(content)
            except Exception:
                pass
        return out

    def client_at(self, point):
        """The topmost client window the window manager shows at that point of the screen
        (its frame's decorations aside): its X id and rectangle, or (None, None)."""
        window, rectangle = xdisplay.client_at(dict(os.environ, **self.env), point)
        return (hex(window) if window is not None else None), rectangle

    @staticmethod
    def same_rectangle(one, other):
        """Whether two rectangles are one window's, read by the toolkit and by X (a pixel or
        two apart while the window manager settles its place)."""
        return one is not None and other is not None and \
            all(abs(a - b) <= 2 for a, b in zip(one, other))

    def take_box(self, pid, texts, button="OK"):
        """A user's OK (or the button of that name) on the program's box that shows one of the
        texts: clicked only when the topmost window at the button is that box (no other window,
        of this program or the other, over it there); a box covered there is brought to the
        front instead, for the next try. What happened, or None without such a box."""
        for shown, rectangle, ok in self.boxes(pid, button):
            if not [t for t in shown if t in texts]:
                continue
            top, at = self.client_at(ok)
            if self.same_rectangle(at, rectangle):
                self.click(ok)
                return "clicked"
            for window in self.program_windows(pid):
                try:
                    if self.same_rectangle(self.geometry(window), rectangle):
                        self.xdotool("windowactivate", window)
                except AttributeError:
                    continue
            return "covered by \"%s\" %r" % (self.xdotool("getwindowname", top).stdout.decode()
                                               .strip() if top else "nothing", at)
        return None

    def click(self, point, button=1):
        self.xdotool("mousemove", "--sync", str(point[0]), str(point[1]), "click", str(button))

    def click_named(self, pid, name, window=None, roles=None):
        """Clicks the centre of the first showing object of that name; its role, or None."""
        for role, text, centre, _ in self.accessibles(pid, window):
            if text == name and (roles is None or role in roles):
                self.click(centre)
                return role
        return None

    # ---- the stand-ins ----

    def bridge(self, name, port):
        """The stand-in's 127.0.0.1:port reached on 10.61.0.1:port in the stand-ins' namespace."""
        sock = os.path.join(self.work, name + ".sock")
        self.start(name + "-bridge", ["socat", "UNIX-LISTEN:%s,fork" % sock,
                                      "TCP:127.0.0.1:%d" % port])
        if not poll(lambda: self.listening(None, "x", sock)):
            raise RowFailed("the %s bridge did not start: %s" % (name, self.log(name + "-bridge")))
        self.start(name + "-entry", ["ip", "netns", "exec", self.tag + "s", "socat",
                                     "TCP-LISTEN:%d,bind=10.61.0.1,fork,reuseaddr" % port,
                                     "UNIX-CONNECT:" + sock])
        if not poll(lambda: self.listening(self.tag + "s", "t", "10.61.0.1:%d" % port)):
            raise RowFailed("the %s entry did not start: %s" % (name, self.log(name + "-entry")))

    def listening(self, namespace, kind, address):
        """Whether a socket listens on the address (a socket file's path for kind "x", a TCP
        address:port for "t") in the network namespace (None: the driver's own)."""
        argv = (["ip", "netns", "exec", namespace] if namespace else []) + ["ss", "-Hln" + kind]
        listed = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        return any(address in line.split() for line in
                   listed.stdout.decode("utf-8", "replace").splitlines())

    def control_bridge(self, name, port):
        """A connection from here to a stand-in's control port, which it keeps on 127.0.0.1 of
        the stand-ins' namespace: through a socket file that socat there carries on."""
        import socket
        sock = os.path.join(self.work, name + "-control.sock")
        self.start(name + "-control", ["ip", "netns", "exec", self.tag + "s", "socat",
                                       "UNIX-LISTEN:%s,fork" % sock, "TCP:127.0.0.1:%d" % port])
        if not poll(lambda: self.listening(self.tag + "s", "x", sock)):
            raise RowFailed("the %s control bridge did not start: %s" % (
                name, self.log(name + "-control")))
        # Listed as listening is not yet taking connections on a busy machine (a connection was
        # refused once right after the listing): connect again until one is taken.
        def connected():
            connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                connection.connect(sock)
            except OSError:
                connection.close()
                return None
            return connection
        connection = poll(connected)
        if connection is None:
            raise RowFailed("the %s control bridge takes no connection: %s" % (
                name, self.log(name + "-control")))
        return connection.makefile("rwb")

    def start_in_standins(self, name, argv):
        """A stand-in program in the stand-ins' namespace whose first line of standard output says
        it is ready: the line's words."""
        process = subprocess.Popen(["ip", "netns", "exec", self.tag + "s"] + argv,
                                   stdout=subprocess.PIPE,
                                   stderr=open(os.path.join(self.work, name + ".log"), "wb"),
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        self.processes.append((name, process))
        return process.stdout.readline().decode().split()

    def make_pki(self):
        # The test PKI is made once per build tree, by whichever test needs it first; the
        # programs' certificate stores take its authority at their start.
        subprocess.run(["sh", self.arguments.pki_script, self.arguments.pki], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def start_standins(self):
        pki = os.path.join(self.work, "pki")
        os.mkdir(pki)
        for name in ("cnonly", "unknown"):
            for suffix in (".pem", ".key"):
                shutil.copy(os.path.join(self.arguments.pki, name + suffix), pki)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                        os.path.join(pki, "server.key"), "-out", os.path.join(pki, "server.pem"),
                        "-subj", "/CN=10.61.0.1", "-addext", "subjectAltName=IP:10.61.0.1",
                        "-days", "2", "-CA", os.path.join(self.arguments.pki, "ca.pem"),
                        "-CAkey", os.path.join(self.arguments.pki, "ca.key")],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        ports = os.path.join(self.work, "portal.ports")
        self.start("portal", ["/usr/bin/python3", self.arguments.portal, ports, pki])
        if not poll(lambda: os.path.exists(ports)):
            raise RowFailed("the portal stand-in did not start: " + self.log("portal"))
        with open(ports) as f:
            self.portal_ports = dict(line.strip().split("=") for line in f if "=" in line)
        # The manager listens on the stand-ins' own address, where the endpoints see it.
        ready = self.start_in_standins("manager", ["/usr/bin/python3", "-I", "-S",
                                                   self.arguments.manager, "--listen",
                                                   "10.61.0.1"])
        if len(ready) != 3 or ready[0] != "ready":
            raise RowFailed("the manager stand-in did not start: " + self.log("manager"))
        self.manager_lines = self.control_bridge("manager", int(ready[1]))
        self.manager_port = int(ready[2])
        self.bridge("portal", int(self.portal_ports["https"]))
        # Every notification of an endpoint is acknowledged; a join gets its session.
        for kind in ("ConnCheck", "Heartbeat", "EndpointChanged", "AppEvent", "Exit"):
            self.manager("answer %s %s" % (kind, emcp_ack("<%s/>" % kind).encode().hex()))
        self.manager("answer Join " + emcp_ack(
            "<Join><Version>NM-5.1</Version><SessionId>S1</SessionId>"
            "<ParticipantId>P-77</ParticipantId></Join>").encode().hex())
        self.next_command = 700

    def manager(self, line):
        self.manager_lines.write((line + "\n").encode())
        self.manager_lines.flush()
        answer = self.manager_lines.readline().decode().strip()
        # "ok" and what it answers, else an error.
        if answer != "ok" and not answer.startswith("ok "):
            raise RowFailed("the manager stand-in refused \"%s\": %s" % (line[:40], answer))
        return answer[3:]

    def control(self, path, document=None):
        data = json.dumps(document).encode() if document is not None else None
        request = urllib.request.Request(
            "http://127.0.0.1:%s/_control/%s" % (self.portal_ports["http"], path), data=data,
            headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=30) as answer:
            return answer.read()

    def script_portal(self, user, password, display):
        """A 2.3 portal under /<user> with the account, whose sign-in names the manager."""
        prefix = "/" + user
        # The portal issues a token after the sign-in (GenerateAuthTokenRequest answers it) and
        # takes it in place of the password from then on. Its client-version check answers the
        # program's own version tag: the program is up to date.
        portal = {"prefix": prefix, "account": user + ":" + password, "token": self.token(user)}
        if self.arguments.client_tag:
            portal["client_tag"] = self.arguments.client_tag
        self.control("portal", portal)
        entity = ("<ns:Entity><entityID>%s-entity</entityID><EntityType>Member</EntityType>"
                  "<displayName>%s</displayName><extension>4711</extension>"
                  "<description></description></ns:Entity>" % (user, display))
        # Without --banners no sign-in banners: the favourites window follows the sign-in at
        # once. With them the portal says both banners on and answers their texts.
        banners = "true" if self.arguments.banners else "false"
        features = "".join("<ns:PortalFeature><ns:feature>%s</ns:feature><ns:enable>%s"
                           "</ns:enable></ns:PortalFeature>" % f
                           for f in (("LoginBanner", banners), ("WelcomeBanner", banners),
                                     ("EndpointPrivateChat", "true"),
                                     # The owner of a room controls its meeting.
                                     ("RouterParticipantInformation", "true")))
        answers = {
            "GetPortalVersionRequest": member("GetPortalVersionResponse",
                                              "<ns:portalVersion>2.3.0</ns:portalVersion>"),
            "logIn": member("LogInResponse",
                            "<ns:pak>pak-%s</ns:pak><ns:nmaddress>nm-1@10.61.0.1:%d"
                            "</ns:nmaddress><ns:loctag>loc-1</ns:loctag>"
                            % (user, self.manager_port)),
            "GetPortalFeaturesRequest": member("GetPortalFeaturesResponse", features),
            "GetUserNameRequest": member("GetUserNameResponse",
                                         "<ns:realUserName>%s</ns:realUserName>" % user),
            "linkEndpoint": member("LinkEndpointResponse", entity),
            "MuteAudioRequest": member("MuteAudioResponse", "<ns:OK>OK</ns:OK>"),
            # The rooms the user owns (the list of the favourites window's own rooms): alice's
            # room of the meeting rows; bob owns none.
            "SearchByEntityIDRequest": member(
                "SearchByEntityIDResponse",
                "<ns:total>1</ns:total>" + self.room_entity() if user == "alice" else
                "<ns:total>0</ns:total>"),
        }
        if self.arguments.banners:
            answers["getLoginAndWelcomeBannerRequest"] = member(
                "getLoginAndWelcomeBannerResponse",
                "<ns:loginBannerText>%s</ns:loginBannerText><ns:WelcomeBannerContent>"
                "<ns:welcomeBannerText>%s</ns:welcomeBannerText><ns:LoginAttempt>"
                "<ns:result>Success</ns:result><ns:sourceIPAddress>10.61.0.9</ns:sourceIPAddress>"
                "<ns:attemptTime>2026-12-01 08:00</ns:attemptTime></ns:LoginAttempt>"
                "</ns:WelcomeBannerContent>" % (self.LOGIN_BANNER, self.WELCOME_BANNER))
        for service in ("NabroPortalUserService", "v1_1/NabroPortalUserService"):
            for action, answer in answers.items():
                self.control("script", {"path": prefix + "/services/" + service,
                                        "action": action, "answers": [answer]})

    @staticmethod
    def token(user):
        """The token the user's portal issues, a secret like the password."""
        return "tok-%s-5b1e" % user

    def room_entity(self):
        """Alice's room, the meeting rows' conference, as the portal describes it."""
        return ("<ns:Entity><entityID>%s</entityID><EntityType>Room</EntityType>"
                "<displayName>%s</displayName><extension>4712</extension><description>"
                "</description><RoomMode><roomURL>https://10.61.0.1:%s/alice/flex.html?roomdirect"
                "&amp;key=%s</roomURL><isLocked>false</isLocked><hasPIN>false</hasPIN></RoomMode>"
                "</ns:Entity>" % (ROOM_ID, ROOM_NAME, self.portal_ports["https"], ROOM_KEY))

    def portal_requests(self):
        return json.loads(self.control("requests"))

    # ---- typing ----

    def xdotool(self, *arguments):
        return subprocess.run(["xdotool"] + list(arguments), env=dict(os.environ, **self.env),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def login_fields(self, pid):
        """The centres of the login window's portal box, user name and password fields."""
        import pyatspi
        found = []  # (role, centre) of every showing field

        def walk(accessible):
            try:
                role = accessible.getRoleName()
                if role in ("combo box", "text", "password text") and \
                        accessible.getState().contains(pyatspi.STATE_SHOWING):
                    extents = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                    found.append((role, (extents.x + extents.width // 2,
                                         extents.y + extents.height // 2)))
                for i in range(accessible.childCount):
                    walk(accessible.getChildAtIndex(i))
            except Exception:
                pass

        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            application = desktop.getChildAtIndex(i)
            try:
                if application is None or application.get_process_id() != pid:
                    continue
            except Exception:
                continue
            for j in range(application.childCount):
                window = application.getChildAtIndex(j)
                if window.name.endswith(" - Log in"):
                    walk(window)
        # The portal box, the password field, and between them the user name's field (the
        # portal box's own editor lies within the box's row).
        portal = [c for r, c in found if r == "combo box"]
        password = [c for r, c in found if r == "password text"]
        if not portal or not password:
            return None
        user = [c for r, c in found if r == "text" and portal[0][1] + 5 < c[1] < password[0][1]]
        return {"portal": portal[0], "user": user[0], "password": password[0]} if user else None

    def type_into(self, point, text):
        self.xdotool("mousemove", "--sync", str(point[0]), str(point[1]), "click", "1")
        self.xdotool("key", "--clearmodifiers", "ctrl+a", "BackSpace")
        self.xdotool("type", "--delay", "30", text)

    def sign_in(self, user, process, password):
        windows = poll(lambda: self.xdotool("search", "--all", "--onlyvisible", "--pid",
                                            str(process.pid), "--name", " - Log in").stdout.split())
        if not windows:
            raise RowFailed("%s's login window has no X window" % user)
        window = windows[0].decode()

        def active():
            self.xdotool("windowactivate", window)
            return self.xdotool("getactivewindow").stdout.decode().strip() == window
        if not poll(active):
            raise RowFailed("%s's login window does not become the active window" % user)
        fields = poll(lambda: self.login_fields(process.pid))
        if not fields:
            raise RowFailed("%s's login fields are not found over AT-SPI" % user)
        address = "https://10.61.0.1:%s/%s" % (self.portal_ports["https"], user)
        for field, text in (("portal", address), ("user", user), ("password", password)):
            if not poll(active):
                raise RowFailed("%s's login window lost the focus" % user)
            self.type_into(fields[field], text)
        self.xdotool("key", "--window", window, "Return")

    def favourites_window(self, pid, display):
        """The favourites window's title (the user's display name, the portal's host and port,
        then the product's name) once it shows and the login window does not."""
        windows = self.windows(pid)
        if any(showing and name.endswith(" - Log in") for _, name, showing in windows):
            return None
        for role, name, showing in windows:
            if showing and name.startswith("%s - 10.61.0.1:%s - " % (display,
                                                                    self.portal_ports["https"])):
                return name
        return None

    def bind_next(self, user, display, connections_before):
        """The manager's side of the sign-in on its next connection: once the endpoint joined,
        updates are started and the user is bound. The connection's index."""
        if not poll(lambda: int(self.manager("conns").split()[0]) > connections_before):
            raise RowFailed("%s's endpoint never reached the manager" % user)
        connection = int(self.manager("conns").split()[0]) - 1

        def received(text):
            # "<count> <document, hex> ...".
            return any(text in bytes.fromhex(d).decode("utf-8", "replace")
                       for d in self.manager("recv %d" % connection).split()[1:])
        if not poll(lambda: received("<Join>")):
            raise RowFailed("%s's endpoint did not join the manager" % user)
        for content in ("<StartUpdates/>", bind_user(user, display)):
            self.manager("send %d %s" % (connection, emcp_command(
                content, self.next_command).encode().hex()))
            self.next_command += 1
        self.bind_ids[user] = self.next_command - 1
        return connection

    def manager_documents(self, connection):
        # "<count> <document, hex> ...".
        return [bytes.fromhex(d).decode("utf-8", "replace")
                for d in self.manager("recv %d" % connection).split()[1:]]

    def bind_answer(self, user):
        """The endpoint's answer to the user's BindUser: the application message acknowledged
        (its response to that command), then the NCAP response of the BindUser's request id, OK
        with a challenge response, in an application event. Its ChallengeResponse, or None."""
        documents = self.manager_documents(self.connections[user])
        if not any("<MessageId>%d</MessageId>" % self.bind_ids[user] in d and
                   re.search(r"<Response><AppMsg>", d) for d in documents):
            return None
        for document in documents:
            event = re.search(r"<Notification><AppEvent><AppEventMsg>([^<]*)</AppEventMsg>",
                              document)
            if not event:
                continue
            ncap = base64.b64decode(event.group(1)).decode("utf-8", "replace")
            answer = re.search(r"<Response><RequestID>7</RequestID><ResponseCode>OK"
                               r"</ResponseCode>.*<BindUser><ChallengeResponse>([^<]+)"
                               r"</ChallengeResponse></BindUser>", ncap, re.S)
            if answer:
                return answer.group(1)
        return None

    # ---- the sign-in banners (--banners) ----

    # The portal's banner texts, the dialog's button, and what a program logs as an automatic
    # sign-in skips the banners its user acknowledged in this session, or keeps them back until
    # the call's end.
    LOGIN_BANNER = "Authorised use of this portal only"
    WELCOME_BANNER = "Welcome to the portal of the two-desktop run"
    ACKNOWLEDGE = "Acknowledge"
    BANNERS_ACKNOWLEDGED = "Banners already acknowledged in this session"
    BANNERS_KEPT = "A call is up: the banners wait for its end"

    def banner_dialogs(self, pid):
        """The program's showing banner dialogs: (texts, rectangle, the button's centre) each."""
        return self.boxes(pid, self.ACKNOWLEDGE)

    def acknowledge_banners(self, user, process):
        """The banners a typed sign-in shows, before the sign-in goes on: the dialog shows the
        portal's login banner text while no favourites window shows, and is taken with its
        Acknowledge, clicked where nothing covers it (again while it stays). What was shown."""
        _, display, _ = self.users[user]
        dialogs = poll(lambda: self.banner_dialogs(process.pid))
        if not dialogs:
            raise RowFailed("%s's sign-in shows no banners: %r\n%s" % (
                user, self.windows(process.pid),
                "\n".join(self.program_log_lines(user, "anner")[-6:])))
        shown = dialogs[0][0]
        if not [t for t in shown if self.LOGIN_BANNER in t]:
            raise RowFailed("%s's banner dialog does not show the portal's login banner: %r" % (
                user, shown))
        if self.favourites_window(process.pid, display):
            raise RowFailed("%s's favourites window shows while the banners wait for the "
                            "acknowledgement" % user)
        tries = []

        def acknowledged():
            if not self.banner_dialogs(process.pid):
                return True
            tries.append(self.take_box(process.pid, (self.ACKNOWLEDGE,), self.ACKNOWLEDGE))
            return False
        if not poll(acknowledged, pause=1.0):
            raise RowFailed("%s's banners are not taken with \"%s\" (the last tries: %r)" % (
                user, self.ACKNOWLEDGE, tries[-3:]))
        return "the banners (\"%s\") acknowledged" % self.LOGIN_BANNER

    def banners_logged(self, user):
        """How often the user's program logged the banners skipped and kept back for a call."""
        return (len(self.program_log_lines(user, self.BANNERS_ACKNOWLEDGED)),
                len(self.program_log_lines(user, self.BANNERS_KEPT)))

    def banners_asked_again(self, user):
        """Whether the user's program asked for the banners since the outage began: kept them
        back for the call's end, or shows them."""
        if not self.arguments.banners:
            return False
        kept = self.banners_logged(user)[1] > self.front_before[user]["banners"][1]
        return kept or bool(self.banner_dialogs(self.users[user][2].pid))

    def no_banners_again(self, user, signed_in, when):
        """With the banners on: the user's automatic sign-in after the outage skips the banners
        acknowledged at the typed sign-in (its program logs so), keeps none back for a call's end
        and shows none. What happened, "" with the banners off."""
        if not self.arguments.banners:
            return ""
        pid = self.users[user][2].pid
        before = self.front_before[user]["banners"]
        if signed_in and not poll(lambda: self.banners_logged(user)[0] > before[0] or
                                  self.banners_asked_again(user)):
            raise RowFailed("%s's automatic sign-in %s does not log \"%s\": %r" % (
                user, when, self.BANNERS_ACKNOWLEDGED,
                self.program_log_lines(user, "anner")[-6:]))
        if self.banners_logged(user)[1] > before[1]:
            raise RowFailed("%s's automatic sign-in %s asks for the banners again: \"%s\"" % (
                user, when, self.BANNERS_KEPT))
        shown = self.banner_dialogs(pid)
        if shown:
            raise RowFailed("%s's automatic sign-in %s shows the banners again: %r" % (
                user, when, shown[0][0]))
        return ", no banner (\"%s\")" % self.BANNERS_ACKNOWLEDGED if signed_in else \
            ", no banner"

    # ---- the rows ----

    def row_start(self):
        self.start_display()
        os.environ.update(self.env)  # the AT-SPI reader of this process uses the run's buses
        self.make_network()
        self.make_pki()
        self.alice = self.start_program("alice", "a", 440, (81, 90, 240))
        self.bob = self.start_program("bob", "b", 880, (41, 240, 110))
        icons = poll(lambda: len(self.tray_icons()) == 2 and self.tray_icons())
        for user, process in (("alice", self.alice), ("bob", self.bob)):
            if process.poll() is not None:
                raise RowFailed("%s's program ended with %d: %s" % (user, process.returncode,
                                                                   self.log(user)[-3000:]))
        if not icons:
            raise RowFailed("two tray icons under trayer: %r\n%s\n%s" % (
                self.tray_icons(), self.log("alice")[-2000:], self.log("bob")[-2000:]))
        if icons != [(22, 22), (22, 22)]:
            raise RowFailed("the tray icons are not 22x22: %r" % icons)
        for user, process in (("alice", self.alice), ("bob", self.bob)):
            title = poll(lambda: self.login_window(process.pid))
            if not title:
                raise RowFailed("%s's login window is not found over AT-SPI: %r" %
                                (user, self.windows(process.pid)))
            print("%s: login window \"%s\"" % (user, title))

    def row_signin(self):
        self.start_standins()
        self.users = {"alice": ("pw-alice", "Alice", self.alice),
                      "bob": ("pw-bob", "Bob", self.bob)}
        self.connections = {}
        self.bind_ids = {}
        # One after the other: a window that opens takes the focus from the one being typed in.
        for user, (password, display, process) in self.users.items():
            self.script_portal(user, password, display)
            before = int(self.manager("conns").split()[0])
            self.sign_in(user, process, password)
            self.connections[user] = self.bind_next(user, display, before)
            def signed_in():
                # The sign-in (logIn) under the user's portal, with the user name typed as its
                # Basic credentials' user.
                for r in self.portal_requests():
                    headers = {n.lower(): v for n, v in r.get("headers", [])}
                    credentials = headers.get("authorization", "")
                    typed = ""
                    if credentials.startswith("Basic "):
                        typed = base64.b64decode(credentials[6:]).decode("utf-8", "replace")
                    if r.get("path", "").startswith("/%s/services/" % user) and \
                            "logIn" in headers.get("soapaction", "") and \
                            typed.split(":")[0] == user:
                        return True
                return False
            if not poll(signed_in):
                raise RowFailed("the portal stand-in recorded no sign-in of %s: %s" % (
                    user, [r.get("path") for r in self.portal_requests()]))
            if self.arguments.banners:
                print("%s: %s" % (user, self.acknowledge_banners(user, process)))
            title = poll(lambda: self.favourites_window(process.pid, display))
            if not title:
                raise RowFailed("%s's favourites window is not showing: %r" % (
                    user, self.windows(process.pid)))
            icon = self.tray_icon_of(process.pid)
            if not icon:
                raise RowFailed("%s's tray icon is not found: %r" % (user,
                                                                     self.tray_icon_windows()))
            differs = [None]

            def signed_in_image():
                differs[0] = self.shows_image(icon, "trayIcon_enabled")
                return differs[0] is None
            if not poll(signed_in_image):
                shown = [n[:-4] for n in sorted(os.listdir(self.arguments.images))
                         if n.startswith("trayIcon_") and self.shows_image(icon, n[:-4]) is None]
                raise RowFailed("%s's tray icon does not show the signed-in picture: %s (it "
                                "shows %s)" % (user, differs[0], shown or "none of them"))
            if not poll(lambda: self.bind_answer(user)):
                raise RowFailed("%s's endpoint did not answer its BindUser: %r" % (
                    user, self.manager_documents(self.connections[user])))
            print("%s: signed in, \"%s\" showing, the tray's signed-in picture, bound" % (
                user, title))

    def start_conference(self):
        """The conference stand-in as the router between the two endpoints, on the stand-ins'
        address (once a run)."""
        if getattr(self, "conference_lines", None):
            return
        ready = self.start_in_standins("conference", [self.arguments.conference, "--two-party",
                                                      "--listen", "10.61.0.1"])
        if len(ready) != 4 or ready[0] != "conference":
            raise RowFailed("the conference stand-in did not start: " + self.log("conference"))
        self.conference_port = int(ready[1])
        self.conference_lines = self.control_bridge("conference", int(ready[3]))
        # The router's participant table: alice owns the room.
        for display, user, clearance in (("Alice", "alice", "Owner"), ("Bob", "bob", "None")):
            answer = self.conference("participant %s %s %s" % (display, PARTICIPANT_IDS[user],
                                                               clearance))
            if answer != "ok":
                raise RowFailed("the conference stand-in refused the participant: " + answer)

    def conference(self, line):
        self.conference_lines.write((line + "\n").encode())
        self.conference_lines.flush()
        return self.conference_lines.readline().decode().strip()

    def portal_actions(self, user, action):
        """The bodies of the requests of that SOAP action under the user's portal."""
        out = []
        for r in self.portal_requests():
            headers = {n.lower(): v for n, v in r.get("headers", [])}
            if r.get("path", "").startswith("/%s/services/" % user) and \
                    action in headers.get("soapaction", ""):
                out.append(base64.b64decode(r.get("body_b64", "")).decode("utf-8", "replace"))
        return out

    def join_conf(self, user, conference=ROOM_ID, name=ROOM_NAME):
        """The manager sends the user's endpoint into a conference at the router (the room's,
        named after the room, unless told otherwise)."""
        self.manager("send %d %s" % (self.connections[user], emcp_command(
            "<JoinConf><ConferenceId>%s</ConferenceId><DisplayName>%s</DisplayName>"
            "<Resume>false</Resume><RouterId>r1</RouterId><RouterAddress>scip:10.61.0.1:%d;"
            "transport=TCP</RouterAddress></JoinConf>" % (conference, name,
                                                          self.conference_port),
            self.next_command).encode().hex()))
        self.next_command += 1

    def script_call(self):
        room = self.room_entity()
        self.control("script", {"path": "/alice/services/NabroDesktopService",
                                "action": "startMyConferenceInput",
                                "answers": [member("StartMyConferenceResponse",
                                                   "<ns:Status>OK</ns:Status>")]})
        for service in ("NabroPortalUserService", "v1_1/NabroPortalUserService"):
            path = "/bob/services/" + service
            self.control("script", {"path": path, "action": "getEntityByRoomKey",
                                    "answers": [member("GetEntityByRoomKeyResponse", room)]})
            self.control("script", {"path": path, "action": "joinConferenceInput",
                                    "answers": [member("JoinConferenceResponse",
                                                       "<ns:OK>OK</ns:OK>")]})

    def program_windows(self, pid):
        result = self.xdotool("search", "--all", "--onlyvisible", "--pid", str(pid),
                              "--class", "NabroDesktop")
        return set(result.stdout.decode().split())

    def tray_menu(self, user, process, downs):
        """Opens the tray icon's menu with a right click and chooses its row with the keyboard
        (the toolkit leaves pop-up menus out of the accessibility tree): `downs` times Down from
        the top, or Up once for the last row with downs 0, then Return."""
        x, y, width, height = self.geometry(self.tray_icon_of(process.pid))
        before = self.program_windows(process.pid)
        self.click((x + width // 2, y + height // 2), 3)
        # The menu is a window of its own, and takes the keyboard.
        if not poll(lambda: self.program_windows(process.pid) - before):
            raise RowFailed("%s's tray menu did not open" % user)
        self.xdotool(*(["key", "Down"] * downs if downs else ["key", "Up"]))
        self.xdotool("key", "Return")

    def tray_double_click(self, user, process):
        """Double-clicks the user's tray icon as a user does, and returns the program's log lines
        of the double clicks it saw. The toolkit takes two presses for a double click when the
        X server's times of the presses lie within its interval (400 ms here): the presses go
        out back to back from one xdotool run, never from separate runs or a click's repeat with
        its pause, between which a busy machine may hold xdotool back longer than that; and the
        pointer is moved onto the icon's middle, as the tray host placed it, and seen there
        first. A pair the busy machine still split (two single clicks) is given again, as a user
        would."""
        seen = lambda: self.program_log_lines(user, "double click. Action=")
        before = len(seen())
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            icon = self.tray_icon_of(process.pid)
            if not icon:
                raise RowFailed("%s's tray icon is not found: %r" % (user,
                                                                     self.tray_icon_windows()))
            x, y, width, height = self.geometry(icon)
            middle = (x + width // 2, y + height // 2)
            self.xdotool("mousemove", "--sync", str(middle[0]), str(middle[1]))
            at = self.xdotool("getmouselocation", "--shell").stdout.decode()
            if "X=%d\n" % middle[0] not in at or "Y=%d\n" % middle[1] not in at:
                continue
            self.xdotool("mousedown", "1", "mouseup", "1", "mousedown", "1", "mouseup", "1")
            if poll(lambda: len(seen()) > before, 15):
                return seen()[before:]
        raise RowFailed("%s's program saw no double click on its tray icon:\n%s" % (
            user, "\n".join(self.program_log_lines(user, "application icon")[-10:])))

    # ---- direct calls ----

    def status_changes(self, user):
        """The status changes (EndpointChanged) the user's endpoint has told its manager."""
        return sum("<EndpointChanged>" in d for d in self.manager_documents(self.connections[user]))

    def back_at_favourites(self, *users, when=""):
        """Each user's program shows its favourites window, signed in, in time; else the row fails
        with what was seen."""
        for user in users:
            why = [None]

            def back():
                why[0] = self.signed_in_at_favourites(user)
                return why[0] is None
            if not poll(back):
                raise RowFailed("%s is not back at the favourites window, signed in%s: %s" % (
                    user, when, why[0]))

    def signed_in_at_favourites(self, user):
        """Why the user is not back at the favourites window with the tray's signed-in picture,
        or None."""
        _, display, process = self.users[user]
        if not self.favourites_window(process.pid, display):
            return "no favourites window: %r" % self.windows(process.pid)
        icon = self.tray_icon_of(process.pid)
        differs = self.shows_image(icon, "trayIcon_enabled") if icon else "no tray icon"
        return "the tray icon: %s" % differs if differs else None

    def place_direct_call(self):
        """A direct call from alice to bob as the services place one, once both call windows
        show both: the conference's id, which ends the windows' titles."""
        call = "call-alice-bob"
        for user in ("alice", "bob"):
            self.call_titles[self.users[user][2].pid] = call
        for user, peer in (("alice", "bob"), ("bob", "alice")):
            self.manager("send %d %s" % (self.connections[user], emcp_command(
                "<JoinConf><ConferenceId>%s</ConferenceId><DisplayName>%s</DisplayName>"
                "<Resume>false</Resume><RouterId>r2</RouterId><RouterAddress>scip:10.61.0.1:%d;"
                "transport=TCP</RouterAddress></JoinConf>" % (call, self.users[peer][1],
                                                              self.direct_port),
                self.next_command).encode().hex()))
            self.next_command += 1
        for user in ("alice", "bob"):
            process = self.users[user][2]
            if not poll(lambda: "Participants: 2" in self.texts(process.pid, " - " + call)):
                raise RowFailed("%s's call window of the direct call does not show both: %r\n%s"
                                % (user, self.windows(process.pid), self.direct("events")))
            # Side by side: a click on one's toolbar never lands on the other's, which the
            # window manager would otherwise place at the same spot.
            window = self.call_window_id(process)
            if window:
                self.xdotool("windowmove", "--sync", window, "0" if user == "alice" else "960",
                             "40")
        return call

    def direct_call(self, ender):
        """A direct call from alice to bob that `ender` hangs up; the other is told."""
        other = "bob" if ender == "alice" else "alice"
        call = self.place_direct_call()
        before = self.status_changes(ender)
        # The one who hung up tells its manager it left; the services end the call for the other.
        if not self.toolbar_click(ender, self.users[ender][2], "end call",
                                  lambda: self.status_changes(ender) > before):
            raise RowFailed("%s's endpoint did not tell its manager it left the call" % ender)
        self.manager("send %d %s" % (self.connections[other], emcp_command(
            "<LeaveConf/>", self.next_command).encode().hex()))
        self.next_command += 1
        if self.direct("end") != "ok":
            raise RowFailed("the direct call's router did not end the call")
        process = self.users[other][2]
        ended = ("Call Ended", "The other participant in the call has ended the call.")
        told = poll(lambda: [t for t in self.texts(process.pid) if t in ended])
        if not told:
            raise RowFailed("%s is not told the call ended: %r" % (other, self.texts(process.pid)))
        if not poll(lambda: not self.call_window_of(process.pid, call)):
            raise RowFailed("%s's call window stays: %r" % (other, self.windows(process.pid)))
        if not poll(lambda: self.click_named(process.pid, "OK", roles=("push button",))):
            raise RowFailed("%s's message has no OK" % other)
        self.back_at_favourites(ender, other)
        # Each program makes a new call window for the next call and hands it to its library
        # after a pause; the next call is placed at once, before then: it waits for that window.
        print("%s hung up; %s told \"%s\"; both at their favourites windows, signed in" % (
            ender, other, told[0]))

    def direct(self, line):
        self.direct_lines.write((line + "\n").encode())
        self.direct_lines.flush()
        return self.direct_lines.readline().decode().strip()

    def call_window_of(self, pid, title):
        return any(showing and name.endswith(" - " + title)
                   for _, name, showing in self.windows(pid))

    def row_hangups(self):
        # The run's one router, which serves the meeting after these calls too.
        self.start_conference()
        self.direct_port = self.conference_port
        self.direct_lines = self.conference_lines
        try:
            # The callee hangs up the first call, the caller the second.
            self.direct_call("bob")
            self.direct_call("alice")
        finally:
            self.call_titles.clear()

    def call_window(self, pid):
        for role, name, showing in self.windows(pid):
            if showing and name.endswith(" - " + self.call_titles.get(pid, ROOM_NAME)):
                return name
        return None

    # ---- sharing upon connection ----

    # The room of bob's that alice joins from his entry, as the manager names its conference.
    SHARE_ROOM = "BobRoom"
    # The screen's background while alice shares it: a colour neither camera shows.
    SHARE_BACKGROUND = "#20c020"

    def script_share(self):
        """Alice's portal: a search finds bob's member entry, and joining his room is answered."""
        bob = ("<ns:total>1</ns:total><ns:Entity><ns:entityID>bob-entity</ns:entityID>"
               "<ns:participantID>%s</ns:participantID><ns:EntityType>Member</ns:EntityType>"
               "<ns:ownerID></ns:ownerID><ns:displayName>Bob</ns:displayName><ns:extension>4711"
               "</ns:extension><ns:emailAddress>bob@portal.nabro.example</ns:emailAddress>"
               "<ns:tenant>Default</ns:tenant><ns:description></ns:description><ns:Language>en"
               "</ns:Language><ns:MemberStatus>Online</ns:MemberStatus><ns:MemberMode>Available"
               "</ns:MemberMode><ns:canCallDirect>true</ns:canCallDirect><ns:canJoinMeeting>true"
               "</ns:canJoinMeeting><ns:RoomStatus>Empty</ns:RoomStatus><ns:canControl>true"
               "</ns:canControl><ns:audio>true</ns:audio><ns:video>true</ns:video><ns:appshare>"
               "true</ns:appshare></ns:Entity>" % PARTICIPANT_IDS["bob"])
        for service in ("NabroPortalUserService", "v1_1/NabroPortalUserService"):
            path = "/alice/services/" + service
            self.control("script", {"path": path, "action": "SearchRequest",
                                    "answers": [member("SearchResponse", bob)]})
            self.control("script", {"path": path, "action": "joinConferenceInput",
                                    "answers": [member("JoinConferenceResponse",
                                                       "<ns:OK>OK</ns:OK>")]})

    def share_popover(self):
        """Alice's popover of bob's entry: the centres of its share check box and of its button
        that joins bob's room, or None."""
        found = {}
        for role, name, centre, _ in self.accessibles(self.alice.pid):
            if role == "check box" and not name.strip():
                found["share"] = centre
            elif name == "Connect to Bob's Room":
                found["join"] = centre
        return found if len(found) == 2 else None

    def share_ticked(self):
        import pyatspi
        return any(role == "check box" and not name.strip() and
                   accessible.getState().contains(pyatspi.STATE_CHECKED)
                   for role, name, _, accessible in self.accessibles(self.alice.pid))

    def green_share(self, process):
        """The share of the screen's background in the call window: the fraction of its pixels
        where green stands well above the two others, or None without a capture."""
        window = self.call_window_id(process)
        picture = self.capture(window) if window else None
        if picture is None:
            return None
        green = self.dominant(picture, 1)
        return green.sum() / float(green.size)

    def row_share(self):
        self.start_conference()
        self.script_share()
        desktop = dict(os.environ, **self.env)
        subprocess.run(["xsetroot", "-solid", self.SHARE_BACKGROUND], env=desktop, check=True)
        # Bob is in his room first; nothing on his screen has the background's colour.
        for process in (self.alice, self.bob):
            self.call_titles[process.pid] = self.SHARE_ROOM
        self.join_conf("bob", self.SHARE_ROOM, self.SHARE_ROOM)
        window = poll(lambda: self.call_window_id(self.bob))
        if not window:
            raise RowFailed("bob's call window is not up: %r" % self.windows(self.bob.pid))
        self.xdotool("windowmove", "--sync", window, "960", "40")
        seen = [None]

        def captured():
            seen[0] = self.green_share(self.bob)
            return seen[0] is not None
        if not poll(captured) or seen[0] > 0.01:
            raise RowFailed("bob's call window shows the background's colour before any share: "
                            "%r" % seen[0])
        # Alice looks bob up in her favourites window and opens his entry's popover.
        title = self.favourites_window(self.alice.pid, "Alice")
        windows = poll(lambda: self.xdotool("search", "--all", "--onlyvisible", "--pid",
                                            str(self.alice.pid), "--name",
                                            "^Alice - ").stdout.split())
        if not title or not windows:
            raise RowFailed("alice's favourites window is not showing: %r" % self.windows(
                self.alice.pid))
        self.xdotool("windowactivate", "--sync", windows[0].decode())
        field = poll(lambda: ([c for r, _, c, _ in self.accessibles(self.alice.pid, title)
                               if r == "text"] or [None])[0])
        self.type_into(field, "Bob")
        entry = poll(lambda: ([c for r, n, c, _ in self.accessibles(self.alice.pid, title)
                               if r == "list item" and n.lower().endswith("bob")] or [None])[0])
        if not entry:
            raise RowFailed("alice's search shows no entry of bob: %r" % self.texts(
                self.alice.pid, title))
        self.click(entry)
        popover = poll(self.share_popover)
        if not popover:
            raise RowFailed("bob's popover shows no share check box and join button: %r" % [
                (r, n) for r, n, _, _ in self.accessibles(self.alice.pid)])
        self.click(popover["share"])
        if not poll(self.share_ticked):
            raise RowFailed("the popover's \"Share screen upon connection\" is not ticked")
        self.click(popover["join"])
        if not poll(lambda: any("bob-entity" in b for b in
                                self.portal_actions("alice", "joinConferenceInput"))):
            raise RowFailed("alice's portal heard no join of bob's room: %r" % [
                r.get("path") for r in self.portal_requests()])
        print("alice: \"Share screen upon connection\" ticked in bob's popover, his room joined")
        self.join_conf("alice", self.SHARE_ROOM, self.SHARE_ROOM)
        window = poll(lambda: self.call_window_id(self.alice))
        if not window:
            raise RowFailed("alice's call window is not up: %r\n%s" % (
                self.windows(self.alice.pid), self.conference("events")))
        # Side by side, so that bob's window is seen whole and none of hers within it.
        self.xdotool("windowmove", "--sync", window, "0", "40")
        self.xdotool("windowraise", self.call_window_id(self.bob) or window)

        # The share reaches bob: his video area shows alice's screen, its background among it.
        def shared():
            seen[0] = self.green_share(self.bob)
            return seen[0] is not None and seen[0] > 0.05
        if not poll(shared):
            raise RowFailed("bob's call window does not show alice's screen (%r of its pixels of "
                            "the background's colour); alice shows %r\n%s" % (
                                seen[0], self.texts(self.alice.pid), self.conference("report")))
        print("bob: alice's shared screen shows in his call window (%.0f %% of the background's "
              "colour)" % (100 * seen[0]))
        # She ends the share from her sharing bar's list: her call window comes back as a call
        # window without a share has it, as after a share from the toolbar.
        window = poll(lambda: self.call_window_id(self.alice))
        videos = self.video_windows(window)
        self.pick_share("alice", self.alice, 0)
        if not poll(lambda: not shared()):
            raise RowFailed("bob's call window still shows alice's screen after she stopped")
        self.back_after_share(window, videos)
        # Bob hangs up; the router then ends alice's membership, and she takes note with OK.
        if not self.toolbar_click("bob", self.bob, "end call",
                                  lambda: self.favourites_window(self.bob.pid, "Bob")):
            raise RowFailed("bob is not back at his favourites window: %r" % self.windows(
                self.bob.pid))
        if self.conference("end") != "ok":
            raise RowFailed("the conference stand-in did not end the call")
        if not poll(lambda: not self.call_window(self.alice.pid)):
            raise RowFailed("alice's call window stays: %r" % self.windows(self.alice.pid))
        poll(lambda: self.click_named(self.alice.pid, "OK", roles=("push button",)), deadline=10)
        subprocess.run(["xsetroot", "-solid", "black"], env=desktop, check=True)
        self.call_titles.clear()
        self.back_at_favourites("alice", "bob")
        print("the call ended, both at their favourites windows")

    def row_direct(self):
        # A direct call as the portal places it: the manager sends both endpoints into the call's
        # conference (each named after the other), whose id the call windows' titles show.
        self.start_conference()
        for user, process, far in (("alice", self.alice, "Bob"), ("bob", self.bob, "Alice")):
            self.call_titles[process.pid] = DIRECT_CALL_ID
            self.join_conf(user, DIRECT_CALL_ID, far)
        for user, process in (("alice", self.alice), ("bob", self.bob)):
            if not poll(lambda: self.call_window_id(process)):
                raise RowFailed("%s's call window is not up: %r\n%s" % (
                    user, self.windows(process.pid), self.conference("events")))
        self.side_by_side()
        for user, process, channel in (("alice", self.alice, 2), ("bob", self.bob, 0)):
            seen = [None]

            def far_camera():
                seen[0] = self.shows_far_camera(user, process, channel)
                return seen[0] is None
            if not poll(far_camera):
                raise RowFailed("%s's direct call does not show the far end's moving camera: %s"
                                "\nreceived: %s\nsent: %s" % (user, seen[0],
                                                             self.conference("report"),
                                                             self.conference("sent")))
            print("%s: the direct call shows the far end's camera, moving" % user)
        # B hangs up; the conference then ends A's membership, as it ends with one left.
        if not self.toolbar_click("bob", self.bob, "end call",
                                  lambda: self.favourites_window(self.bob.pid, "Bob")):
            raise RowFailed("bob is not back at his favourites window after the direct call: %r"
                            % self.windows(self.bob.pid))
        if not poll(lambda: "Participants: 1" in self.texts(self.alice.pid,
                                                           " - " + DIRECT_CALL_ID)):
            raise RowFailed("alice is not alone in the direct call: %r" % self.texts(
                self.alice.pid, " - " + DIRECT_CALL_ID))
        if self.conference("end") != "ok":
            raise RowFailed("the conference stand-in did not end the call")
        # A's program tells that the call ended; A takes note with OK.
        if not poll(lambda: "Call Ended" in self.texts(self.alice.pid)):
            raise RowFailed("alice is not told that the direct call ended: %r" % self.texts(
                self.alice.pid))
        if not poll(lambda: self.click_named(self.alice.pid, "OK")):
            raise RowFailed("alice's \"Call Ended\" box has no OK: %r" % self.texts(
                self.alice.pid))
        if not poll(lambda: self.favourites_window(self.alice.pid, "Alice") and
                    not self.call_window(self.alice.pid) and
                    "Call Ended" not in self.texts(self.alice.pid)):
            raise RowFailed("alice is not back at her favourites window after the direct call: "
                            "%r" % self.windows(self.alice.pid))
        self.call_titles.clear()
        print("the direct call ended, both at their favourites windows")
        # After the received call, a double click on each tray icon brings the contacts window
        # to the front; nobody is signed out.
        for user, process in (("bob", self.bob), ("alice", self.alice)):
            logouts = len(self.portal_actions(user, "LogoutRequest"))
            shown = len(self.program_log_lines(user, "Showing favorites"))
            clicked = self.tray_double_click(user, process)
            if not any("double click. Action=1 Portal=" in line for line in clicked):
                raise RowFailed("%s's double click was not taken signed in and idle: %r" % (
                    user, clicked))
            if not poll(lambda: len(self.program_log_lines(user, "Showing favorites")) > shown):
                raise RowFailed("%s's double click did not bring the favourites window: %r" % (
                    user, self.program_log_lines(user, "double click")[-4:]))
            if self.program_log_lines(user, "Logging out as guest") or \
                    len(self.portal_actions(user, "LogoutRequest")) != logouts:
                raise RowFailed("%s's double click signed out" % user)
            self.back_at_favourites(user, when=" after the double click")
            print("%s: a double click on the tray icon brings the favourites window, signed in"
                  % user)

    def row_call(self):
        self.start_conference()
        self.script_call()
        self.start_meeting()
        # Alone in her meeting, whatever calls came before: the list's head counts her alone,
        # and no row is bob's (a row is named after its user or display name).
        def alone():
            names = self.texts(self.alice.pid, " - " + ROOM_NAME)
            return "Participants: 1" in names and not any(n.lower() == "bob" for n in names)
        if not poll(alone):
            raise RowFailed("alice's participant list does not show her alone before bob joins: "
                            "%r" % self.texts(self.alice.pid, " - " + ROOM_NAME))
        print("alice: alone in her meeting's participant list")
        self.sign_in_request_asks_first()
        self.connect_from_room_link()
        for user, process in (("alice", self.alice), ("bob", self.bob)):
            title = poll(lambda: self.call_window(process.pid))
            if not title:
                raise RowFailed("%s's call window is not up: %r\n%s" % (
                    user, self.windows(process.pid), self.conference("events")))
            print("%s: call window \"%s\"" % (user, title))
        for user, process in (("alice", self.alice), ("bob", self.bob)):
            if not poll(lambda: self.lists_both(process.pid)):
                raise RowFailed("%s's participant list does not show both users: %r" % (
                    user, self.texts(process.pid, " - " + ROOM_NAME)))
        self.malformed_sign_in_in_a_meeting()
        self.side_by_side()

    def start_meeting(self):
        """Alice starts her meeting from the tray menu (a right click, then the keyboard); once
        her portal heard it, the manager sends her into the conference and her call window is
        up."""
        starts = len(self.portal_actions("alice", "startMyConferenceInput"))
        # The signed-in menu: Manage Account, Configuration, Contacts, Check for Updates, Start My
        # Meeting, Log in, Log out, Quit.
        self.tray_menu("alice", self.alice, 5)
        if not poll(lambda: len(self.portal_actions("alice", "startMyConferenceInput")) > starts):
            raise RowFailed("alice's portal heard no start of her meeting: %s" % (
                [r.get("path") for r in self.portal_requests()]))
        self.join_conf("alice")
        if not poll(lambda: self.call_window(self.alice.pid)):
            raise RowFailed("alice's call window is not up: %r\n%s" % (
                self.windows(self.alice.pid), self.conference("events")))

    def connect_from_room_link(self, when=""):
        """Bob's browser opens the room link: its page hands the link's keys to his helper
        endpoint (curl in his namespace; a program just started may not listen yet), he shows
        "Welcome back!" and the driver clicks Connect; once his portal was asked for the room of
        the key and the join, the manager sends him in."""
        joins = len(self.portal_actions("bob", "joinConferenceInput"))
        link = ("http://127.0.0.1:63457/?canhandleguestlink&portal=https://10.61.0.1:%s/bob"
                "&key=%s&url=https://10.61.0.1:%s/bob/" % (self.portal_ports["https"], ROOM_KEY,
                                                           self.portal_ports["https"]))
        answer = [None]

        def opened():
            answer[0] = subprocess.run(["ip", "netns", "exec", self.tag + "b", "curl", "-s",
                                        "--max-time", "20", link], stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT)
            return answer[0].returncode == 0
        if not poll(opened):
            raise RowFailed("bob's helper endpoint did not answer the room link%s: %s" % (
                when, answer[0].stdout.decode("utf-8", "replace")))
        if not poll(lambda: "Welcome back!" in self.texts(self.bob.pid)):
            raise RowFailed("bob shows no join-by-room-link window with \"Welcome back!\"%s: %r"
                            % (when, self.texts(self.bob.pid)))
        if not poll(lambda: self.click_named(self.bob.pid, "Connect")):
            raise RowFailed("bob's room-link window has no Connect%s: %r" % (when, [
                (r, n) for r, n, _, _ in self.accessibles(self.bob.pid)]))

        def joined():
            # A click read before the window manager placed the window lands beside it: while
            # the window still offers Connect and the portal heard nothing, it is made again.
            if len(self.portal_actions("bob", "joinConferenceInput")) > joins:
                return True
            if "Welcome back!" in self.texts(self.bob.pid):
                self.click_named(self.bob.pid, "Connect")
            return False
        if not poll(joined, pause=3):
            raise RowFailed("bob's portal heard no join%s: %s" % (
                when, [r.get("path") for r in self.portal_requests()]))
        if not any(ROOM_KEY in b for b in self.portal_actions("bob", "getEntityByRoomKey")):
            raise RowFailed("bob's portal was not asked for the room of the link's key%s: %r" % (
                when, self.portal_actions("bob", "getEntityByRoomKey")))
        self.join_conf("bob")

    def lists_both(self, pid):
        """Whether the program's participant list shows alice and bob: its head counts two rows,
        and each row is named after its participant."""
        names = self.texts(pid, " - " + ROOM_NAME)
        return "Participants: 2" in names and \
            all(u in names or d in names for u, d in (("alice", "Alice"), ("bob", "Bob")))

    def sign_in_request_asks_first(self):
        """A page's sign-in request for bob's own portal, while he is signed in and idle: the
        endpoint sends the page on, and bob's program shows the join-by-room-link window that
        greets him with his portal's host whole; nothing joins and nobody is signed out before
        a click (the room link that follows takes the same window)."""
        logouts = len(self.portal_actions("bob", "LogoutRequest"))
        portal = "https://10.61.0.1:%s/bob" % self.portal_ports["https"]
        request = ("http://127.0.0.1:63457/?url=http://x/cb&un=bob&pak=b&nm=nm-1%%4010.61.0.1"
                   "&portal=%s" % urllib.parse.quote(portal, safe=""))
        answer = subprocess.run(["ip", "netns", "exec", self.tag + "b", "curl", "-s", "-o",
                                 "/dev/null", "-w", "%{http_code}", "--max-time", "20", request],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        status = answer.stdout.decode("utf-8", "replace")
        if status != "302":
            raise RowFailed("bob's helper endpoint answered the sign-in request with %r" % status)
        def greeted():
            lines = [line for text in self.texts(self.bob.pid) for line in text.splitlines()]
            return "Welcome back!" in lines and "10.61.0.1" in lines
        if not poll(greeted):
            raise RowFailed("bob's room-link window does not greet him with his portal's host "
                            "whole: %r" % self.texts(self.bob.pid))
        if self.portal_actions("bob", "joinConferenceInput") or \
                self.program_log_lines("bob", "Request to join to conference using room link") or \
                len(self.portal_actions("bob", "LogoutRequest")) != logouts:
            raise RowFailed("bob's sign-in request joined or signed out before any click")
        print("bob: a page's sign-in request shows \"Welcome back!\" with 10.61.0.1 and waits "
              "for Connect")

    def malformed_sign_in_in_a_meeting(self):
        """Any program of the machine, or a page bob opens, may send his helper endpoint a
        sign-in request; one whose manager address lacks its identifier is refused, and bob stays
        in the meeting as he was: nothing joins, nobody is signed out, no window opens."""
        logouts = len(self.portal_actions("bob", "LogoutRequest"))
        joins = len(self.program_log_lines("bob", "Request to join to conference using room link"))
        refused = len(self.program_log_lines("bob", "Rejected a malformed join request"))
        signins = len(self.program_log_lines("bob", "Received browser signin"))
        windows = sorted(name for _, name, showing in self.windows(self.bob.pid) if showing)
        request = ("http://127.0.0.1:63457/?url=http://x/cb&un=a&pak=b&nm=Mallory"
                   "&portal=https%%3A%%2F%%2F10.61.0.1%%3A%s%%2Fbob" % self.portal_ports["https"])
        answer = subprocess.run(["ip", "netns", "exec", self.tag + "b", "curl", "-s", "-o",
                                 "/dev/null", "-w", "%{http_code}", "--max-time", "20", request],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        status = answer.stdout.decode("utf-8", "replace")
        if status != "400":
            raise RowFailed("bob's helper endpoint answered the malformed sign-in with %r" % status)
        # The refusal is logged where the request would have gone on to the core.
        if not poll(lambda: len(self.program_log_lines(
                "bob", "Rejected a malformed join request")) > refused):
            raise RowFailed("bob's log tells no refusal of the malformed sign-in")
        if len(self.program_log_lines("bob", "Received browser signin")) != signins or \
                len(self.program_log_lines(
                    "bob", "Request to join to conference using room link")) != joins or \
                len(self.portal_actions("bob", "LogoutRequest")) != logouts:
            raise RowFailed("the malformed sign-in reached bob's program: %r" % (
                self.program_log_lines("bob", "browser signin") +
                self.program_log_lines("bob", "room link")))
        now = sorted(name for _, name, showing in self.windows(self.bob.pid) if showing)
        if now != windows or not self.call_window(self.bob.pid):
            raise RowFailed("bob's windows changed on the malformed sign-in: %r, before %r" % (
                now, windows))
        print("bob: a sign-in request without a manager identifier is refused (400), "
              "nothing changes in his meeting")

    def call_window_id(self, process):
        # The largest of that title: the toolbars that float over it are titled alike.
        windows = [w.decode() for w in self.xdotool(
            "search", "--all", "--onlyvisible", "--pid", str(process.pid), "--name",
            " - " + self.call_titles.get(process.pid, ROOM_NAME) + "$").stdout.split()]
        sizes = []
        for w in windows:
            try:
                x, y, width, height = self.geometry(w)
            except AttributeError:
                continue  # unmapped or gone between the search and the look
            sizes.append((width * height, w))
        return max(sizes)[1] if sizes else None

    def side_by_side(self, raise_them=True):
        """The call windows side by side, alice's on the left: the window manager opens both at
        one place, where a click meant for the one below lands on the one above, and X keeps no
        picture of a covered window."""
        for user, process in (("alice", self.alice), ("bob", self.bob)):
            # Its accessible may show before the window is mapped with its title on a busy
            # machine.
            window = poll(lambda: self.call_window_id(process))
            if not window:
                raise RowFailed("%s's call window is not up: %r" % (user, self.windows(
                    process.pid)))
            self.xdotool("windowmove", "--sync", window, "0" if process is self.alice else "960",
                         "40")
            if raise_them:
                self.xdotool("windowraise", window)

    def geometry(self, window):
        """The window's rectangle on the screen: (x, y, width, height)."""
        info = subprocess.run(["xwininfo", "-id", window], env=dict(os.environ, **self.env),
                              stdout=subprocess.PIPE).stdout.decode()
        return tuple(int(re.search(label + r":\s+(-?\d+)", info).group(1))
                     for label in ("Absolute upper-left X", "Absolute upper-left Y", "Width",
                                   "Height"))

    def capture(self, window):
        """The window's pixels as the screen shows them (the video area is another client's
        window inside it): a height x width x 3 array, or None."""
        import numpy
        x, y, width, height = self.geometry(window)
        result = subprocess.run(["import", "-window", "root", "-depth", "8", "-crop",
                                 "%dx%d+%d+%d" % (width, height, x, y), "ppm:-"],
                                env=dict(os.environ, **self.env), stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        data = result.stdout
        # "P6 <width> <height> <maximum>" and one white space, then the pixels.
        header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
        if result.returncode != 0 or not header:
            return None
        width, height = int(header.group(1)), int(header.group(2))
        pixels = numpy.frombuffer(data[header.end():header.end() + width * height * 3],
                                  dtype=numpy.uint8)
        return pixels.reshape(height, width, 3).astype(int) if pixels.size == width * height * 3 \
            else None

    @staticmethod
    def dominant(picture, channel):
        """The pixels where the channel (0 red, 2 blue) stands well above the two others."""
        others = [c for c in range(3) if c != channel]
        return (picture[:, :, channel] > picture[:, :, others[0]] + 60) & \
            (picture[:, :, channel] > picture[:, :, others[1]] + 60)

    def shows_far_camera(self, user, process, channel):
        """Whether the call window's video area shows the far end's camera: a region of the
        far end's colour larger than the own camera's (the preview), which moves between two
        captures a second apart. None when it does, else what was seen."""
        window = self.call_window_id(process)
        if not window:
            return "no call window"
        first = self.capture(window)
        if first is None:
            return "no capture"
        far = self.dominant(first, channel)
        own = self.dominant(first, 2 - channel)
        if far.sum() < 0.05 * far.size or far.sum() <= own.sum():
            return "%d pixels of the far end's colour, %d of the own, of %d" % (
                far.sum(), own.sum(), far.size)
        time.sleep(1)
        second = self.capture(window)
        if second is None or second.shape != first.shape:
            return "no second capture"
        moved = (abs(first - second).sum(axis=2) > 30) & (far | self.dominant(second, channel))
        if moved.sum() < 20:
            return "the far end's picture did not move (%d pixels changed)" % moved.sum()
        return None

    def speaker_samples(self, user, recording_name, process_name):
        """The user's speaker (its null sink's monitor) recorded into <recording_name>-<user>.raw:
        up to its last two seconds (16 kHz mono, full scale 1), fewer when the recording fell
        short."""
        import numpy
        recording = os.path.join(self.work, "%s-%s.raw" % (recording_name, user))
        with open(recording, "wb") as out:
            parec = subprocess.Popen(["parec", "--device=speaker.monitor", "--raw",
                                      "--format=s16le", "--rate=16000", "--channels=1"],
                                     env=self.pulse_env[user], stdout=out,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
            self.processes.append((process_name, parec))
            # Two and a half seconds: the first half second is left out.
            poll(lambda: os.path.getsize(recording) >= 16000 * 2 * 5 // 2, pause=0.1)
            parec.terminate()
            parec.wait(10)
        return numpy.fromfile(recording, dtype="<i2").astype(float)[-32000:] / 32768

    def heard(self, user, own_hz, far_hz):
        """Two seconds of the user's speaker (its null sink's monitor): the strongest frequency
        and how far (dB) the far end's tone stands above the own tone's frequency."""
        import numpy
        x = self.speaker_samples(user, "speaker", "parec-" + user)
        if len(x) < 32000 or not numpy.abs(x).any():
            return 0, 0
        f = numpy.abs(numpy.fft.rfft(x * numpy.hanning(len(x)))) + 1e-12
        at = lambda hz: f[int(round(hz * len(x) / 16000.0))]
        return numpy.argmax(f) * 16000.0 / len(x), 20 * numpy.log10(at(far_hz) / at(own_hz))

    def row_media(self):
        self.side_by_side()
        for user, process, channel in (("alice", self.alice, 2), ("bob", self.bob, 0)):
            seen = [None]

            def far_camera():
                seen[0] = self.shows_far_camera(user, process, channel)
                return seen[0] is None
            if not poll(far_camera):
                raise RowFailed("%s's call window does not show the far end's moving camera: %s"
                                "\n%s" % (user, seen[0], self.conference("report")))
            print("%s: the far end's camera shows and moves" % user)
        for user, own, far in (("alice", 440, 880), ("bob", 880, 440)):
            tone = [(0, 0)]

            def far_tone():
                tone[0] = self.heard(user, own, far)
                return abs(tone[0][0] - far) < 15 and tone[0][1] >= 20
            if not poll(far_tone):
                raise RowFailed("%s's speaker does not carry the far end's tone: %.0f Hz, %.1f dB"
                                " above %d Hz\n%s" % (user, tone[0][0], tone[0][1], own,
                                                       self.conference("report")))
            print("%s: hears %.0f Hz, %.1f dB above its own %d Hz" % (user, tone[0][0],
                                                                    tone[0][1], own))

    # ---- a share from the toolbar, and its end ----

    def video_windows(self, window):
        """The ids of the call window's child windows (at any depth) that cover at least a
        fifth of it: the video area and the client library's picture window inside it."""
        _, _, width, height = self.geometry(window)
        tree = subprocess.run(["xwininfo", "-children", "-tree", "-id", window],
                              env=dict(os.environ, **self.env), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL).stdout.decode("utf-8", "replace")
        found = set()
        for line in tree.splitlines():
            match = re.match(r"\s+(0x[0-9a-f]+) .*: \(.*\)\s+(\d+)x(\d+)\+", line)
            if match and int(match.group(2)) * int(match.group(3)) * 5 >= width * height:
                found.add(match.group(1))
        return found

    def root_children(self):
        """The root window's mapped children (the managed windows' frames and the pop-ups,
        which the window manager leaves alone): (id, x, y, width, height) each."""
        tree = subprocess.run(["xwininfo", "-root", "-children"], env=dict(os.environ, **self.env),
                              stdout=subprocess.PIPE).stdout.decode("utf-8", "replace")
        found = set()
        for line in tree.splitlines():
            match = re.match(r"\s+(0x[0-9a-f]+) .*\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s", line)
            if match:
                found.add((match.group(1), int(match.group(4)), int(match.group(5)),
                           int(match.group(2)), int(match.group(3))))
        return found

    def pick_share(self, user, process, from_last):
        """Opens the share list from the floating toolbar and clicks its row that many rows
        above its last (the one screen last while nothing is shared, "Stop Sharing" last once it is). The
        list is a pop-up, which the toolkit leaves out of the accessibility tree: its window
        is the one the click brought, its rows 25 pixels each inside a 5-pixel margin, above
        the 20 pixels of its tip."""
        # The toolbar itself is a window that comes with the pointer: it shows first.
        if not self.accessibles(process.pid, "You are now sharing your screen"):
            self.toolbar_shown(user, process)
        before = self.root_children()
        found = [None]

        def opened():
            for window, x, y, width, height in self.root_children() - before:
                if height >= 50 and (width, height) != (769, 59) and window_mapped(window):
                    found[0] = (x, y, width, height)
                    return True
            return False

        def window_mapped(window):
            info = subprocess.run(["xwininfo", "-id", window], env=dict(os.environ, **self.env),
                                  stdout=subprocess.PIPE).stdout.decode("utf-8", "replace")
            return "IsViewable" in info
        # While her screen is shared the call window is reduced and the share toolbar, titled
        # with the share, stands for the floating one: its first button opens the list.
        sharing = [c for r, _, c, _ in self.accessibles(process.pid,
                                                         "You are now sharing your screen")
                   if r == "push button"]
        if sharing:
            self.click(sharing[0])
        if not (sharing and poll(opened)) and not (
                not sharing and self.toolbar_click(user, process, "share", opened)):
            raise RowFailed("%s's share list does not open: %r" % (
                user, sorted(self.root_children() - before)))
        x, y, width, height = found[0]
        print("%s: share list at %r" % (user, found[0]))
        self.capture_region((0, 0, 1920, 1080), "share-list-%d.png" % from_last)
        self.click((x + width // 2, y + height - 25 - 12 - 25 * from_last))

    def row_sharestop(self):
        desktop = dict(os.environ, **self.env)
        subprocess.run(["xsetroot", "-solid", self.SHARE_BACKGROUND], env=desktop, check=True)
        window = poll(lambda: self.call_window_id(self.alice))
        videos = poll(lambda: self.video_windows(window))
        if not videos:
            raise RowFailed("alice's call window has no video window: %r" % window)
        print("alice: video windows %s" % sorted(videos))
        seen = [None]

        def shared():
            seen[0] = self.green_share(self.bob)
            return seen[0] is not None and seen[0] > 0.05
        if shared():
            raise RowFailed("bob's call window shows the background's colour before any share")
        self.pick_share("alice", self.alice, 0)
        if not poll(shared):
            raise RowFailed("bob's call window does not show alice's screen (%r); alice shows "
                            "%r\n%s" % (seen[0], [(r, n) for r, n, _, _ in
                                                  self.accessibles(self.alice.pid)],
                                        self.conference("report")))
        print("bob: alice's shared screen shows in his call window (%.0f %%)" % (100 * seen[0]))
        # Her share list's closing row ends the share and brings her call window back.
        self.pick_share("alice", self.alice, 0)
        if not poll(lambda: not shared()):
            raise RowFailed("bob's call window still shows alice's screen after she stopped")
        self.back_after_share(window, videos)
        subprocess.run(["xsetroot", "-solid", "black"], env=desktop, check=True)

    def back_after_share(self, window, videos):
        """Alice's call window once her share has ended, as it was before: the same window, wide
        again, with the video windows it had (their ids), both users in its participant list,
        bob's camera drawn in it, and the floating toolbar with its hang-up brought by the
        pointer over the video and gone with the pointer away."""
        self.xdotool("windowraise", window)
        # The program lays the call window out again in steps (it may be unmapped and mapped
        # again meanwhile): the row waits for it back whole, not for its first step.
        back = [None, set()]

        def returned():
            after = self.call_window_id(self.alice)
            try:
                if not after or self.geometry(after)[2] <= 600:
                    return False
                back[0], back[1] = after, self.video_windows(after)
            except AttributeError:
                return False  # gone between the search and the look
            return after == window and back[1] and videos <= back[1]
        if not poll(returned):
            if back[0] is None:
                raise RowFailed("alice's call window does not come back: %r" %
                                self.windows(self.alice.pid))
            raise RowFailed("alice's call window lost its video windows: %s %s before, %s %s "
                            "after" % (window, sorted(videos), back[0], sorted(back[1])))
        self.side_by_side()
        title = " - " + self.call_titles.get(self.alice.pid, ROOM_NAME)
        if not poll(lambda: "Participants: 2" in self.texts(self.alice.pid, title)):
            raise RowFailed("alice's participant list does not show both after the share: %r" %
                            self.texts(self.alice.pid, title))
        missing = [None]

        def far_camera():
            missing[0] = self.shows_far_camera("alice", self.alice, 2)
            return missing[0] is None
        if not poll(far_camera):
            raise RowFailed("alice's call window does not draw bob's camera again: %s" %
                            missing[0])
        print("alice: her call window is back with its video windows and bob's camera")
        # The pointer away, the toolbar gone; the pointer over the video brings it back.
        self.xdotool("mousemove", "--sync", "1910", "1070")
        if not poll(lambda: self.toolbar_buttons(self.alice.pid) is None):
            raise RowFailed("alice's floating toolbar stays with the pointer away")
        x, y, width, height = self.geometry(window)
        step = [0]

        def toolbar():
            step[0] = (step[0] + 1) % 20
            self.xdotool("mousemove", "--sync", str(x + width // 2 + step[0]),
                         str(y + height // 3 + step[0]))
            return self.toolbar_buttons(self.alice.pid)
        if not poll(toolbar, pause=0.5):
            raise RowFailed("the pointer over alice's video brings no floating toolbar")
        print("alice: the pointer over her video brings the floating toolbar and its hang-up")
        # She moves on: the pointer off the call windows, the toolbar goes, as before the share.
        self.xdotool("mousemove", "--sync", "1910", "540")
        if not poll(lambda: self.toolbar_buttons(self.alice.pid) is None):
            raise RowFailed("alice's floating toolbar stays with the pointer away after the share")

    # The floating toolbar's buttons in order (its dividers are buttons too).
    TOOLBAR = ["participants", "chat", "-", "layout", "full screen", "share", "toggle share",
               "self view", "-", "camera", "microphone", "speaker", "-", "configuration", "time",
               "end call"]

    def toolbar_buttons(self, pid):
        """The centres of the showing floating toolbar's buttons, in order, or None: its window
        has no title and holds the row of buttons alone."""
        import pyatspi
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            try:
                application = desktop.getChildAtIndex(i)
                if application is None or application.get_process_id() != pid:
                    continue
                for j in range(application.childCount):
                    top = application.getChildAtIndex(j)
                    if top.name or not top.getState().contains(pyatspi.STATE_SHOWING):
                        continue
                    buttons = []
                    for k in range(top.childCount):
                        child = top.getChildAtIndex(k)
                        if child.getRoleName() == "push button":
                            e = child.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                            buttons.append((e.x + e.width // 2, e.y + e.height // 2))
                    if len(buttons) == len(self.TOOLBAR):
                        return buttons
            except Exception:
                continue
        return None

    def active_windows(self, pid):
        """The names of the program's top-level accessible windows that are the active one."""
        import pyatspi
        out = []
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            try:
                application = desktop.getChildAtIndex(i)
                if application is None or application.get_process_id() != pid:
                    continue
                for j in range(application.childCount):
                    window = application.getChildAtIndex(j)
                    if window.getState().contains(pyatspi.STATE_ACTIVE):
                        out.append(window.name)
            except Exception:
                continue
        return out

    def toolbar_click(self, user, process, button, done=None):
        """Clicks a button of the call window's floating toolbar, which shows when the window
        becomes the active one. With `done` (what the click brings about), a click that brought
        nothing while the toolbar still shows is made again at the button's place as it then is:
        the window manager may still move the new call window (and its toolbar with it) between
        the reading of the place and the click."""
        for attempt in range(3):
            buttons = self.toolbar_shown(user, process)
            self.click(buttons[self.TOOLBAR.index(button)])
            if done is None or poll(done, deadline=15):
                return True
            if not self.toolbar_buttons(process.pid):
                break
        return done is None or poll(done)

    def toolbar_shown(self, user, process):
        """The centres of the floating toolbar's buttons, made to show by activating the call
        window."""
        other = self.bob if process is self.alice else self.alice
        last = [None]

        def settled():
            # The same places on two looks in a row.
            seen = self.toolbar_buttons(process.pid)
            previous, last[0] = last[0], seen
            return seen if seen and seen == previous else None

        def shown():
            if self.toolbar_buttons(process.pid):
                return poll(settled, deadline=5, pause=0.5)
            # Either window may be between an unmap and a map just now: the next turn again.
            windows = [self.call_window_id(other), self.call_window_id(process)]
            if None in windows:
                return None
            # The toolbar comes when the application becomes active. The user's program may
            # still be the active one (its call window was, after a share it ended), and the
            # toolkit only takes it as left once no window of its own takes the focus back soon
            # after: the other's window stays active until the program has no active window,
            # as when the user moves to another program and comes back.
            self.xdotool("windowactivate", "--sync", windows[0])
            if not poll(lambda: not self.active_windows(process.pid), deadline=10):
                return None
            self.xdotool("windowactivate", "--sync", windows[1])
            if poll(lambda: self.toolbar_buttons(process.pid), deadline=3):
                return poll(settled, deadline=5, pause=0.5)
            return None
        buttons = poll(shown)
        if not buttons:
            raise RowFailed("%s's floating toolbar does not show" % user)
        return buttons

    def chat_box(self, pid):
        """The centre of the group chat's box: the text field under the pane's "Group Chat"
        caption, once the pane has its room in the call window. The call window holds other
        text fields (the participant search; after a share, one under the video), and a pane
        that is not open yet is laid out with no width, beyond the window's edge."""
        import pyatspi
        found = self.accessibles(pid, " - " + self.call_titles.get(pid, ROOM_NAME))
        if not found:
            return None
        try:
            window = found[0][3].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            captions = [o.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                        for _, n, _, o in found if n == "Group Chat"]
        except Exception:
            return None
        for caption in captions:
            middle = caption.x + caption.width // 2
            if caption.width <= 0 or not window.x <= middle < window.x + window.width:
                continue
            boxes = [c for r, _, c, _ in found if r == "text" and abs(c[0] - middle) < 150 and
                     c[1] > caption.y + caption.height and c[0] < window.x + window.width]
            if boxes:
                return boxes[-1]
        return None

    def list_row(self, pid, user):
        """The participant list's row of the user in the call window: (x, y, width, height)."""
        import pyatspi
        for role, name, _, accessible in self.accessibles(pid, " - " + ROOM_NAME):
            if role == "list item" and name == user:
                e = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                return (e.x, e.y, e.width, e.height)
        return None

    def capture_region(self, box, name):
        """The screen's box (x, y, width, height) captured into the work folder's file name."""
        capture = os.path.join(self.work, name)
        x, y, width, height = box
        subprocess.run(["import", "-window", "root", "-crop",
                        "%dx%d+%d+%d" % (width, height, x, y), "+repage",
                        capture], env=dict(os.environ, **self.env), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        return capture

    def shows_region(self, box, image):
        """Whether the screen's box (x, y, width, height) shows the program's picture (as the
        toolkit paints an icon into it)."""
        capture = self.capture_region(box, "region.png")
        result = subprocess.run([self.arguments.image_check,
                                 os.path.join(self.arguments.images, image + ".png"), capture],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                env=dict(os.environ, XDG_RUNTIME_DIR=self.work))
        return None if result.returncode == 0 else result.stdout.decode("utf-8", "replace")

    def row_chat(self):
        # Both open their group chat pane from the toolbar, which then leaves the chat box free
        # once the pointer is away; A types and sends with Return.
        for user, process in (("alice", self.alice), ("bob", self.bob)):
            self.toolbar_click(user, process, "chat", lambda: self.chat_box(process.pid))
            if not poll(lambda: self.chat_box(process.pid)):
                raise RowFailed("%s's group chat has no text box: %r" % (user, [
                    (r, n, c) for r, n, c, _ in self.accessibles(process.pid,
                                                                 " - " + ROOM_NAME)]))
        self.xdotool("mousemove", "1910", "540")
        for user, process in (("alice", self.alice), ("bob", self.bob)):
            if not poll(lambda: self.toolbar_buttons(process.pid) is None):
                raise RowFailed("%s's floating toolbar stays over the chat box" % user)
        self.type_into(self.chat_box(self.alice.pid), "hello from alice")
        self.xdotool("key", "Return")
        # The history's entry: the sender's display name and the time, then the text.
        if not poll(lambda: any(t.startswith("Alice: ") and t.endswith("\nhello from alice")
                                for t in self.texts(self.bob.pid, " - " + ROOM_NAME))):
            raise RowFailed("bob's chat history does not show alice's message: %r\n%s" % (
                self.texts(self.bob.pid, " - " + ROOM_NAME), self.conference("heard")))
        print("bob: \"hello from alice\" under Alice in the group chat")
        # B opens a private chat from alice's row: the row expands under the pointer and shows
        # its controls in the band below the name, the chat button first (at x 60).
        row = poll(lambda: self.list_row(self.bob.pid, "alice"))
        self.xdotool("mousemove", "--sync", str(row[0] + row[2] // 2), str(row[1] + 20))
        row = poll(lambda: (lambda r: r if r and r[3] > 40 else None)(
            self.list_row(self.bob.pid, "alice")))
        if not row:
            raise RowFailed("alice's row in bob's list does not expand under the pointer")
        self.click((row[0] + 70, row[1] + 51))
        chat = "Chat - Alice"
        if not poll(lambda: any(s and n == chat for _, n, s in self.windows(self.bob.pid))):
            raise RowFailed("bob's private chat with alice does not open: %r" %
                            self.windows(self.bob.pid))
        box = poll(lambda: ([c for r, n, c, _ in self.accessibles(self.bob.pid, chat)
                             if r == "text"] or [None])[-1])
        self.type_into(box, "hi alice")
        self.xdotool("key", "Return")
        # A's row of bob shows the incoming-chat indicator (its picture at 20, 7 in the row).
        self.xdotool("mousemove", "1910", "540")
        row = poll(lambda: self.list_row(self.alice.pid, "bob"))
        differs = [None]

        def indicator():
            differs[0] = self.shows_region((row[0] + 20, row[1] + 7, 20, 20),
                                           "attendee_chat_p")
            return differs[0] is None
        if not poll(indicator):
            raise RowFailed("bob's row in alice's list shows no incoming-chat indicator: %s" %
                            differs[0])
        self.click((row[0] + 30, row[1] + 17))
        chat = "Chat - Bob"
        if not poll(lambda: any(t.startswith("Bob: ") and t.endswith("\nhi alice")
                                for t in self.texts(self.alice.pid, chat))):
            raise RowFailed("alice's private chat does not show bob's message: %r %r" % (
                self.windows(self.alice.pid), self.texts(self.alice.pid, chat)))
        print("alice: the incoming-chat indicator, then \"hi alice\" under Bob")

    # ---- the services frozen ----

    # The stand-ins the programs reach: the portal, the manager and the meeting's router; the
    # outage that leaves the calls alone stops the first two only.
    SERVICES = ("portal", "manager", "conference")
    LINK_SERVICES = ("portal", "manager")
    FROZEN_LINE = "typed while the services are frozen"
    CALL_LINE = "typed while the portal and the manager are frozen"

    def signal_services(self, number, services=SERVICES):
        for name, process in self.processes:
            if name in services and process.poll() is None:
                os.kill(process.pid, number)

    def chat_lines(self, pid, sender, line):
        """How often the call window's group chat history shows the line under the sender."""
        return sum(t.startswith(sender + ": ") and t.endswith("\n" + line)
                   for t in self.texts(pid, " - " + ROOM_NAME))

    def endpoint_id(self, documents):
        """The endpoint's own id (its messages' sender) in its documents to the manager, or None."""
        for document in documents:
            sender = re.search(r"<SenderId>([^<]+)</SenderId>", document)
            if sender:
                return sender.group(1)
        return None

    def heartbeats(self, connection):
        """How many heartbeats the manager has received on the connection."""
        return sum(bool(re.search(r"<Notification><Heartbeat\b", d))
                   for d in self.manager_documents(connection))

    def settled_heartbeats(self, user):
        """The heartbeats on the user's manager connection once the manager has read what the
        endpoint sent while the services were frozen (the count holds still for a second)."""
        count = self.heartbeats(self.connections[user])
        while True:
            time.sleep(1.0)
            now = self.heartbeats(self.connections[user])
            if now == count:
                return count
            count = now

    def manager_link_after_thaw(self, user, heartbeats_at_thaw, connections_before):
        """The user's endpoint settles its manager link after the thaw: either it goes on (a
        heartbeat sent after the thaw on the same connection: the endpoint only sends one while
        it holds the link for alive) or it joined on a new connection, which the manager binds
        to the user as at the sign-in. A frozen manager may be given up a heartbeat period
        after the thaw (the endpoint counts the silence up to its next tick), so the one
        heartbeat read right at the thaw says nothing. What happened, or None."""
        connection = self.connections[user]
        own = self.endpoint_id(self.manager_documents(connection))
        for index in range(connections_before, int(self.manager("conns").split()[0])):
            if index == connection:
                continue
            documents = self.manager_documents(index)
            if own is None or self.endpoint_id(documents) != own or \
                    not any("<Join>" in d for d in documents):
                continue
            self.connections[user] = index
            for content in ("<StartUpdates/>", bind_user(user, self.users[user][1])):
                self.manager("send %d %s" % (index, emcp_command(
                    content, self.next_command).encode().hex()))
                self.next_command += 1
            self.bind_ids[user] = self.next_command - 1
            return "it joined its manager again"
        if self.manager("closed %d" % connection) != "1" and \
                self.heartbeats(connection) > heartbeats_at_thaw:
            return "its manager connection goes on"
        return None

    # What a program tells its user when the outage ends its call: the call's end, and the
    # network-loss box once no call runs while the connectivity is still lost (or beside the call
    # already, when its warning fell due during it). Nobody hung up, so never the other party's
    # hang-up.
    CALL_ENDED = "Call Ended"
    NETWORK_LOST = "Network connection lost. NabroDesktop will attempt to reconnect…"
    HUNG_UP = "The other participant in the call has ended the call."
    LOSS_TEXTS = (CALL_ENDED, NETWORK_LOST, HUNG_UP)
    # The call's end while the loss stands, in one box.
    ENDED_LOST = CALL_ENDED + "\n\n" + NETWORK_LOST

    # What a program logs as its manager link is reported lost, and as its network-loss warning
    # falls due during a call: the loss still standing (the box follows), or over already.
    LOSS_LOGGED = ("Lost backend connectivity.", "Backend connectivity lost, re-connecting...")
    TOLD_IN_CALL = "The backend connectivity is still lost during the call"
    OVER_IN_CALL = "I am in call and therefore I cant lose connectivity"

    def logged_count(self, user, texts):
        return sum(len(self.program_log_lines(user, t)) for t in texts)

    # The "Call Ended" of a call the outage ended names the user's chat lines that may not have
    # been sent, each in quotes, after the end.
    NOT_SENT = "The connection was lost before these messages were known to reach the others; " \
        "they may not have been sent:"

    def loss_text(self, text):
        """The loss text a shown text tells (the call's end also with its chat lines), or None."""
        if text.startswith(self.CALL_ENDED + "\n"):
            return self.CALL_ENDED
        return text if text in self.LOSS_TEXTS else None

    def not_sent_mark(self, pid, line):
        """The program's "Call Ended" that names the one line as perhaps not sent (after the
        network-loss text while the loss stands), or None."""
        texts = self.texts(pid)
        for ended in (self.CALL_ENDED, self.ENDED_LOST):
            marked = "%s\n\n%s\n\u201c%s\u201d" % (ended, self.NOT_SENT, line)
            if marked in texts:
                return marked
        return None

    def watch_outage(self, seen, losses_before):
        """One look at each program during the outage: what it tells its user, kept in order in
        seen[user]; the network-loss box shown beside a call that goes on is kept as "in call".
        The box comes only after the program logged its manager link lost."""
        for user in ("alice", "bob"):
            pid = self.users[user][2].pid
            shown = [self.loss_text(t) for t in self.texts(pid) if self.loss_text(t)]
            if self.NETWORK_LOST in shown and \
                    self.logged_count(user, self.LOSS_LOGGED) <= losses_before[user]:
                raise RowFailed("%s shows the network-loss box before its program logged the "
                                "link lost" % user)
            if self.NETWORK_LOST in shown and self.call_window(pid) and \
                    "in call" not in seen[user]:
                seen[user].append("in call")
            for text in shown:
                if text not in seen[user]:
                    seen[user].append(text)

    def untold_in_call(self, seen, losses_before):
        """The users whose call goes on, whose program has logged its manager link lost since
        the services stopped, and who have not been shown the network-loss box beside it."""
        return [user for user in ("alice", "bob")
                if self.call_window(self.users[user][2].pid) and
                self.logged_count(user, self.LOSS_LOGGED) > losses_before[user] and
                "in call" not in seen[user]]

    def after_thaw(self, user, heartbeats_at_thaw, connections_before, seen):
        """Once the services run again the user's program is signed in: its endpoint reaches the
        manager (bound again when it joined anew), and either its call goes on, or it told the
        user that the call ended ("Call Ended", never the other party's hang-up), maybe with the
        network-loss box after it, and is back at its favourites window with the tray's
        signed-in picture. What happened."""
        process = self.users[user][2]
        how = poll(lambda: self.manager_link_after_thaw(user, heartbeats_at_thaw,
                                                        connections_before))
        if not how:
            raise RowFailed("%s's endpoint does not reach its manager after the thaw: %r" % (
                user, self.manager_documents(self.connections[user])[-3:]))
        if "again" in how and not poll(lambda: self.bind_answer(user)):
            raise RowFailed("%s's endpoint did not answer its BindUser after the thaw" % user)
        icon = self.tray_icon_of(process.pid)
        if self.call_window(process.pid):
            # Told during the call when its warning fell due while the link was still lost;
            # either way the box goes by itself once the link is back.
            due = self.program_log_lines(user, self.TOLD_IN_CALL)
            if due and "in call" not in seen[user]:
                raise RowFailed("%s's warning fell due while the link was lost, but the call went "
                                "on without the network-loss box" % user)
            if not poll(lambda: self.NETWORK_LOST not in self.texts(process.pid)):
                raise RowFailed("%s's network-loss box stays beside the call after the thaw" %
                                user)
            if due:
                how += ", told \"%s\" beside the call" % self.NETWORK_LOST
            elif self.program_log_lines(user, self.OVER_IN_CALL):
                how += ", the link was back before its warning fell due"
            else:
                how += ", no warning fell due while the link was lost"
            differs = [None]

            def signed_in_image():
                # Banners asked for again hold the sign-in back: told as such below.
                if self.banners_asked_again(user):
                    return True
                differs[0] = self.shows_image(icon, "trayIcon_enabled") if icon else "no icon"
                return differs[0] is None
            if not poll(signed_in_image):
                raise RowFailed("%s's tray icon does not show the signed-in picture in the call "
                                "after the thaw: %s" % (user, differs[0]))
            return how + ", the call goes on; " + self.call_in_front(user, "again" in how)
        told = seen[user]

        def ended_told():
            for shown in self.texts(process.pid):
                text = self.loss_text(shown)
                if text and text not in told:
                    told.append(text)
                # A call the loss ended while it still stood says so in its own box.
                if shown.startswith(self.ENDED_LOST) and self.NETWORK_LOST not in told:
                    told.append(self.NETWORK_LOST)
            return self.CALL_ENDED in told or self.HUNG_UP in told
        if not poll(ended_told):
            raise RowFailed("%s's call ended and the user is not told so: %r" % (
                user, self.texts(process.pid)))
        if self.HUNG_UP in told:
            raise RowFailed("%s's call ended by the outage is told as hung up by the other "
                            "party: %r" % (user, told))
        # The outage ended the call while it stood (the manager link or the call's own router
        # link lost): the call's end tells the loss, whether or not the warning was due yet.
        if self.NETWORK_LOST not in told:
            raise RowFailed("%s's call ended while the connection was lost, and the user is not "
                            "told the connection was lost: %r" % (user, told))
        # The network-loss box comes before the call's end only beside the call, while the link
        # was still lost when the warning fell due.
        if self.NETWORK_LOST in told and "in call" not in told and \
                told.index(self.NETWORK_LOST) < told.index(self.CALL_ENDED):
            raise RowFailed("%s was shown the network-loss box before the call's end: %r" % (
                user, told))

        # Each box is taken with its own OK, clicked where nothing covers it, again while it
        # stays (the network-loss box also goes by itself once signed in again).
        tries = []

        def answered():
            shown = tuple(t for t in self.texts(process.pid) if self.loss_text(t))
            if not shown:
                return True
            tries.append(self.take_box(process.pid, shown))
            return False
        if not poll(answered, pause=1.0):
            raise RowFailed("%s's messages %r are not taken with OK (the last tries: %r; the "
                            "boxes: %r)" % (user, told, tries[-3:], self.boxes(process.pid)))
        banners = ""
        if self.arguments.banners:
            # No banner comes with the call's end, nor with the automatic sign-in after the
            # thaw (with a new manager link), out of the call now.
            before = self.front_before[user]
            self.await_sign_in_after_thaw(user, "again" not in how)
            banners = self.no_banners_again(user, len(self.portal_states(user)) >
                                            before["states"], "after the thaw, at the call's end")
        self.back_at_favourites(user, when=", after the thaw")
        return how + "; the call ended, the user was told %s and is back at the favourites " \
            "window with the tray's signed-in picture%s" % (
                ", then ".join('"%s"' % t for t in told), banners)

    # The portal states a program signed in takes (the secure one over an encrypted link).
    SIGNED_IN_STATES = (5, 6)
    FIRST_CONTACTS = "First time contacts have been received"

    def portal_states(self, user):
        """The portal states the user's program logged it went to, in order."""
        found = (re.search(r"Portal State changed from: \(\d+, \w+\) to \((\d+),", line)
                 for line in self.program_log_lines(user, "Portal State changed from: "))
        return [int(m.group(1)) for m in found if m]

    def stacked_above_call(self, process):
        """The X ids of the program's windows the window manager stacks above its call window,
        but the call window's own (the floating toolbars are titled alike), or None without a
        call window."""
        window = self.call_window_id(process)
        listed = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"],
                                env=dict(os.environ, **self.env), stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL).stdout.decode()
        order = [int(w, 16) for w in re.findall(r"0x[0-9a-fA-F]+", listed)]  # bottom first
        if not window or int(window) not in order:
            return None
        own = {int(w) for w in self.program_windows(process.pid)}
        return {w for w in order[order.index(int(window)) + 1:]
                if w in own and not self.of_call_window(w)}

    def of_call_window(self, window):
        """Whether the X window is the call window's or one of its floating toolbars (titled
        alike)."""
        return self.xdotool("getwindowname", str(window)).stdout.decode().strip().endswith(
            " - " + ROOM_NAME)

    def front_before_outage(self):
        """What each program shows in front of its call window as the services stop: the portal
        states and first contacts it logged so far, its windows above its call window and
        whether its contacts window shows."""
        self.front_before = {}
        for user in ("alice", "bob"):
            _, display, process = self.users[user]
            self.front_before[user] = {
                "states": len(self.portal_states(user)),
                "contacts": len(self.program_log_lines(user, self.FIRST_CONTACTS)),
                "above": self.stacked_above_call(process) or set(),
                "favourites": bool(self.favourites_window(process.pid, display)),
                "banners": self.banners_logged(user)}

    def await_sign_in_after_thaw(self, user, none_expected):
        """Waits until the user's program settled after the thaw: signed in again with its first
        contacts read, or held back by banners asked for again (told by the caller), or, with
        none_expected, still in the state it had before the outage."""
        before = self.front_before[user]

        def settled():
            if self.banners_asked_again(user):
                return True
            states = self.portal_states(user)[before["states"]:]
            if not states:
                return none_expected
            return states[-1] in self.SIGNED_IN_STATES and \
                len(self.program_log_lines(user, self.FIRST_CONTACTS)) > before["contacts"]
        if not poll(settled):
            raise RowFailed("%s's sign-in after the thaw does not settle: portal states %r" % (
                user, self.portal_states(user)[before["states"]:]))

    def call_in_front(self, user, signs_in):
        """Once the user's program signed in again after the thaw (with a new manager link it
        does: it leaves the signed-in state and comes back to it, and its first contacts are
        read), its call goes on in front: its contacts window does not show over it when it did
        not before, the window manager stacks no other window of the program above the call
        window that was not there before the outage (a banner, the contacts), and when the
        active window is the program's, it is the call window. What the user sees."""
        _, display, process = self.users[user]
        before = self.front_before[user]
        self.await_sign_in_after_thaw(user, not signs_in)
        signed_in = len(self.portal_states(user)) > before["states"]
        banners = self.no_banners_again(user, signed_in, "after the thaw, in the call")
        # The contacts are shown or kept behind the call as the first contacts are read: the
        # program's accessible windows, read from its own thread, show what it made of them.
        contacts = self.favourites_window(process.pid, display)
        if contacts and not before["favourites"]:
            raise RowFailed("%s's contacts window \"%s\" shows over the call after the sign-in "
                            "that followed the outage" % (user, contacts))
        window = self.call_window_id(process)
        above = self.stacked_above_call(process)
        if above is None or not window:
            raise RowFailed("%s's call window is not stacked by the window manager after the "
                            "thaw: %r" % (user, self.windows(process.pid)))
        raised = above - before["above"]
        if raised:
            raise RowFailed("%s's program raised %s above its call window after the outage" % (
                user, ", ".join('"%s"' % self.xdotool("getwindowname", str(w)).stdout.decode()
                                .strip() for w in sorted(raised))))
        # Whatever was there before: the call window is stacked above the program's contacts
        # window and above any banner dialog.
        order = self.stacking()
        for kind, windows in (("contacts window", self.contacts_window_ids(process)),
                              ("banner dialog", self.banner_window_ids(process))):
            over = [w for w in windows if w in order and
                    order.index(w) > order.index(int(window))]
            if over:
                raise RowFailed("%s's %s is stacked above the call window after the outage "
                                "(_NET_CLIENT_LIST_STACKING %r, the call window 0x%x)" % (
                                    user, kind, [hex(w) for w in order], int(window)))
        active = self.active_window()
        if active in self.program_windows(process.pid) and not self.of_call_window(active):
            raise RowFailed("%s's active window after the thaw is \"%s\", not the call window" %
                            (user, self.xdotool("getwindowname", active).stdout.decode()
                             .strip()))
        return "%s the call window stays in front%s%s" % (
            "signed in again," if signed_in else "no new sign-in,",
            ", the active one" if active == window else "", banners)

    def stacking(self):
        """The client windows as the window manager stacks them, bottom first
        (_NET_CLIENT_LIST_STACKING)."""
        listed = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"],
                                env=dict(os.environ, **self.env), stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL).stdout.decode()
        return [int(w, 16) for w in re.findall(r"0x[0-9a-fA-F]+", listed)]

    def contacts_window_ids(self, process):
        """The X ids of the program's contacts (favourites) windows, mapped or not."""
        display = [d for _, d, p in self.users.values() if p is process][0]
        return [int(w) for w in self.xdotool(
            "search", "--all", "--pid", str(process.pid), "--name",
            "^%s - 10\\.61\\.0\\.1:%s - " % (display, self.portal_ports["https"])).stdout.split()]

    def banner_window_ids(self, process):
        """The X ids of the program's showing banner dialogs (their rectangles, read over
        AT-SPI, matched to its X windows)."""
        rectangles = [r for _, r, _ in self.banner_dialogs(process.pid)]
        found = []
        for window in self.program_windows(process.pid):
            try:
                if any(self.same_rectangle(self.geometry(window), r) for r in rectangles):
                    found.append(int(window))
            except AttributeError:
                continue
        return found

    # A tray double click brings the window that fits by the state the program logs for it, in
    # every connectivity state, and never ends a sign-in: in a call the call window comes to the
    # front, out of one the contacts window.
    IN_CALL_STATES = (3, 5, 7, 10)

    def active_window(self):
        return self.xdotool("getactivewindow").stdout.decode().strip()

    def outage_double_click(self, user):
        """A double click on the user's tray icon while the services are frozen, with the other's
        call window the active one: taken in the call, the user's call window becomes the active
        one; taken out of a call, the user's contacts window does. That nobody is signed out is
        read after the thaw: the portal is frozen too. What happened."""
        _, display, process = self.users[user]
        other = self.bob if process is self.alice else self.alice
        window = self.call_window_id(process)
        other_window = self.call_window_id(other)
        if window and other_window:
            self.xdotool("windowactivate", "--sync", other_window)
        clicked = self.tray_double_click(user, process)
        taken = [re.search(r"double click\. Action=(\d+) Portal=(\d+) ", line)
                 for line in clicked]
        taken = [m for m in taken if m]
        if not taken:
            raise RowFailed("%s's double click during the outage is not logged with its state: "
                            "%r" % (user, clicked))
        action, portal = int(taken[-1].group(1)), int(taken[-1].group(2))
        if action in self.IN_CALL_STATES:
            if not window:
                raise RowFailed("%s's double click was taken in a call (%d) without a call "
                                "window" % (user, action))
            if not poll(lambda: self.active_window() == window):
                raise RowFailed("%s's double click in the call during the outage does not bring "
                                "the call window to the front: %r" % (
                                    user, self.program_log_lines(user, "double click")[-4:]))
            how = "taken in the call (action %d, portal %d): the call window comes to the " \
                "front" % (action, portal)
        else:
            def contacts_in_front():
                title = self.favourites_window(process.pid, display)
                if not title:
                    return False
                return self.xdotool("getactivewindow", "getwindowname").stdout.decode() \
                    .strip() == title
            if not poll(contacts_in_front):
                raise RowFailed("%s's double click out of a call during the outage (action %d, "
                                "portal %d) does not bring the contacts window to the front: "
                                "%r\n%s" % (user, action, portal, self.windows(process.pid),
                                            "\n".join(self.program_log_lines(
                                                user, "double click")[-4:])))
            how = "taken out of a call (action %d, portal %d): the contacts window comes to " \
                "the front" % (action, portal)
        return how

    def row_freeze(self):
        # Mid-call, with the group chat panes open: first the portal and the manager stop where
        # they are (as servers that hang) while the router runs on, then every service stops
        # until the router's silence has ended both calls.
        self.outage_in_call()
        self.outage_ending_calls()

    def outage_in_call(self):
        """The portal and the manager frozen while the calls go on: A's chat line typed
        meanwhile reaches B, B's tray double click brings his call window, each program tells
        its user beside the call once its warning falls due after its link was logged lost; after
        the thaw each box goes by itself, each is signed in with the call in front, and each
        history shows the line once."""
        connections = int(self.manager("conns").split()[0])
        box = self.chat_box(self.alice.pid)
        if not box:
            raise RowFailed("alice's group chat has no text box")
        logouts = len(self.portal_actions("bob", "LogoutRequest"))
        self.front_before_outage()
        losses = {user: self.logged_count(user, self.LOSS_LOGGED) for user in ("alice", "bob")}
        seen = {"alice": [], "bob": []}
        self.signal_services(signal.SIGSTOP, self.LINK_SERVICES)
        try:
            self.type_into(box, self.CALL_LINE)
            self.xdotool("key", "Return")
            if not poll(lambda: self.chat_lines(self.bob.pid, "Alice", self.CALL_LINE)):
                raise RowFailed("bob's chat history does not show alice's line while the router "
                                "runs: %r\n%s" % (self.texts(self.bob.pid, " - " + ROOM_NAME),
                                                  self.conference("heard")))
            print("bob: \"%s\" under Alice while the portal and the manager are frozen" %
                  self.CALL_LINE)
            clicked = self.outage_double_click("bob")
            print("bob: a double click on the tray icon during the outage is %s" % clicked)

            # Each program logs its manager link lost and tells its user beside the call once
            # its warning falls due: the services stay stopped until both have.
            def told_in_call():
                self.watch_outage(seen, losses)
                return all("in call" in seen[u] for u in ("alice", "bob"))
            if not poll(told_in_call, deadline=3 * DEADLINE, pause=1.0):
                raise RowFailed("the network-loss box does not show beside each call while the "
                                "manager is frozen: %r (losses logged: %r)" % (seen, {
                                    u: self.logged_count(u, self.LOSS_LOGGED) - losses[u]
                                    for u in ("alice", "bob")}))
        finally:
            self.signal_services(signal.SIGCONT, self.LINK_SERVICES)
        heartbeats = {user: self.settled_heartbeats(user) for user in self.users}
        for user in ("alice", "bob"):
            if user == "bob" and len(self.portal_actions("bob", "LogoutRequest")) != logouts:
                raise RowFailed("bob's double click on the tray icon during the outage signed "
                                "him out: a LogoutRequest reached the portal")
            how = self.after_thaw(user, heartbeats[user], connections, seen)
            if not self.call_window(self.users[user][2].pid):
                raise RowFailed("%s's call ended in an outage of the portal and the manager "
                                "alone: %s" % (user, how))
            print("%s: %s" % (user, how))
        for user, process in (("alice", self.alice), ("bob", self.bob)):
            count = self.chat_lines(process.pid, "Alice", self.CALL_LINE)
            if count != 1:
                raise RowFailed("%s's chat history shows alice's line %d times" % (user, count))
        print("alice, bob: \"%s\" under Alice once in each history" % self.CALL_LINE)

    def outage_ending_calls(self):
        """Every service frozen until the router's silence has ended both calls: A's chat line
        typed meanwhile reaches nobody; each program says the call ended ("Call Ended", never
        the other party's hang-up), and A's names her line as perhaps not sent. After the thaw each takes its boxes with OK
        and is back at its favourites window, signed in; then both come back into the
        meeting."""
        connections = int(self.manager("conns").split()[0])
        box = self.chat_box(self.alice.pid)
        if not box:
            raise RowFailed("alice's group chat has no text box")
        ends = len(self.conference_events("ended:"))
        self.front_before_outage()
        losses = {user: self.logged_count(user, self.LOSS_LOGGED) for user in ("alice", "bob")}
        seen = {"alice": [], "bob": []}
        self.signal_services(signal.SIGSTOP)
        try:
            self.type_into(box, self.FROZEN_LINE)
            self.xdotool("key", "Return")
            if not poll(lambda: self.chat_lines(self.alice.pid, "Alice", self.FROZEN_LINE)):
                raise RowFailed("alice's chat history does not show her line: %r" %
                                self.texts(self.alice.pid, " - " + ROOM_NAME))

            def calls_ended():
                self.watch_outage(seen, losses)
                if self.chat_lines(self.bob.pid, "Alice", self.FROZEN_LINE):
                    raise RowFailed("bob has alice's line while the router is frozen")
                return not [u for u in ("alice", "bob") if self.call_window(self.users[u][2].pid)]
            if not poll(calls_ended, deadline=3 * DEADLINE, pause=1.0):
                raise RowFailed("the router's silence does not end the calls: %s still in a call" %
                                ", ".join(u for u in ("alice", "bob")
                                          if self.call_window(self.users[u][2].pid)))
            for user in ("alice", "bob"):
                def ended_told():
                    self.watch_outage(seen, losses)
                    return self.CALL_ENDED in seen[user] or self.HUNG_UP in seen[user]
                if not poll(ended_told, pause=1.0) or self.HUNG_UP in seen[user]:
                    raise RowFailed("%s's call ended by the outage is not told \"%s\": %r" % (
                        user, self.CALL_ENDED, seen[user]))
            # The call's end by its lost connection names the line nothing followed (the line
            # of the outage before went on with the call that outlived it).
            if not poll(lambda: self.not_sent_mark(self.alice.pid, self.FROZEN_LINE)):
                raise RowFailed("alice's call ended by the outage, and her \"%s\" does not name "
                                "her line alone as perhaps not sent: %r" % (
                                    self.CALL_ENDED, self.texts(self.alice.pid)))
            print("alice: \"%s\" names \"%s\" as perhaps not sent" % (self.CALL_ENDED,
                                                                     self.FROZEN_LINE))
        finally:
            self.signal_services(signal.SIGCONT)
        heartbeats = {user: self.settled_heartbeats(user) for user in self.users}
        for user in ("alice", "bob"):
            print("%s: %s" % (user, self.after_thaw(user, heartbeats[user], connections, seen)))
        self.back_in_meeting(ends)

    def back_in_meeting(self, ends):
        """The session goes on in alice's meeting, whatever the outage did to its calls: each
        user whose call ended comes back as a user would, alice starting her meeting again from
        the tray menu, bob connecting from the room link. An ended call's membership is ended
        at the router first (`ends`: the router's ends before the outage), so that none ends
        later among the rows after. Then each lists both and sees the other's camera."""
        ended = [user for user in ("alice", "bob") if not self.call_window(self.users[user][2].pid)]
        if ended:
            if not poll(lambda: len(self.conference_events("ended:")) >= ends + len(ended),
                        deadline=3 * DEADLINE):
                raise RowFailed("the router did not end the memberships of the calls the outage "
                                "ended (%s): %s" % (", ".join(ended), self.conference("events")))
            if "alice" in ended:
                self.start_meeting()
                print("alice: started her meeting again from the tray menu")
            if "bob" in ended:
                self.connect_from_room_link(" after the outage")
                print("bob: connected from the room link again")
        self.both_see_each_other("after the outage" if not ended else
                                 "once %s came back" % " and ".join(ended))

    def tone_level(self, user, hz):
        """The level (dB, of full scale's spectrum peak) of a frequency in two seconds of the
        user's speaker."""
        import numpy
        x = self.speaker_samples(user, "level", "parec-level-" + user)
        if len(x) < 32000:
            return -400.0
        f = numpy.abs(numpy.fft.rfft(x * numpy.hanning(len(x)))) + 1e-12
        return 20 * numpy.log10(f[int(round(hz * len(x) / 16000.0))] / (len(x) / 4))

    def media_control_mute(self):
        """The manager's NCAP MediaControl (a moderator's request) that mutes the endpoint's own
        microphone, in an application message."""
        ncap = ("<NCAP20:Root xmlns:NCAP20=\"http://ncap.nabro.example/NCAP20.xsd\"><Request>"
                "<RequestID>8</RequestID><MediaControl><Command>Mute</Command><MediaChannel>"
                "<MediaType>Audio</MediaType><MediaSource>Local</MediaSource></MediaChannel>"
                "</MediaControl></Request></NCAP20:Root>")
        return "<AppMsg><AppMsg>" + base64.b64encode(ncap.encode()).decode() + \
            "</AppMsg></AppMsg>"

    def ncap_response(self, user, request_id):
        """The NCAP response of that request id the user's endpoint sent the manager, or None."""
        for document in self.manager_documents(self.connections[user]):
            event = re.search(r"<Notification><AppEvent><AppEventMsg>([^<]*)</AppEventMsg>",
                              document)
            if event:
                ncap = base64.b64decode(event.group(1)).decode("utf-8", "replace")
                if "<Response><RequestID>%d</RequestID>" % request_id in ncap:
                    return ncap
        return None

    def row_rejoin(self):
        # Bob's program is killed mid-meeting (SIGKILL: it leaves nothing, its connections just
        # close) and started again with the same home, folders and devices.
        process = self.bob
        with open("/proc/%d/environ" % process.pid, "rb") as f:
            env = dict(entry.decode("utf-8", "replace").split("=", 1)
                       for entry in f.read().split(b"\0") if b"=" in entry)
        sessions = len(self.conference_events("initiated"))
        ends = len(self.conference_events("ended:"))
        process.kill()
        process.wait()
        for line in self.sessions_alive(process):
            os.kill(int(line.split()[0]), signal.SIGKILL)
        print("bob: program killed (SIGKILL) in the meeting")
        before = int(self.manager("conns").split()[0])
        self.bob = self.start("bob-again", ["ip", "netns", "exec", self.tag + "b",
                                            self.arguments.program], env=env)
        password, display, _ = self.users["bob"]
        self.users["bob"] = (password, display, self.bob)
        # Signed in again: its endpoint reaches the manager with what it stored, which binds it
        # (every new connection of its), and it signs in by itself or through its login window.
        known = [before]

        def bind_new():
            if int(self.manager("conns").split()[0]) > known[0]:
                self.connections["bob"] = self.bind_next("bob", display, known[0])
                known[0] = self.connections["bob"] + 1
        typed = [False]
        acknowledged = [""]

        def signed_in():
            bind_new()
            if self.favourites_window(self.bob.pid, display):
                return True
            if not typed[0] and self.login_window(self.bob.pid):
                self.sign_in("bob", self.bob, password)
                typed[0] = True
                if self.arguments.banners:
                    acknowledged[0] = ", " + self.acknowledge_banners("bob", self.bob)
            elif self.arguments.banners and self.banner_dialogs(self.bob.pid):
                # Signed in by itself: a new session's first sign-in shows the banners too.
                acknowledged[0] = ", " + self.acknowledge_banners("bob", self.bob)
            return False
        if not poll(signed_in):
            raise RowFailed("bob's favourites window is not showing after the restart: %r\n%s" %
                            (self.windows(self.bob.pid), self.log("bob-again")[-2000:]))
        if known[0] == before or not poll(lambda: bind_new() or self.bind_answer("bob")):
            raise RowFailed("bob's endpoint was not bound again after the restart")
        print("bob: started again with the same home, signed in%s and bound" % (
            (" through the login window" if typed[0] else " by itself") + acknowledged[0]))
        # Bob joins alice's meeting again from the room link, as the first time.
        self.connect_from_room_link(" after the restart")
        if not poll(lambda: len(self.conference_events("initiated")) > sessions):
            raise RowFailed("bob's endpoint did not call the router again: %s" %
                            self.conference("events"))
        self.both_see_each_other("after bob's rejoin")
        # The killed program's session ends once its refreshes go unanswered (a watchdog's turn
        # or two): the router ends that membership, and both still see each other.
        if not poll(lambda: len(self.conference_events("ended:")) > ends, deadline=3 * DEADLINE):
            raise RowFailed("the router never ended the killed program's membership: %s" %
                            self.conference("events"))
        print("the router ended the killed program's membership")
        self.both_see_each_other("once the router ended the killed program's membership")

    def both_see_each_other(self, when):
        """Each participant list holds alice and bob, once each, and each video area shows the
        other's camera, moving."""
        for user, process in (("alice", self.alice), ("bob", self.bob)):
            if not poll(lambda: self.call_window(process.pid)):
                raise RowFailed("%s's call window is not up: %r" % (user,
                                                                    self.windows(process.pid)))
            if not poll(lambda: self.lists_both(process.pid)):
                raise RowFailed("%s's participant list does not show both once %s: %r\n%s" % (
                    user, when, self.texts(process.pid, " - " + ROOM_NAME),
                    self.conference("events")))
        self.side_by_side()
        for user, process, channel in (("alice", self.alice, 2), ("bob", self.bob, 0)):
            seen = [None]

            def far_camera():
                seen[0] = self.shows_far_camera(user, process, channel)
                return seen[0] is None
            if not poll(far_camera):
                raise RowFailed("%s does not show the other's moving camera %s: %s\nreceived: "
                                "%s" % (user, when, seen[0], self.conference("report")))
            print("%s: the other's camera shows, moving, %s" % (user, when))

    def conference_events(self, prefix):
        """The router's events that begin with the prefix."""
        return [e for e in self.conference("events").split("|") if e.startswith(prefix)]

    def row_moderate(self):
        before = self.tone_level("alice", 880)
        # A, the room's owner, mutes bob from his row: the row expands under the pointer and
        # shows its controls below the name. The participant list is rebuilt as the call's
        # state comes in, so the control is clicked only once it stays put, under the pointer.
        wanted = "<v1:participantID>%s</v1:participantID>" % PARTICIPANT_IDS["bob"]

        def mute_heard():
            return any(wanted in b for b in self.portal_actions("alice", "MuteAudioRequest"))
        tries = 4
        for attempt in range(1, tries + 1):
            why = self.click_mic_control("bob", mute_heard)
            if why is None:
                break
            refused = self.program_log_lines("alice", "Failed request - ")
            print("alice: muting bob, try %d of %d: %s%s" % (
                attempt, tries, why,
                "; alice's program: %r" % [r[:160] for r in refused[-2:]] if refused else ""),
                flush=True)
        else:
            row = self.list_row(self.alice.pid, "bob")
            inside = [(role, name, centre) for role, name, centre, _ in
                      self.accessibles(self.alice.pid, " - " + ROOM_NAME)
                      if row and row[0] <= centre[0] < row[0] + row[2] and
                      row[1] <= centre[1] < row[1] + row[3]]
            raise RowFailed("the portal heard no mute of bob's participant id: %r\n"
                            "bob's row %r holds %r\nalice's program: %r\n%s" % (
                                self.portal_actions("alice", "MuteAudioRequest"), row, inside,
                                self.program_log_lines("alice", "Failed request - ")[-2:],
                                self.log("alice")[-3000:]))
        print("portal: alice's mute request for %s" % PARTICIPANT_IDS["bob"])
        # The portal has the manager tell B's endpoint.
        self.manager("send %d %s" % (self.connections["bob"], emcp_command(
            self.media_control_mute(), self.next_command).encode().hex()))
        self.next_command += 1
        after = [None]

        def quieter():
            after[0] = self.tone_level("alice", 880)
            return after[0] <= before - 30
        if not poll(quieter):
            raise RowFailed("bob's tone in alice's speaker went from %.1f to %.1f dB only" % (
                before, after[0]))
        print("alice: bob's 880 Hz from %.1f to %.1f dB" % (before, after[0]))
        # B's endpoint answered the request (its NCAP response in an application event).
        if not poll(lambda: self.ncap_response("bob", 8)):
            raise RowFailed("bob's endpoint did not answer the MediaControl")
        # B's microphone button shows the muted-by-the-server picture (the floating toolbar's
        # buttons are 55x47, the picture's size). The button's drop-down, open over its upper
        # part, leaves the rows from 16 down to the picture alone: those are compared.
        picture = os.path.join(self.work, "mic-server-mute")
        subprocess.run(["convert", os.path.join(self.arguments.images,
                                                "toolbar/tb_mic_remote_disabled.png"),
                        "-crop", "55x31+0+16", "+repage", picture + ".png"], check=True)
        differs = [None]

        def server_muted():
            x, y = self.toolbar_shown("bob", self.bob)[self.TOOLBAR.index("microphone")]
            differs[0] = self.shows_region((x - 27, y - 23 + 16, 55, 31), picture)
            return differs[0] is None
        if not poll(server_muted):
            raise RowFailed("bob's microphone button does not show the server's mute: %s" %
                            differs[0])
        print("bob: the microphone button shows the server's mute")
        self.xdotool("mousemove", "1910", "540")

    # The pictures of a participant row's microphone control: its own and under the pointer,
    # unmuted and muted.
    MIC_PICTURES = ("ic_mic", "ic_mic_mute", "ic_mic_hi", "ic_mic_mute_hi")

    def mic_control(self, user, pictures=MIC_PICTURES[:2]):
        """The user's expanded row in alice's list and where its microphone control shows:
        (row, x in the row, picture), or None. The row's controls sit from x 60 in the order
        they were made (the chat button, the far camera's control when the far end's camera is
        steerable, then microphone, camera and disconnect), and a steerable far camera lays
        them out anew: the microphone is looked for at each of its places, by its picture (the
        row's controls are not on the accessibility bus)."""
        row = self.list_row(self.alice.pid, user)
        if not row or row[3] <= 40:
            return None
        for x in (100, 130, 140):
            shown = self.region_shows((row[0] + x, row[1] + 41, 20, 20), pictures)
            if shown:
                return (row, x, shown)
        return None

    def click_mic_control(self, user, heard):
        """One go at the microphone control of the user's row in alice's list: the pointer onto
        the row, the control found at one place in two looks in a row, the pointer onto it, its
        picture under the pointer, a click, then the request heard. None once heard, else why
        not."""
        if heard():
            return None
        row = poll(lambda: self.list_row(self.alice.pid, user))
        if not row:
            return "no row of %s in alice's list" % user
        self.xdotool("mousemove", "--sync", str(row[0] + row[2] // 2), str(row[1] + 20))
        last = [None]

        def settled():
            seen = self.mic_control(user)
            previous, last[0] = last[0], seen
            return seen is not None and seen == previous and seen
        control = poll(settled)
        if not control:
            return "the control does not stay in one place of the expanded row (last seen: %r)" \
                % (last[0],)
        row, x, picture = control
        if picture == "ic_mic_mute":
            # A click of an earlier go that the portal never heard left the row's control
            # muted: a click makes it the unmuted one again, and the next go mutes.
            self.click((row[0] + x + 10, row[1] + 51))
            return "the control shows muted with no mute heard: clicked back to unmuted"
        self.xdotool("mousemove", "--sync", str(row[0] + x + 10), str(row[1] + 51))
        hovered = poll(lambda: self.region_shows((row[0] + x, row[1] + 41, 20, 20),
                                                 ("ic_mic_hi",)))
        if not hovered:
            return "the control at +%d does not show its picture under the pointer" % x
        if self.list_row(self.alice.pid, user) != row:
            return "the row moved before the click: %r, then %r" % (
                row, self.list_row(self.alice.pid, user))
        print("alice: clicking %s's microphone control at +%d in the row" % (user, x),
              flush=True)
        self.xdotool("click", "1")
        if poll(heard):
            return None
        actions = []
        for r in self.portal_requests():
            headers = {n.lower(): v for n, v in r.get("headers", [])}
            if r.get("path", "").startswith("/alice/"):
                actions.append(headers.get("soapaction", r.get("path")))
        after = self.mic_control(user, self.MIC_PICTURES)
        return "no mute heard after the click (the control shows %s; alice's last portal " \
            "requests: %r)" % (after[2] if after else "nowhere", actions[-6:])

    def program_log_lines(self, user, text):
        """The lines of the user's program's log files (under its home) that hold the text."""
        lines = []
        for folder, _, names in os.walk(os.path.join(self.work, user)):
            for name in sorted(names):
                if name.endswith(".log"):
                    with open(os.path.join(folder, name), "rb") as f:
                        lines += [line.strip() for line in
                                  f.read().decode("utf-8", "replace").splitlines()
                                  if text in line]
        return lines

    def region_shows(self, box, pictures):
        """The first of the program's pictures that the screen's box shows, from one capture,
        or None."""
        capture = self.capture_region(box, "control.png")
        for picture in pictures:
            result = subprocess.run([self.arguments.image_check,
                                     os.path.join(self.arguments.images, picture + ".png"),
                                     capture], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL,
                                    env=dict(os.environ, XDG_RUNTIME_DIR=self.work))
            if result.returncode == 0:
                return picture
        return None

    def sessions_alive(self, process):
        """The processes left in the program's session (it was started as a session of its
        own): their ids and commands."""
        result = subprocess.run(["ps", "-eo", "pid=,sid=,args="], stdout=subprocess.PIPE)
        out = []
        for line in result.stdout.decode("utf-8", "replace").splitlines():
            fields = line.split(None, 2)
            if len(fields) >= 2 and fields[1] == str(process.pid):
                out.append(line.strip())
        return out

    def row_end(self):
        # B hangs up from its toolbar and is back at its favourites window.
        if not self.toolbar_click("bob", self.bob, "end call",
                                  lambda: self.favourites_window(self.bob.pid, "Bob")):
            raise RowFailed("bob is not back at his favourites window: %r" %
                            self.windows(self.bob.pid))
        if self.arguments.banners and self.banner_dialogs(self.bob.pid):
            raise RowFailed("bob's call's end shows the banners: %r" %
                            self.banner_dialogs(self.bob.pid)[0][0])
        print("bob: hung up, \"%s\" showing" % self.favourites_window(self.bob.pid, "Bob"))
        # An installer asks B's program to quit: the helper waits its five seconds and ends.
        helper = subprocess.run(["ip", "netns", "exec", self.tag + "b",
                                 self.arguments.install_helper], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=60)
        if helper.returncode != 0:
            raise RowFailed("the install helper ended with %d: %s" % (
                helper.returncode, helper.stdout.decode("utf-8", "replace")))
        if self.bob.poll() is None:
            raise RowFailed("bob's program still runs after the install helper's wait")
        if self.bob.returncode != 0:
            raise RowFailed("bob's program ended with %d: %s" % (self.bob.returncode,
                                                                self.log("bob")[-2000:]))
        print("bob: the install helper ended with 0, the program with 0")
        # A is alone in its call.
        if not poll(lambda: self.call_window(self.alice.pid) and
                    "Participants: 1" in self.texts(self.alice.pid, " - " + ROOM_NAME)):
            raise RowFailed("alice is not alone in her call: %r" % self.texts(
                self.alice.pid, " - " + ROOM_NAME))
        # Quit, the tray menu's last row. The call is left at once; until the program ends
        # (the leave is given its time to reach the services first) the user is told the call
        # ended, and no call window is left showing as if the call went on. The box goes with
        # the program a few seconds later, sooner than a busy machine may get round to reading
        # its windows, so the program's own log, read once it has ended, tells what it showed
        # and what showed beside it, in its order.
        self.tray_menu("alice", self.alice, 0)
        if poll(lambda: self.alice.poll() is not None) is None:
            raise RowFailed("alice's program does not end after Quit")
        if self.alice.returncode != 0:
            raise RowFailed("alice's program ended with %d: %s" % (self.alice.returncode,
                                                                  self.log("alice")[-2000:]))
        quit_line = "Quit in a call: the call is left"
        box_line = 'Showing the message "Call Ended", no call window showing'
        seen = []
        for folder, _, names in os.walk(os.path.join(self.work, "alice")):
            for name in sorted(names):
                if name.endswith(".log"):
                    with open(os.path.join(folder, name), "rb") as f:
                        seen += [line.strip() for line in
                                 f.read().decode("utf-8", "replace").splitlines()
                                 if quit_line in line or "Showing the message" in line]
        quits = [number for number, line in enumerate(seen) if quit_line in line]
        if not quits:
            raise RowFailed("alice's program did not log the quit in its call: %r" % seen[-4:])
        if not any(box_line in line for line in seen[quits[-1]:]):
            raise RowFailed("alice's program did not tell her the call ended, with no call "
                            "window showing, after the quit: %r" % seen[quits[-1]:])
        print("alice: Quit in the call, told \"Call Ended\", no call window showing")
        print("alice: quit from the tray, ended with 0")
        for user, process in (("alice", self.alice), ("bob", self.bob)):
            left = poll(lambda: not self.sessions_alive(process)) or self.sessions_alive(process)
            if left is not True:
                raise RowFailed("%s's program left processes behind: %r" % (user, left))
        # No log of either program holds a password, a token or the room key.
        secrets = [p for p, _, _ in self.users.values()] + [ROOM_KEY] + \
            [self.token(u) for u in self.users]
        for user in ("alice", "bob"):
            logs = [os.path.join(self.work, user + ".log")]
            for folder, _, names in os.walk(os.path.join(self.work, user)):
                logs += [os.path.join(folder, n) for n in names if n.endswith(".log")]
            for log in logs:
                with open(log, "rb") as f:
                    text = f.read().decode("utf-8", "replace")
                found = [secret for secret in secrets if secret in text]
                if found:
                    raise RowFailed("%s holds %s" % (log, ", ".join(found)))
            print("%s: %d log files without a password, a token or the room key" % (
                user, len(logs)))

    def run(self, rows):
        self.began = time.monotonic()
        for row in ROWS:
            if row not in rows:
                continue
            getattr(self, "row_" + row)()
            print("row holds: %s (%.1f s)" % (row, time.monotonic() - self.began))
            sys.stdout.flush()
            if self.arguments.pause_after == row:
                # For a look by hand at the run as it stands (a stop ends it as usual).
                print("DISPLAY=%s DBUS_SESSION_BUS_ADDRESS=%s alice=%d bob=%d" % (
                    self.env["DISPLAY"], self.env["DBUS_SESSION_BUS_ADDRESS"], self.alice.pid,
                    self.bob.pid), flush=True)
                time.sleep(900)

    def keep_after_failure(self):
        """A failed run keeps its folder (the programs' logs, the stand-ins', a picture of the
        screen as the failure left it) for a look afterwards."""
        if "DISPLAY" in self.env:
            subprocess.run(["import", "-window", "root", os.path.join(self.work, "failed.png")],
                           env=dict(os.environ, **self.env), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
        self.arguments.keep = True
        print("the run's folder is kept: %s" % self.work, file=sys.stderr)

    def close(self):
        self.stop_all()
        self.delete_network()
        if not self.arguments.keep:
            shutil.rmtree(self.work, ignore_errors=True)


def emcp_head(message_id):
    return ("<RuxCsEmcpParser:EmcpMessage xmlns:RuxCsEmcpParser=\"https://schemas.nabro.invalid/"
            "ns/RuxCsEmcpParser.xsd\"><Version>1.6.2</Version><SenderId>nm-1</SenderId>"
            "<MessageId>%s</MessageId>" % message_id)


def emcp_ack(content):
    """The acknowledgement of a notification ("{MessageId}" is the manager's placeholder)."""
    return emcp_head("{MessageId}") + "<Acknowledgement>" + content + \
        "</Acknowledgement></RuxCsEmcpParser:EmcpMessage>"


def emcp_command(content, message_id):
    return emcp_head(str(message_id)) + "<Command>" + content + \
        "</Command></RuxCsEmcpParser:EmcpMessage>"


def bind_user(user, display):
    """The manager's BindUser (NCAP in an application message): the endpoint is the user's."""
    ncap = ("<NCAP20:Root xmlns:NCAP20=\"http://ncap.nabro.example/NCAP20.xsd\"><Request>"
            "<RequestID>7</RequestID><BindUser><Username>%s</Username><Challenge>4f2a9c17"
            "</Challenge><UserProfile><DisplayName>%s</DisplayName></UserProfile></BindUser>"
            "</Request></NCAP20:Root>" % (user, display))
    return "<AppMsg><AppMsg>" + base64.b64encode(ncap.encode()).decode() + "</AppMsg></AppMsg>"


def member(name, inner):
    return {"headers": [["Content-Type", "text/xml;charset=UTF-8"]],
            "body": "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
                    "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                    "xmlns:ns=\"http://portal.nabro.example/user\"><soapenv:Body><ns:%s>%s"
                    "</ns:%s></soapenv:Body></soapenv:Envelope>" % (name, inner, name)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--install-helper", required=True, dest="install_helper")
    parser.add_argument("--conference", required=True, help="the conference stand-in")
    parser.add_argument("--image-check", required=True, dest="image_check")
    parser.add_argument("--images", required=True, help="the program's pictures")
    parser.add_argument("--fake-v4l2", required=True, dest="fake_v4l2")
    parser.add_argument("--pki", required=True, help="the conference-server test PKI")
    parser.add_argument("--pki-script", required=True, dest="pki_script",
                        help="the script that makes the test PKI")
    parser.add_argument("--portal", required=True, help="the portal stand-in")
    parser.add_argument("--manager", required=True, help="the scripted EMCP manager")
    parser.add_argument("--client-tag", dest="client_tag", default="",
                        help="the program's version tag, which the portal's client-version "
                        "check answers")
    parser.add_argument("--banners", action="store_true",
                        help="the portal has its sign-in banners on: each typed sign-in shows "
                        "them and the driver acknowledges them; the automatic sign-ins after "
                        "an outage must not ask again")
    parser.add_argument("--rows", default=",".join(DEFAULT_ROWS))
    parser.add_argument("--keep", action="store_true", help="keep the run's folder")
    parser.add_argument("--pause-after", dest="pause_after", metavar="ROW",
                        help="print the display and the bus after that row, then wait 15 min")
    arguments = parser.parse_args()
    rows = arguments.rows.split(",")
    for tool in ("Xvfb", "xdpyinfo", "openbox", "trayer", "xwininfo", "xprop", "import",
                 "dbus-daemon", "dbus-send", "pulseaudio", "pactl", "parec", "ip", "ss", "xdotool",
                 "socat", "openssl"):
        if not shutil.which(tool):
            print("missing: %s (tools/install-deps.sh)" % tool, file=sys.stderr)
            return 1
    if not os.path.exists("/usr/libexec/at-spi-bus-launcher"):
        print("missing: at-spi2-core", file=sys.stderr)
        return 1
    if os.geteuid() != 0:
        print("the run makes network namespaces: it needs root", file=sys.stderr)
        return 1
    run = Run(arguments)
    try:
        run.run(rows)
        return 0
    except (RowFailed, subprocess.CalledProcessError) as failure:
        detail = failure.stderr.decode() if getattr(failure, "stderr", None) else ""
        print("row failed: %s %s" % (failure, detail), file=sys.stderr)
        run.keep_after_failure()
        return 1
    finally:
        run.close()


if __name__ == "__main__":
    # A stop from outside (CTest's time-out) still stops every process and deletes the namespaces.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
