#!/usr/bin/python3
"""Two NabroDesktop programs under one Xvfb, as two users would run them.

    two-desktops.py --program NABRODESKTOP --fake-v4l2 FOLDER [--rows start]

The run owns an X display and three network namespaces of its own: the programs A ("alice") and
B ("bob") each run in a namespace with its own loopback (each client's helper endpoint takes
TCP 63457 there), joined by a veth pair to a bridge in a third namespace that will hold the
stand-ins (10.61.0.1; A is 10.61.0.2, B 10.61.0.3). X, the PulseAudio daemons and the session
and accessibility buses are reached through socket files, which cross namespaces.

Set-up: Xvfb (1920x1080x24) with openbox and trayer as the tray host; a session bus on a socket
file with the accessibility bus launched first, and both programs with
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 so that their widgets are read over AT-SPI; per program its
own HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR and TMPDIR, its own PulseAudio daemon
(a null sink as speaker, a sine source as microphone: 440 Hz for A, 880 Hz for B) and its own
camera, the fake V4L2 library of the test tree (FOLDER, first on LD_LIBRARY_PATH and preloaded)
scripted red-dominant for A and blue-dominant for B.

Rows, in order (each needs the ones before):
  start    both programs start, two 22x22 tray icons are embedded under trayer and each program
           shows its login window (found over AT-SPI)

Every process the run starts is kept by its id and stopped by it at the end, also when a check
fails, and the namespaces it made are deleted. Waits poll for the state with generous deadlines;
no duration is judged. Exit status 0 when every row held, 1 when one failed or something the run
needs is missing (the reason on standard error).
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROWS = ["start"]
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
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0",
                                 "1920x1080x24", "-dpi", "96", "-nolisten", "tcp"],
                                pass_fds=[write], stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(self.work, "xvfb.log"), "wb"),
                                start_new_session=True)
        self.processes.append(("xvfb", xvfb))
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as f:
            number = f.readline().strip()
        if not number:
            raise RowFailed("Xvfb did not start: " + self.log("xvfb"))
        self.env["DISPLAY"] = ":" + number.decode()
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
        self.start("openbox", ["openbox"], env=desktop)
        self.start("trayer", ["trayer", "--height", "24"], env=desktop)
        if not poll(lambda: self.panel_indent() is not None):
            raise RowFailed("trayer's panel did not map: " + self.log("trayer"))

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
        icons, panel = [], None
        for line in self.tree():
            indent = len(line) - len(line.lstrip())
            if panel is not None and line.strip() and indent <= panel:
                panel = None
            if re.match(r'^\s+0x[0-9a-f]+ "panel": \("panel" "trayer"\)', line):
                panel = indent
                continue
            match = re.search(r'\("NabroDesktop" "NabroDesktop"\)\s+(\d+)x(\d+)', line)
            if panel is not None and match:
                icons.append((int(match.group(1)), int(match.group(2))))
        return icons

    # ---- the programs ----

    def start_program(self, user, side, tone_hz, colour):
        home = os.path.join(self.work, user)
        folders = {}
        for name in ("home", "config", "data", "runtime", "tmp", "pulse"):
            folders[name] = os.path.join(home, name)
            os.makedirs(folders[name], mode=0o700)
        socket = os.path.join(folders["pulse"], "native")
        # Off the session bus: two daemons there would contend for one bus name.
        self.start("pulse-" + user,
                   ["env", "-u", "DBUS_SESSION_BUS_ADDRESS", "HOME=" + folders["pulse"],
                    "XDG_RUNTIME_DIR=" + folders["pulse"], "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                    "--disallow-exit", "--disable-shm=yes", "--use-pid-file=no",
                    "-L", "module-native-protocol-unix socket=%s auth-anonymous=1" % socket,
                    "-L", "module-null-sink sink_name=speaker",
                    "-L", "module-sine-source source_name=microphone frequency=%d" % tone_hz])
        pactl_env = dict(os.environ, PULSE_SERVER="unix:" + socket, HOME=folders["pulse"],
                         XDG_RUNTIME_DIR=folders["pulse"])
        if not poll(lambda: subprocess.run(["pactl", "info"], env=pactl_env,
                                           stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL).returncode == 0):
            raise RowFailed("%s's sound server did not start: %s" % (user,
                                                                    self.log("pulse-" + user)))
        for command in (["set-default-sink", "speaker"], ["set-default-source", "microphone"]):
            subprocess.run(["pactl"] + command, env=pactl_env, check=True)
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
        }
        return self.start(user, ["ip", "netns", "exec", self.tag + side,
                                 self.arguments.program], env=env)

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

    # ---- the rows ----

    def row_start(self):
        self.start_display()
        os.environ.update(self.env)  # the AT-SPI reader of this process uses the run's buses
        self.make_network()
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

    def run(self, rows):
        for row in ROWS:
            if row not in rows:
                continue
            getattr(self, "row_" + row)()
            print("row holds: " + row)
            sys.stdout.flush()

    def close(self):
        self.stop_all()
        self.delete_network()
        if not self.arguments.keep:
            shutil.rmtree(self.work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--fake-v4l2", required=True, dest="fake_v4l2")
    parser.add_argument("--rows", default=",".join(ROWS))
    parser.add_argument("--keep", action="store_true", help="keep the run's folder")
    arguments = parser.parse_args()
    rows = arguments.rows.split(",")
    for tool in ("Xvfb", "openbox", "trayer", "xwininfo", "dbus-daemon", "pulseaudio", "pactl",
                 "ip"):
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
        return 1
    finally:
        run.close()


if __name__ == "__main__":
    sys.exit(main())
