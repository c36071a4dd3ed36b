"""An Xvfb of a test driver's own, reached by programs in network namespaces of their own.

Such programs do not see the server's abstract socket: they reach it through the socket file
/tmp/.X11-unix/X<n>, which the whole machine shares. A server started with -displayfd writes no
lock file, so servers of other test runs (each in a namespace of its own) take the lowest numbers
free in their namespace and replace that path when the number is the same; the programs would
then talk to a foreign server. So a display takes a number far from the low ones, one no server
of the machine holds a path or a lock file for.

Two drivers that start at the same moment could both find a number free; in namespaces of their
own both servers would take it, the later one replacing the earlier one's socket file (a clash
seen: the programs of a run showed their windows on another run's server, and the run waited
for them in vain). So a driver claims its number first with the servers' lock file, made
exclusively, which the other drivers' search skips; it lets go of it when the driver ends.

Xvfb reports its number through -displayfd before a client through the socket file is sure to be
answered on a busy machine, so a driver waits for the answer (display_answers) before it starts
its first client.
"""

import atexit
import os
import re
import socket
import struct
import subprocess
import time

SOCKETS = "/tmp/.X11-unix"


def lock_path(number):
    return "/tmp/.X%d-lock" % number


def release(number):
    """Lets go of a number claimed by claim()."""
    try:
        os.unlink(lock_path(number))
    except FileNotFoundError:
        pass


def claim(number):
    """Claims the number for this process: its lock file, made only where there is none, with
    this process's id as a server writes its own. True when the number is this driver's; it is
    let go of when the driver ends."""
    try:
        fd = os.open(lock_path(number), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
    except FileExistsError:
        return False
    with os.fdopen(fd, "w") as f:
        f.write("%10d\n" % os.getpid())
    atexit.register(release, number)
    return True


def candidate_numbers(count=50):
    """Display numbers to try, in order: far from the low ones, none with a socket or lock
    file, each claimed for this driver (claim) before it is handed out."""
    first = 1000 + os.getpid() % 20000
    for number in range(first, first + count):
        if os.path.exists(lock_path(number)) or not claim(number):
            continue
        # A server that writes no lock file (one of another run, in a namespace of its own)
        # holds it.
        if os.path.exists("%s/X%d" % (SOCKETS, number)):
            release(number)
            continue
        yield number


def start_xvfb(log_path, screen="1920x1080x24", extra=()):
    """Xvfb on the first candidate number it takes: (process, ":<n>"), or (None, None) with the
    reasons in the log. The caller stops the process. The server does not reset when its last
    client leaves, so a probe or a short-lived client between two others loses nothing."""
    for number in candidate_numbers():
        read, write = os.pipe()
        with open(log_path, "ab") as log:
            xvfb = subprocess.Popen(["Xvfb", ":%d" % number, "-displayfd", str(write), "-screen",
                                     "0", screen, "-nolisten", "tcp", "-noreset"] + list(extra),
                                    pass_fds=[write], stdout=subprocess.DEVNULL, stderr=log,
                                    stdin=subprocess.DEVNULL, start_new_session=True)
        os.close(write)
        with os.fdopen(read, "rb") as f:
            reported = f.readline().strip()
        if reported:
            return xvfb, ":" + reported.decode()
        # The number was taken after all (by a server that holds no file for it): the next one.
        xvfb.wait()
        release(number)
    return None, None


def connection_setup(display):
    """One X connection set-up through the display's socket file, the way a program in another
    network namespace connects: None when the server accepted it, else why not."""
    number = display.split(":")[-1].split(".")[0]
    path = "%s/X%s" % (SOCKETS, number)
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    connection.settimeout(30)
    try:
        connection.connect(path)
        # Little-endian, protocol 11.0, no authorization.
        connection.sendall(struct.pack("<cxHHHHxx", b"l", 11, 0, 0, 0))
        head = connection.recv(8)
    except OSError as failure:
        return "%s: %s" % (path, failure)
    finally:
        connection.close()
    if not head:
        return "%s: closed without an answer" % path
    if head[0] != 1:
        return "%s: set-up refused (status %d)" % (path, head[0])
    return None


def display_answers(display, env=None, namespace=None, deadline=60.0):
    """Waits until the display answers both through its socket file and to xdpyinfo (run in the
    network namespace given, else in the caller's): None once it does, else the last reason
    (after the deadline, which is generous: a busy machine only takes longer)."""
    argv = (["ip", "netns", "exec", namespace] if namespace else []) + [
        "xdpyinfo", "-display", display]
    end = time.monotonic() + deadline
    while True:
        reason = connection_setup(display)
        if reason is None:
            probe = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
            if probe.returncode == 0:
                return None
            reason = "xdpyinfo: " + probe.stderr.decode("utf-8", "replace").strip()
        if time.monotonic() > end:
            return reason
        time.sleep(0.2)


def shown_clients(env):
    """The client windows the window manager shows on the display env's DISPLAY names, from the
    bottom of its stacking order up: (X id, (x, y, width, height)) each, the rectangle the
    client's own (its frame's decorations aside)."""
    listed = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
    shown = []
    for hex_id in re.findall(r"0x[0-9a-fA-F]+", listed):
        info = subprocess.run(["xwininfo", "-id", hex_id], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL).stdout.decode("utf-8", "replace")
        if "IsViewable" not in info:
            continue
        try:
            rectangle = tuple(int(re.search(label + r":\s+(-?\d+)", info).group(1))
                              for label in ("Absolute upper-left X", "Absolute upper-left Y",
                                            "Width", "Height"))
        except AttributeError:
            continue
        shown.append((int(hex_id, 16), rectangle))
    return shown


def client_at(env, point):
    """The topmost shown client window that holds the screen's point: (X id, rectangle), or
    (None, None)."""
    for window, (x, y, width, height) in reversed(shown_clients(env)):
        if x <= point[0] < x + width and y <= point[1] < y + height:
            return window, (x, y, width, height)
    return None, None
