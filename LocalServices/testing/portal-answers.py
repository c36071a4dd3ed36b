#!/usr/bin/python3
"""The local portal answers what the desktop program asks, in the portal's message shapes.

    portal-answers.py --services NABRO-LOCAL-SERVICES --client-tag TAG

Starts NabroLocalServices with a state folder of its own and asks its portal over HTTPS (curl, as
alice, with the password it printed) every request the desktop's roads send that the tests' portal
had no answer for: each answer must be the operation's response member (an acknowledgement whose
OK is "OK", or a counted list whose first element is total), never a fault. Then:
  version   the client-version check (action getClientVersion) of the license service, and its
            guest form of the guest service, each as the client's request text writes it: the
            answer is a ClientVersionResponse of CurrentTag then InstallerURI, each once, the
            tag the version tag of the program built beside the services (TAG), the URI not
            empty: the program the services serve finds itself up to date
  pins      a room PIN set and a moderator PIN removed are kept: the room's entity tells hasPIN
            true and hasModeratorPIN false, and the PIN itself is in no answer
  guest     what a guest asks the guest service before joining a room from its link, each as
            the client's request text writes it: the portal's version (GetPortalVersionRequest)
            is a GetPortalVersionResponse of one portalVersion, not empty; the guest's sign-in
            with the room's key (logInGuest) is a LogInAsGuestResponse whose elements come in
            the message's order, each required one once (guestID a number, isLocked and hasPin
            booleans, un, pak, portal, portalVersion), with the manager to go to (nmaddress) and
            a key that is not empty; it tells the room locked and with a PIN, as it was set
  token     the token the portal hands out is taken as the password of the user services
  restart   stopped (SIGTERM) and started again with the same state folder while another
            process holds the port alice's manager had: her manager listens on a new port, which
            the state keeps; the portal still tells the room's PIN and lock as they were set (to
            its owner and to a guest) and still takes the token; unlocked and the PIN removed,
            both are told so
Exit status 0 when every row held, 1 otherwise (the reason on standard error).
"""

import argparse
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

SOAPENV = "http://schemas.xmlsoap.org/soap/envelope/"
USER = "NabroPortalUserService"
USER_V11 = "v1_1/NabroPortalUserService"
DESKTOP = "NabroDesktopService"

# The requests and the response member each is answered with: "ok" the acknowledgement shape
# (one OK element), "list" the counted list (total first). The bodies are the client's templates'
# element names; the stand-in reads only roomID, entityID and conferenceID.
REQUESTS = [
    (USER, "CreateRoomPINRequest",
     "<user:CreateRoomPINRequest><user:roomID>alice-room</user:roomID><user:PIN>4321</user:PIN>"
     "</user:CreateRoomPINRequest>", "CreateRoomPINResponse", "ok"),
    (USER_V11, "RemoveModeratorPINRequest",
     "<v1:RemoveModeratorPINRequest><v1:roomID>alice-room</v1:roomID>"
     "</v1:RemoveModeratorPINRequest>", "RemoveModeratorPINResponse", "ok"),
    (USER_V11, "GetParticipantsRequest",
     "<v1:GetParticipantsRequest><v1:conferenceID>alice-room</v1:conferenceID><v1:Filter>"
     "<v1:start>0</v1:start><v1:limit>10</v1:limit><v1:dir>ASC</v1:dir></v1:Filter>"
     "</v1:GetParticipantsRequest>", "GetParticipantsResponse", "list"),
    (USER, "GetEntityByEntityIDRequest",
     "<user:GetEntityByEntityIDRequest><user:entityID>bob-entity</user:entityID>"
     "</user:GetEntityByEntityIDRequest>", "GetEntityByEntityIDResponse", "list"),
    (USER, "AddToMyContactsRequest",
     "<user:AddToMyContactsRequest><user:entityID>bob-room</user:entityID>"
     "</user:AddToMyContactsRequest>", "AddToMyContactsResponse", "ok"),
    (USER, "RemoveFromMyContactsRequest",
     "<user:RemoveFromMyContactsRequest><user:entityID>bob-room</user:entityID>"
     "</user:RemoveFromMyContactsRequest>", "RemoveFromMyContactsResponse", "ok"),
    (USER_V11, "InviteToConferenceInput",
     "<v1:InviteToConferenceRequest><v1:conferenceID>alice-room</v1:conferenceID>"
     "<v1:entityID>bob-entity</v1:entityID></v1:InviteToConferenceRequest>",
     "InviteToConferenceResponse", "ok"),
    (USER_V11, "LeaveConferenceInput",
     "<v1:LeaveConferenceRequest><v1:conferenceID>alice-room</v1:conferenceID>"
     "<v1:participantID>p-bob-entity</v1:participantID></v1:LeaveConferenceRequest>",
     "LeaveConferenceResponse", "ok"),
    (USER_V11, "MuteAudioRequest",
     "<v1:MuteAudioRequest><v1:conferenceID>alice-room</v1:conferenceID>"
     "<v1:participantID>p-bob-entity</v1:participantID></v1:MuteAudioRequest>",
     "MuteAudioResponse", "ok"),
    (USER_V11, "UnmuteAudioRequest",
     "<v1:UnmuteAudioRequest><v1:conferenceID>alice-room</v1:conferenceID>"
     "<v1:participantID>p-bob-entity</v1:participantID></v1:UnmuteAudioRequest>",
     "UnmuteAudioResponse", "ok"),
    (USER, "LockRoomRequest",
     "<user:LockRoomRequest><user:roomID>alice-room</user:roomID></user:LockRoomRequest>",
     "LockRoomResponse", "ok"),
]


class RowFailed(Exception):
    pass


def envelope(body):
    return ('<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope xmlns:soapenv="%s" '
            'xmlns:user="http://portal.nabro.example/user" '
            'xmlns:v1="http://portal.nabro.example/user/v1_1"><soapenv:Body>%s</soapenv:Body>'
            '</soapenv:Envelope>' % (SOAPENV, body))


# The client-version request as the client's templates write it: the envelope with the service's
# own prefix ("lic", the license service; "gues" for the guest form), the request element and its
# one child, the client type letter ("U", the desktop's default client type), on one line.
LICENSE = "NabroLicenseService"
GUEST = "NabroPortalGuestService"
VERSION_REQUESTS = [
    (LICENSE, "lic", "http://ws.nabro.example/license"),
    (GUEST, "gues", "http://portal.nabro.example/guest"),
]


# A guest's requests as the client's templates write them, in the guest service's envelope.
GUEST_NAMESPACE = "http://portal.nabro.example/guest"


def guest_envelope(body):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<soapenv:Envelope xmlns:soapenv="%s" xmlns:gues="%s">\n<soapenv:Body>\n%s\n'
            '</soapenv:Body>\n</soapenv:Envelope>\n' % (SOAPENV, GUEST_NAMESPACE, body))


# The guest's sign-in answer, element by element in the message's order: (name, required, kind).
GUEST_SIGN_IN = [
    ("guestID", True, "integer"), ("isLocked", True, "boolean"), ("hasPin", True, "boolean"),
    ("nmaddress", False, "text"), ("proxyaddress", False, "text"), ("loctag", False, "text"),
    ("un", True, "text"), ("pak", True, "text"), ("portal", True, "text"),
    ("portalVersion", True, "text"), ("ReverseProxy", False, "text"),
    ("ClientIPAddress", False, "text"), ("pak2", False, "text"),
]


def guest_version(services):
    status, text = services.ask(GUEST, "GetPortalVersionRequest", "", text=guest_envelope(
        "<gues:GetPortalVersionRequest></gues:GetPortalVersionRequest>"))
    found = member_of(text)
    children = [(local(child), (child.text or "").strip()) for child in found]
    if status != 200 or local(found) != "GetPortalVersionResponse" or \
            [name for name, _ in children] != ["portalVersion"] or not children[0][1]:
        raise RowFailed("guest: the portal's version: status %d: %r" % (status, text[:400]))


def manager_port(state, user):
    """The manager port the state folder keeps for the user (0 when none)."""
    with open(state + "/state") as kept:
        for line in kept:
            words = line.split()
            if len(words) == 3 and words[0] == "manager" and words[1] == user:
                return int(words[2])
    return 0


def guest_sign_in(services, key="alice-room"):
    """(isLocked, hasPin) of a guest's sign-in with the room key, its answer checked against the
    message."""
    status, text = services.ask(GUEST, "logInGuest", "", text=guest_envelope(
        "<gues:LogInAsGuestRequest><gues:roomKey>%s</gues:roomKey><gues:guestName>Carol"
        "</gues:guestName></gues:LogInAsGuestRequest>" % key))
    found = member_of(text)
    if status != 200 or local(found) != "LogInAsGuestResponse":
        raise RowFailed("guest: the sign-in: status %d: %r" % (status, text[:400]))
    values = {}
    place = 0
    for child in found:
        name = local(child)
        at = next((i for i in range(place, len(GUEST_SIGN_IN)) if GUEST_SIGN_IN[i][0] == name),
                  None)
        if at is None:
            raise RowFailed("guest: %s is out of the message's order or twice: %r"
                            % (name, text[:600]))
        place = at + 1
        values[name] = (child.text or "").strip()
    for name, required, kind in GUEST_SIGN_IN:
        if name not in values:
            if required:
                raise RowFailed("guest: the sign-in lacks %s: %r" % (name, text[:600]))
            continue
        value = values[name]
        if (kind == "integer" and not re.fullmatch(r"[+-]?\d+", value)) or \
                (kind == "boolean" and value not in ("true", "false", "1", "0")):
            raise RowFailed("guest: %s is no %s: %r" % (name, kind, value))
    if not values["pak"] or not values.get("nmaddress"):
        raise RowFailed("guest: no key or no manager to go on with: %r" % text[:600])
    return values["isLocked"] in ("true", "1"), values["hasPin"] in ("true", "1")


def version_envelope(prefix, namespace):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<soapenv:Envelope xmlns:soapenv="%s" xmlns:%s="%s">\n<soapenv:Body>\n'
            '<%s:ClientVersionRequest><%s:ClientType>U</%s:ClientType></%s:ClientVersionRequest>\n'
            '</soapenv:Body>\n</soapenv:Envelope>\n'
            % (SOAPENV, prefix, namespace, prefix, prefix, prefix, prefix))


class Services:
    def __init__(self, program, state):
        self.output = tempfile.TemporaryFile()
        self.process = subprocess.Popen([program, "--state", state], stdout=self.output,
                                        stderr=subprocess.STDOUT)
        self.accounts = {}
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and self.process.poll() is None:
            text = self.text()
            if " ready\n" in text:
                for portal, user, password in re.findall(
                        r"^\s*portal (\S+)\s+user (\S+)\s+password (\S+)\s*$", text, re.M):
                    self.accounts[user] = (portal, password)
                self.authority = re.search(r"made for this run: (\S+)", text).group(1)
                return
            time.sleep(0.2)
        raise RowFailed("the services did not get ready: %s" % self.text())

    def text(self):
        self.output.seek(0)
        return self.output.read().decode("utf-8", "replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def ask(self, service, action, body, user="alice", secret=None, text=None):
        """(HTTP status, answer text) of one SOAP request to the account's portal: body inside
        the envelope, or the whole request text."""
        portal, password = self.accounts[user]
        answer = subprocess.run(
            ["curl", "-sS", "--cacert", self.authority, "--max-time", "60", "-o", "-",
             "-w", "\n%{http_code}", "-u", "%s:%s" % (user, secret or password),
             "-H", "Content-Type: text/xml;charset=UTF-8", "-H", 'SOAPAction: "%s"' % action,
             "--data-binary", text or envelope(body), portal + "/services/" + service],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout.decode("utf-8", "replace")
        text, _, status = answer.rpartition("\n")
        return int(status) if status.isdigit() else 0, text


def member_of(text):
    """The first element of the answer's Body, parsed."""
    try:
        root = ElementTree.fromstring(text)
    except ElementTree.ParseError as error:
        raise RowFailed("not XML (%s): %r" % (error, text[:300]))
    body = root.find("{%s}Body" % SOAPENV)
    if body is None or len(body) == 0:
        raise RowFailed("no Body member: %r" % text[:300])
    return body[0]


def local(element):
    return element.tag.rpartition("}")[2]


def check_shape(status, text, member, shape):
    found = member_of(text)
    if status != 200 or local(found) != member:
        raise RowFailed("%s: status %d, member %s: %r" % (member, status, local(found), text[:400]))
    children = [local(child) for child in found]
    if shape == "ok" and (children != ["OK"] or found[0].text != "OK"):
        raise RowFailed("%s is no acknowledgement: %r" % (member, text[:400]))
    if shape == "list" and (not children or children[0] != "total" or
                            any(c != "Entity" for c in children[1:])):
        raise RowFailed("%s is no counted list: %r" % (member, text[:400]))
    return found


def room_mode(services, room="alice-room"):
    """The RoomMode settings of the account's room in its search by its own entity id."""
    status, text = services.ask(USER, "SearchByEntityIDRequest",
                                "<user:SearchByEntityIDRequest><user:entityID>alice-entity"
                                "</user:entityID></user:SearchByEntityIDRequest>")
    found = check_shape(status, text, "SearchByEntityIDResponse", "list")
    if "4321" in text:
        raise RowFailed("the room PIN is disclosed: %r" % text)
    for entity in found[1:]:
        values = {local(e): e for e in entity}
        if values.get("entityID") is not None and values["entityID"].text == room:
            mode = values.get("RoomMode")
            if mode is None:
                raise RowFailed("the room has no RoomMode: %r" % text)
            return {local(e): e.text for e in mode}
    raise RowFailed("the room is not in its owner's search: %r" % text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--services", required=True)
    parser.add_argument("--client-tag", required=True)
    args = parser.parse_args()
    state = tempfile.mkdtemp(prefix="nabro-portal-answers-")
    services = None
    try:
        services = Services(args.services, state)
        for service, action, body, member, shape in REQUESTS:
            check_shape(*services.ask(service, action, body), member, shape)
        status, text = services.ask(USER, "GetEntityByEntityIDRequest", REQUESTS[3][2])
        if "<ns:entityID>bob-entity</ns:entityID>" not in text or \
                check_shape(status, text, "GetEntityByEntityIDResponse", "list")[0].text != "1":
            raise RowFailed("the look-up does not find bob: %r" % text)
        print("row holds: answers")

        for service, prefix, namespace in VERSION_REQUESTS:
            for user in ("alice", "bob"):
                status, text = services.ask(service, "getClientVersion", "", user=user,
                                            text=version_envelope(prefix, namespace))
                found = member_of(text)
                children = [(local(child), child.text or "") for child in found]
                if status != 200 or local(found) != "ClientVersionResponse" or \
                        [name for name, _ in children] != ["CurrentTag", "InstallerURI"]:
                    raise RowFailed("version: %s for %s: status %d: %r"
                                    % (service, user, status, text[:400]))
                if children[0][1] != args.client_tag or not children[1][1]:
                    raise RowFailed("version: %s for %s answers %r, the program is %s"
                                    % (service, user, children, args.client_tag))
        print("row holds: version")

        mode = room_mode(services)
        if mode.get("hasPIN") != "true" or mode.get("hasModeratorPIN") != "false" or \
                mode.get("isLocked") != "true":
            raise RowFailed("pins: the room's settings are not kept: %r" % mode)
        print("row holds: pins")

        guest_version(services)
        if guest_sign_in(services) != (True, True):
            raise RowFailed("guest: the sign-in does not tell the room locked with a PIN")
        print("row holds: guest")

        status, text = services.ask(DESKTOP, "GenerateAuthTokenRequest",
                                    "<des:GenerateAuthTokenRequest><des:validityTime>3600"
                                    "</des:validityTime><des:endpointId>e-1</des:endpointId>"
                                    "</des:GenerateAuthTokenRequest>".replace(
                                        "des:", "user:"))
        found = member_of(text)
        token = found[0].text if len(found) and local(found[0]) == "authToken" else ""
        if status != 200 or local(found) != "GenerateAuthTokenResponse" or not token:
            raise RowFailed("token: %d %r" % (status, text[:400]))
        if services.ask(USER, "GetUserNameRequest", "<user:GetUserNameRequest/>",
                        secret=token)[0] != 200 or \
                services.ask(USER, "GetUserNameRequest", "<user:GetUserNameRequest/>",
                             secret=token + "x")[0] != 401:
            raise RowFailed("token: the user services do not take the token alone")
        print("row holds: token")

        # Meanwhile another process holds the port alice's manager had (as an ephemeral port of
        # its own, say): the services start all the same, her manager on a new port the state
        # keeps.
        kept_manager = manager_port(state, "alice")
        services.stop()
        holder = socket.socket()
        holder.bind(("127.0.0.1", kept_manager))
        holder.listen(1)
        try:
            services = Services(args.services, state)
        finally:
            holder.close()
        moved = manager_port(state, "alice")
        if moved in (0, kept_manager):
            raise RowFailed("restart: alice's manager port %d, held by another, is still the "
                            "one kept (%d)" % (kept_manager, moved))
        try:
            socket.create_connection(("127.0.0.1", moved), timeout=30).close()
        except OSError as error:
            raise RowFailed("restart: alice's new manager port %d takes no connection: %s" % (
                moved, error))
        mode = room_mode(services)
        if mode.get("hasPIN") != "true" or mode.get("isLocked") != "true":
            raise RowFailed("restart: the room's settings are lost: %r" % mode)
        if guest_sign_in(services) != (True, True):
            raise RowFailed("restart: a guest is no longer told the room locked with a PIN")
        if services.ask(USER, "GetUserNameRequest", "<user:GetUserNameRequest/>",
                        secret=token)[0] != 200:
            raise RowFailed("restart: the token is no longer taken")
        # Unlocked and the PIN removed, the room says so.
        for action, body in (("UnlockRoomRequest", "<user:UnlockRoomRequest><user:roomID>"
                              "alice-room</user:roomID></user:UnlockRoomRequest>"),
                             ("RemoveRoomPINRequest", "<user:RemoveRoomPINRequest><user:roomID>"
                              "alice-room</user:roomID></user:RemoveRoomPINRequest>")):
            check_shape(*services.ask(USER, action, body), action.replace("Request", "Response"),
                        "ok")
        mode = room_mode(services)
        if mode.get("hasPIN") != "false" or mode.get("isLocked") != "false":
            raise RowFailed("restart: the changes after the restart are not kept: %r" % mode)
        if guest_sign_in(services) != (False, False):
            raise RowFailed("restart: a guest is still told the room locked or with a PIN")
        print("row holds: restart")
        return 0
    except RowFailed as failure:
        sys.stderr.write("row failed: %s\n" % failure)
        if services is not None:
            sys.stderr.write(services.text()[-3000:])
        return 1
    finally:
        if services is not None:
            services.stop()
        subprocess.run(["rm", "-rf", state])


if __name__ == "__main__":
    sys.exit(main())
