#!/usr/bin/python3
"""tools/try's road, kept working: its services and one sign-in under Xvfb.

    try-signin.py --build BUILD-FOLDER --try TOOLS-TRY

On an Xvfb of its own (with openbox and trayer, as tools/try --tray starts them) it runs what
tools/try runs, from the build folder given: the namespaces, NabroLocalServices on 10.62.0.1 and
NabroDesktop as "alice" with the test picture and tone. Checked, in order:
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
  restart   NabroLocalServices ends with 0 on SIGTERM and leaves no temporary folder (its state
            folder holds no authority key); started again, it serves the same portal and
            passwords, alice's endpoint comes back to her manager and is bound there, and her
            contacts window stays
  kill      killed with SIGKILL, NabroLocalServices takes its children with it and its
            temporary folder is removed
  end       after the clean-up no namespace of the run is left and no process it started runs;
            the program's log holds no password
Exit status 0 when every row held, 1 otherwise (the reason on standard error).
"""

import argparse
import importlib.machinery
import os
import re
import signal
import subprocess
import sys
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--try", required=True, dest="try_path")
    arguments = parser.parse_args()
    for tool in ("Xvfb", "xdpyinfo", "openbox", "trayer", "xwininfo", "xdotool", "xprop",
                 "pulseaudio", "pactl", "ip", "openssl"):
        if not subprocess.run(["sh", "-c", "command -v " + tool],
                              stdout=subprocess.DEVNULL).returncode == 0:
            print("missing: %s (tools/install-deps.sh)" % tool, file=sys.stderr)
            return 1
    if os.geteuid() != 0:
        print("the run makes network namespaces: it needs root", file=sys.stderr)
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

    run = None
    xvfb = None
    started = []
    try:
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        run = tried.Try(arguments.build, env=env, users=("alice",), tray=True)
        # The program reaches the server through its socket file from a namespace of its own:
        # the shared helper chooses a number no other run's server takes, and the first client
        # starts once the server answers through that file.
        xvfb, display = xdisplay.start_xvfb(os.path.join(run.work, "xvfb.log"))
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
        silent = xdisplay.display_answers(display, env=run.env, namespace=run.tag + "a")
        if silent:
            raise RowFailed("the display %s does not answer in %sa: %s" % (display, run.tag,
                                                                          silent))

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
        if sorted(run.accounts) != ["alice", "bob"] or \
                not re.fullmatch(r"https://10\.62\.0\.1:\d+/alice", portal) or \
                any(len(p) != 12 for p in passwords) or len(set(passwords)) != 2:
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

        # start
        run.start_program("alice", real_camera=False)
        alice = run.programs["alice"]
        started = [p.pid for _, p in run.processes]

        def xdotool(*words):
            return subprocess.run(["xdotool"] + list(words), env=run.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL).stdout.decode().split("\n")

        def visible(name):
            return [w for w in xdotool("search", "--all", "--onlyvisible", "--pid",
                                       str(alice.pid), "--name", name) if w]

        def login_window():
            # A program that ended (no tray on its display, say) shows no window later.
            if alice.poll() is not None:
                raise RowFailed("start: the program ended with %d: %s" % (
                    alice.returncode, run.log("alice")[-3000:]))
            return visible(" - Log in")
        login = tried.poll(login_window, DEADLINE)
        if not login:
            raise RowFailed("start: no login window (the display seen from the program's "
                            "namespace: %s): %s" % (foreign_display() or "this run's",
                                                    run.log("alice")[-3000:]))
        title = xdotool("getwindowname", login[0])[0]
        if "(alice, test camera, 440 Hz tone) - " not in title:
            raise RowFailed("start: the title does not say the test devices: %r" % title)

        def tray_icon():
            tree = subprocess.run(["xwininfo", "-root", "-tree"], env=run.env,
                                  stdout=subprocess.PIPE).stdout.decode("utf-8", "replace")
            return re.search(r'\("NabroDesktop" "NabroDesktop"\)\s+22x22', tree)
        if not tried.poll(tray_icon, DEADLINE):
            raise RowFailed("start: no tray icon under trayer")
        print("row holds: start (%s)" % title)

        # signin
        window = login[0]

        def program_log():
            folder = os.path.join(run.work, "alice", "home", ".nabro", "NabroDesktop")
            text = ""
            for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
                if name.startswith("NabroDesktop_"):
                    with open(os.path.join(folder, name), "rb") as f:
                        text += f.read().decode("utf-8", "replace")
            return text

        def attempt_over():
            # The start's own sign-in attempt (no password remembered) fails, shows the window
            # and then refills its portal list from the history asked for then, which also
            # empties the password field: the password is typed after that.
            text = program_log()
            failed = text.find("Setting Portal state to "
                               "ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED")
            # The start asked for the history once before.
            refilled = "Login cache refreshed from the portal history"
            return failed >= 0 and text.count(refilled) >= 2 and refilled in text[failed:]
        if not tried.poll(attempt_over, DEADLINE):
            raise RowFailed("signin: the start's own sign-in attempt did not end: " +
                            run.log("alice")[-3000:])

        def active():
            xdotool("windowactivate", window)
            return xdotool("getactivewindow")[0] == window
        if not tried.poll(active, DEADLINE):
            raise RowFailed("signin: the login window does not take the focus")
        # The portal and the user name are filled in: the window opens with the focus on its
        # first field, the portal's, and two Tabs lead past the user name to the password.
        password = run.accounts["alice"][1]
        xdotool("key", "Tab", "Tab")
        xdotool("type", "--delay", "30", password)
        xdotool("key", "Return")

        def logged(pattern):
            return any(re.search(pattern, line) for line in run.services_lines)
        if not tried.poll(lambda: logged(r"portal: POST /alice/services/\S+ logIn$"), DEADLINE):
            raise RowFailed("signin: the portal logged no sign-in of alice:\n" +
                            "\n".join(run.services_lines))
        if not tried.poll(lambda: logged(r"manager: alice's endpoint joined, bound to alice$"),
                          DEADLINE):
            raise RowFailed("signin: alice's endpoint was not bound:\n" +
                            "\n".join(run.services_lines))
        # The contacts window is titled with the product's name (and the label) alone.
        product = title[:-len(" - Log in")]

        def contacts_window():
            if visible(" - Log in"):
                return None
            # A normal window, not the banner dialog titled alike.
            return [w for w in visible("") if xdotool("getwindowname", w)[0] == product and
                    b"_NET_WM_WINDOW_TYPE_NORMAL" in subprocess.run(
                        ["xprop", "-id", w, "_NET_WM_WINDOW_TYPE"], env=run.env,
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout]
        contacts = tried.poll(contacts_window, DEADLINE)
        if not contacts:
            raise RowFailed("signin: no contacts window: %r\n%s" % (
                [xdotool("getwindowname", w)[0] for w in visible("")],
                run.log("alice")[-3000:]))
        print("row holds: signin (%s)" % xdotool("getwindowname", contacts[0])[0])

        # presence
        if not tried.poll(lambda: member_status("bob") == "Online", DEADLINE):
            raise RowFailed("presence: alice signed in is %s for bob" % member_status("bob"))
        if member_status("alice") != "Offline":
            raise RowFailed("presence: bob, never signed in, is %s for alice" %
                            member_status("alice"))
        print("row holds: presence")

        # restart
        folder = os.path.join(run.work, "services")
        if not os.listdir(folder):
            raise RowFailed("restart: the services' temporary folder is not where it was looked "
                            "for")
        before = dict(run.accounts)
        services = run.services
        run.stop_services()
        if services.returncode != 0 or os.listdir(folder):
            raise RowFailed("restart: NabroLocalServices ended with %d, leaving %r" % (
                services.returncode, os.listdir(folder)))
        state = os.path.join(run.work, "services-state")
        if not os.path.isfile(os.path.join(state, "state")) or \
                any(name.endswith("ca.key") for name in os.listdir(state)):
            raise RowFailed("restart: the state folder holds %r" % os.listdir(state))
        seen = len(run.services_lines)
        run.accounts = {}
        run.start_services()
        if run.accounts != before:
            raise RowFailed("restart: served %r, before %r" % (run.accounts, before))

        def logged_again(pattern):
            return any(re.search(pattern, line) for line in run.services_lines[seen:])
        # The endpoint connects to the manager again and goes on with its session (or signs in
        # anew); bound there, the program is signed in as before.
        if not tried.poll(lambda: logged_again(r"manager: alice's endpoint (came back|joined), "
                                               r"bound to alice$"), DEADLINE):
            raise RowFailed("restart: alice's endpoint was not bound again:\n" +
                            "\n".join(run.services_lines[seen:]) + program_log()[-6000:])
        if not contacts_window():
            raise RowFailed("restart: the contacts window went: %r" % (
                [xdotool("getwindowname", w)[0] for w in visible("")]))
        print("row holds: restart")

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
        log = run.log("alice")
        run.close()
        left = subprocess.run(["ip", "netns", "list"], stdout=subprocess.PIPE).stdout.decode()
        if tag in left:
            raise RowFailed("end: namespaces left: " + left)
        running = [pid for pid in started if os.path.exists("/proc/%d" % pid)]
        if running:
            raise RowFailed("end: processes left: %r" % running)
        if any(p in log for p in passwords):
            raise RowFailed("end: the program's log holds a password")
        run = None
        print("row holds: end")
        return 0
    except (RowFailed, tried.Failed, subprocess.CalledProcessError) as failure:
        print("row failed: %s" % failure, file=sys.stderr)
        if run is not None:
            print("services:\n" + "\n".join(run.services_lines), file=sys.stderr)
        return 1
    finally:
        if run is not None:
            run.close()
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait()


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
