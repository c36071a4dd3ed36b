#!/usr/bin/python3
"""Stands in for the conferencing portal in tests, on 127.0.0.1.

    portal-standin.py PORTS-FILE PKI-DIR [--listen ADDRESS [--port PORT]]

Listeners: "http" (plain HTTP), "https" (a certificate naming 127.0.0.1), "https-wrongname" (a
certificate naming another host), "https-unknown" (a certificate naming 127.0.0.1 from a CA the
client does not trust) and "dual" (plain HTTP and, for a connection that opens with a TLS
handshake, HTTPS with the "https" certificate, on one port: a redirect from http to https on the
same host and port can be followed; its requests are recorded as "dual-http" or "dual-https"). Their ports are written to PORTS-FILE as NAME=PORT lines, the file
appearing whole once every listener accepts.

With --listen ADDRESS there are two listeners only: "http" on 127.0.0.1 and "https" (the
"server" certificate) on ADDRESS (on PORT when given, so that a restarted stand-in is found where
its clients knew it), for clients in another network namespace. The control paths
are then answered on "http" alone: whoever reaches ADDRESS can neither script the stand-in nor
read the requests it recorded, credentials among them.

Control, on any listener:
  POST /_control/script   JSON {"path": P, "action": S, "answers": [A, ...]}: answers for
                          requests to path P, used in order, the last one repeating. With an
                          action S (optional) the answers serve only the requests to P whose
                          SOAPAction header names S (quoted or not); a request whose action has
                          no script of its own takes the path's answers without an action. An answer A holds
                          "status" (200), "headers" ([[name, value], ...]), "body" (text) or
                          "body_b64", "repeat" (the body repeated so often), "delay" (seconds
                          before the status line), "close" (close without answering),
                          "stall_after" (bytes of the body sent before the server stalls until
                          the client goes), "basic" ("user:password": without those Basic
                          credentials the answer is 401), "chunked" (true: the body goes out
                          in chunks of 64 KiB, without Content-Length), "hold" (a name: the
                          answer waits until POST /_control/release names it). With a "match" M
                          (optional, beside an action) the answers serve only the requests of
                          that action whose body holds the text M; the first such script whose
                          text the body holds answers before the action's own.
  POST /_control/portal   JSON {"prefix": P, "account": "user:password", "version": V,
                          "manager": M, "pak": K, "entity": E, "name": N, "token": T}:
                          P + "/services/" then
                          serves the portal's seven services (SERVICES). A request there must be a
                          POST (else 405) with a SOAPAction header (else 400) and the content
                          type "text/xml;charset=UTF-8" (else 415); with an account, the user
                          services want its Basic credentials (else 401). A script of the path
                          answers first; without one, SOAP_ANSWERS gives the action's success
                          envelope, and an action it lacks gets the "Operation not found" fault.
                          Another name after "/services/" is 404. The optional fields make the
                          portal's sign-in answers: with V, GetPortalVersionRequest answers V;
                          with M (the manager's "identity@host:port"), logIn answers the access
                          key K ("pak-1" without one), M, the location tag "loc-1" and the
                          client address 127.0.0.1, and logInGuest the guest 17 with the same
                          key and manager. The account's entity (MyAccountRequest, linkEndpoint)
                          has the ID E ("ent-" and the account's user without one) and the
                          display name N (the user without one). With T, GenerateAuthTokenRequest
                          answers T and the user services take the account's user with T as
                          the password too, as a portal takes the token it issued. With
                          "client_tag" C (and "installer" I), the client-version check
                          (getClientVersion, of the license service and, as a guest asks it,
                          of the guest service) answers the current client's version tag C and
                          its installer's URI I (a download page of the portal without one).
  POST /_control/directory JSON {"prefix": P, "all": N, "contacts": C, "contacts_total": T,
                          "rooms": R, "self": ID, "disabled": [i, ...], "fail": [[action, start],
                          ...], "delay": seconds, "name": F}: a synthetic directory under the
                          portal prefix P that answers the searches (SearchRequest over N
                          generated entities, named by the format F of their index, "User %04d"
                          without one, whose name holds the query, case ignored; SearchMyContactsRequest over
                          the first C of them, reporting the total T, C when absent;
                          SearchByEntityIDRequest over R rooms owned by ID with ID's own member
                          entry fifth) page by page from the request's start and limit. The
                          entities of the listed indices cannot join meetings; a search of that
                          action and start answers 500 with a fault; every answer waits delay.
                          With "ignore_paging": true every page is the first one (the records from
                          index 0, as many as the limit asks) with the same total, as a portal
                          that does not page. A search of an action and start listed in "hold"
                          ([[action, start], ...]) is answered only once the prefix is released.
  POST /_control/release  JSON {"prefix": P}: the held searches of P's directory are answered, and
                          so is every later one, until the directory is posted again.
  POST /_control/rooms    JSON {"rooms": [ID, ...], "state": FILE, "keys": {KEY: ID, ...}}: the
                          portals keep these rooms' settings (locked, room PIN, webcast PIN,
                          moderator PIN; all clear at first, or as FILE, when given, kept them
                          before); KEY is the room key of the room ID in its room link. A successful answer
                          to an operation that changes one (ROOM_CHANGES) for a room named in
                          its roomID changes it before the answer leaves, and FILE is rewritten;
                          every answer's Entity of such a room carries them in its RoomMode, and
                          GetWebcastURLRequest of such a room its hasWebCastPIN, and a guest's
                          sign-in with its key (logInGuest) whether it is locked and has a PIN.
                          The PINs themselves are neither kept nor disclosed.
  POST /_control/reset    forgets every script, portal prefix, directory, kept room and recorded
                          request.
  GET  /_control/connections JSON {listener: connections accepted}: on the TLS listeners one
                          handshake each (full or resumed).
  GET  /_control/requests JSON list of the requests received (not the control ones): "listener",
                          "method", "path", "headers" ([[name, value], ...] in order), "body_b64".
Paths without a script answer 404. HTTP/1.1 connections are kept; "Expect: 100-continue" is
answered.
"""
import base64
import html
import http.server
import json
import os
import re
import socket
import ssl
import sys
import threading
import time

LOCK = threading.Lock()
SCRIPTS = {}
PORTALS = {}  # prefix -> "user:password" or ""
PORTAL_FIELDS = {}  # prefix -> the optional fields of its /_control/portal
DIRECTORIES = {}  # prefix -> the directory's JSON
RELEASED = set()  # prefixes whose held searches are answered
RELEASE = threading.Condition(LOCK)
CONNECTIONS = {}  # listener -> connections accepted
REQUESTS = []
STOP = threading.Event()


SERVICES = ("v1_1/NabroPortalUserService", "NabroPortalUserService", "NabroPortalGuestService",
            "NabroPortalGeneralService", "NabroDesktopService", "NabroPortalCACService",
            "NabroLicenseService")
USER_SERVICES = ("v1_1/NabroPortalUserService", "NabroPortalUserService")
SOAPENV = "http://schemas.xmlsoap.org/soap/envelope/"
SERVICE_NAMESPACES = {
    "v1_1/NabroPortalUserService": "http://portal.nabro.example/user/v1_1",
    "NabroPortalUserService": "http://portal.nabro.example/user",
    "NabroPortalGuestService": "http://portal.nabro.example/guest",
    "NabroPortalGeneralService": "http://portal.nabro.example/general",
    "NabroDesktopService": "http://ws.nabro.example/desktop",
    "NabroPortalCACService": "http://ws.nabro.example/cac",
    "NabroLicenseService": "http://ws.nabro.example/license",
}

# The success answer of each action: its response member and what the member holds ("ns" is the
# service's prefix).
OK = "<ns:OK>OK</ns:OK>"
SOAP_ANSWERS = {
    "StartVideoRequest": ("StartVideoResponse", OK),
    "StopVideoRequest": ("StopVideoResponse", OK),
    "CreateWebcastURLRequest": ("CreateWebcastURLResponse", OK),
    "RemoveWebcastURLRequest": ("RemoveWebcastURLResponse", OK),
    "GetWebcastURLRequest": ("GetWebcastURLResponse",
                             "<ns:webCastURL>https://portal.nabro.example/webcast/room</ns:webCastURL>"
                             "<ns:hasWebCastPIN>true</ns:hasWebCastPIN>"),
    "CreateWebcastPINRequest": ("CreateWebcastPINResponse", OK),
    "RemoveWebcastPINRequest": ("RemoveWebcastPINResponse", OK),
    "CreateModeratorPINRequest": ("CreateModeratorPINResponse", OK),
    "RemoveModeratorPINRequest": ("RemoveModeratorPINResponse", OK),
}

# Recording, room access, lecture mode and conference-wide moderation. The access options'
# request element is RoomAccessOptionsRequest under the action GetRoomAccessOptionsRequest; the
# endpoint details' action has no "Request".
SOAP_ANSWERS.update({
    "StartRecordingRequest": ("StartRecordingResponse", OK),
    "PauseRecordingRequest": ("PauseRecordingResponse", OK),
    "ResumeRecordingRequest": ("ResumeRecordingResponse", OK),
    "StopRecordingRequest": ("StopRecordingResponse", OK),
    "GetRecordingProfilesRequest": ("GetRecordingProfilesResponse",
                                    "<ns:total>2</ns:total>"
                                    "<ns:recorder><ns:recorderPrefix>01</ns:recorderPrefix>"
                                    "<ns:description>Standard recorder</ns:description></ns:recorder>"
                                    "<ns:recorder><ns:recorderPrefix>02</ns:recorderPrefix>"
                                    "<ns:description>Webcast recorder</ns:description></ns:recorder>"),
    "CreateRoomURLRequest": ("CreateRoomURLResponse", OK),
    "RemoveRoomURLRequest": ("RemoveRoomURLResponse", OK),
    "GetRoomAccessOptionsRequest": ("RoomAccessOptionsResponse",
                                    "<ns:RoomAccessOption><ns:accessOption>roomURL</ns:accessOption>"
                                    "<ns:value>https://portal.nabro.example/flex.html?roomdirect"
                                    "&amp;key=abc</ns:value></ns:RoomAccessOption>"
                                    "<ns:RoomAccessOption><ns:accessOption>extension</ns:accessOption>"
                                    "<ns:value>4711</ns:value></ns:RoomAccessOption>"),
    "RaiseHandRequest": ("RaiseHandResponse", OK),
    "UnraiseHandRequest": ("UnraiseHandResponse", OK),
    "SetEndpointDetails": ("SetEndpointDetailsResponse", OK),
    "disconnectConferenceAllRequest": ("disconnectConferenceAllResponse", OK),
    "muteAudioServerAllRequest": ("muteAudioServerAllResponse", OK),
    "muteAudioClientAllRequest": ("muteAudioClientAllResponse", OK),
    "muteVideoServerAllRequest": ("muteVideoServerAllResponse", OK),
    "muteVideoClientAllRequest": ("muteVideoClientAllResponse", OK),
})

# Scheduled room, invitation, conference id and moderator URL; token, features and banners;
# login type, user name, password, other sessions, change-password page and prefix.
SOAP_ANSWERS.update({
    "CreateScheduledRoomRequest": (
        "CreateScheduledRoomResponse",
        "<ns:extension>4471</ns:extension><ns:pin>8311</ns:pin>"
        "<ns:inviteContent>Join the meeting at https://portal.nabro.example/flex?key=sr4471 "
        "with PIN 8311</ns:inviteContent>"
        "<ns:roomURL>https://portal.nabro.example/flex?key=sr4471</ns:roomURL>"
        "<ns:inviteSubject>Scheduled meeting</ns:inviteSubject>"),
    "GetInviteContentRequest": ("GetInviteContentResponse",
                                "<ns:content>Join my room 4470</ns:content>"
                                "<ns:subject>My room</ns:subject>"),
    "GetConferenceIDRequest": ("GetConferenceIDResponse",
                               "<ns:conferenceID>conf-77</ns:conferenceID>"),
    "getBrowserAccessKey": ("BrowserAccessKeyResponse",
                            "<ns:BrowserAccessKey>https://portal.nabro.example/ui?k=bak51"
                            "</ns:BrowserAccessKey>"),
    "GetModeratorURLWithTokenRequest": (
        "GetModeratorURLWithTokenResponse",
        "<ns:moderatorURL>https://portal.nabro.example/mod?t=mt0k3n</ns:moderatorURL>"
        "<ns:hasModeratorPIN>true</ns:hasModeratorPIN>"),
    "GenerateAuthTokenRequest": ("GenerateAuthTokenResponse",
                                 "<ns:authToken>at-51f0e2</ns:authToken>"),
    "GetPortalFeaturesRequest": (
        "GetPortalFeaturesResponse",
        "<ns:PortalFeature><ns:feature>ScheduledRoom2</ns:feature><ns:enable>true</ns:enable>"
        "</ns:PortalFeature><ns:PortalFeature><ns:feature>Guest</ns:feature>"
        "<ns:enable>false</ns:enable></ns:PortalFeature>"),
    "getLoginAndWelcomeBannerRequest": (
        "getLoginAndWelcomeBannerResponse",
        "<ns:loginBannerText>Authorised use only</ns:loginBannerText><ns:WelcomeBannerContent>"
        "<ns:welcomeBannerText>Welcome back</ns:welcomeBannerText><ns:LoginAttempt>"
        "<ns:result>Success</ns:result><ns:sourceIPAddress>192.0.2.7</ns:sourceIPAddress>"
        "<ns:attemptTime>2026-12-01 08:00</ns:attemptTime></ns:LoginAttempt>"
        "<ns:welcomeBannerPasswordExpiryDate>2027-01-31</ns:welcomeBannerPasswordExpiryDate>"
        "</ns:WelcomeBannerContent>"),
    "LogInTypeRequest": ("LogInTypeResponse",
                         "<ns:LogInType>PORTAL</ns:LogInType>"
                         "<ns:url>https://portal.nabro.example/login</ns:url>"),
    "GetUserNameRequest": ("GetUserNameResponse", "<ns:realUserName>alice</ns:realUserName>"),
    "UpdatePasswordRequest": ("UpdatePasswordResponse", OK),
    "LogoutAllOtherSessionsRequest": ("LogoutAllOtherSessionsResponse", OK),
    "GetChangePasswordHtmlUrlWithTokenRequest": (
        "GetChangePasswordHtmlUrlWithTokenResponse",
        "<ns:changePasswordHtmlUrlWithToken>https://portal.nabro.example/pw?t=cp7t0k"
        "</ns:changePasswordHtmlUrlWithToken>"),
    "GetPortalPrefixRequest": ("PortalPrefixResponse", "<ns:portalPrefix>77</ns:portalPrefix>"),
})

# Rooms, the calls and searches of the signed-in user, the joins by room key and as a guest, and
# the log-out (its action "LogoutRequest" names the member LogOutResponse). The entity answers
# (MyAccountRequest, getEntityByRoomKey, linkEndpoint) are made per request (entity_answer).
SOAP_ANSWERS.update({
    "LockRoomRequest": ("LockRoomResponse", OK),
    "UnlockRoomRequest": ("UnlockRoomResponse", OK),
    "DirectCallRequest": ("DirectCallResponse", OK),
    "SearchRequest": ("SearchResponse", "<ns:total>0</ns:total>"),
    "SearchMyContactsRequest": ("SearchMyContactsResponse", "<ns:total>0</ns:total>"),
    "joinConferenceInput": ("JoinConferenceResponse", OK),
    "linkEndpointGuest": ("LinkEndpointToGuestResponse", OK),
    "joinConferenceGuest": ("GuestJoinConferenceResponse", OK),
    "LogoutRequest": ("LogOutResponse", OK),
})

# Contacts, conference control and the room's PIN: acknowledgements, and lists that are empty
# until a script fills them (a conference with nobody in it, an entity the portal does not know).
SOAP_ANSWERS.update({
    "AddToMyContactsRequest": ("AddToMyContactsResponse", OK),
    "RemoveFromMyContactsRequest": ("RemoveFromMyContactsResponse", OK),
    "InviteToConferenceInput": ("InviteToConferenceResponse", OK),
    "LeaveConferenceInput": ("LeaveConferenceResponse", OK),
    "MuteAudioRequest": ("MuteAudioResponse", OK),
    "UnmuteAudioRequest": ("UnmuteAudioResponse", OK),
    "joinIpcConferenceInput": ("JoinIPCConferenceResponse", OK),
    "DeleteRoomRequest": ("DeleteRoomResponse", OK),
    "CreateRoomPINRequest": ("CreateRoomPINResponse", OK),
    "RemoveRoomPINRequest": ("RemoveRoomPINResponse", OK),
    "GetParticipantsRequest": ("GetParticipantsResponse", "<ns:total>0</ns:total>"),
    "GetEntityByEntityIDRequest": ("GetEntityByEntityIDResponse", "<ns:total>0</ns:total>"),
})

# The settings a room keeps (POST /_control/rooms): each operation that changes one, with the
# setting and its new value. The request names the room in its roomID element.
ROOM_CHANGES = {
    "CreateRoomPINRequest": ("hasPIN", True),
    "RemoveRoomPINRequest": ("hasPIN", False),
    "CreateModeratorPINRequest": ("hasModeratorPIN", True),
    "RemoveModeratorPINRequest": ("hasModeratorPIN", False),
    "CreateWebcastPINRequest": ("hasWebCastPIN", True),
    "RemoveWebcastPINRequest": ("hasWebCastPIN", False),
    "LockRoomRequest": ("isLocked", True),
    "UnlockRoomRequest": ("isLocked", False),
}
ROOM_SETTINGS = ("isLocked", "hasPIN", "hasWebCastPIN", "hasModeratorPIN")
ROOMS = {}  # room id -> {setting: bool}
ROOM_KEYS = {}  # room key -> room id, of the kept rooms
ROOMS_STATE = [""]  # the file that keeps ROOMS across restarts, "" for none


def portal_envelope(service, body):
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            '<soapenv:Envelope xmlns:soapenv="%s" xmlns:ns="%s"><soapenv:Body>%s'
            '</soapenv:Body></soapenv:Envelope>' % (SOAPENV, SERVICE_NAMESPACES[service], body))


def portal_service(path):
    """(account, service, fields) for a path under a portal prefix, service None for an unknown
    name; None for a path outside every portal prefix."""
    with LOCK:
        for prefix, account in PORTALS.items():
            head = prefix + "/services/"
            if path.startswith(head):
                name = path[len(head):]
                return (account, name if name in SERVICES else None,
                        dict(PORTAL_FIELDS.get(prefix, {})))
    return None


def basic_header(account):
    return "Basic " + base64.b64encode(account.encode("utf-8")).decode("ascii") if account else ""


def token_account(account, fields):
    """The account's user with the portal's token as the password, "" without a token."""
    token = fields.get("token")
    return account.split(":", 1)[0] + ":" + token if token and account else ""


def entity_element(fields):
    """The Entity of the schema's entity type, its elements in their order: the ID, the
    participant, the kind, the owner, the names, the status flags and, for a room, its
    RoomMode."""
    texts = tuple(html.escape(fields.get(k, "")) for k in
                  ("id", "participant", "kind", "owner", "name", "extension", "email"))
    mode = ""
    if fields.get("kind") == "Room":
        mode = ("<ns:RoomMode><ns:roomURL>%s</ns:roomURL><ns:isLocked>false</ns:isLocked>"
                "<ns:hasPIN>false</ns:hasPIN></ns:RoomMode>" % html.escape(fields.get("url", "")))
    return ("<ns:Entity><ns:entityID>%s</ns:entityID><ns:participantID>%s</ns:participantID>"
            "<ns:EntityType>%s</ns:EntityType><ns:ownerID>%s</ns:ownerID>"
            "<ns:displayName>%s</ns:displayName><ns:extension>%s</ns:extension>"
            "<ns:emailAddress>%s</ns:emailAddress><ns:tenant>Default</ns:tenant>"
            "<ns:description></ns:description><ns:Language>en</ns:Language><ns:MemberStatus>Online</ns:MemberStatus>"
            "<ns:MemberMode>Available</ns:MemberMode><ns:canCallDirect>true</ns:canCallDirect>"
            "<ns:canJoinMeeting>true</ns:canJoinMeeting><ns:RoomStatus>Empty</ns:RoomStatus>"
            "%s<ns:canControl>true</ns:canControl><ns:audio>true</ns:audio>"
            "<ns:video>true</ns:video><ns:appshare>true</ns:appshare></ns:Entity>"
            % (texts + (mode,)))


def entity_answer(account, fields, action, body):
    """(member, content) of the actions answered with an entity or with the portal's sign-in
    data, or None."""
    user = account.split(":", 1)[0] if account else "user"
    entity_id = fields.get("entity") or "ent-" + user
    me = {"id": entity_id, "participant": "p-" + entity_id, "kind": "Member", "owner": "",
          "name": fields.get("name") or user, "extension": "4711",
          "email": user + "@portal.nabro.example"}
    if action == "MyAccountRequest":
        return "MyAccountResponse", entity_element(me)
    if action == "linkEndpoint":
        return "LinkEndpointResponse", entity_element(me)
    if action == "getEntityByRoomKey":
        found = re.search(r"<user:roomKey>([^<]*)</user:roomKey>",
                          body.decode("utf-8", "replace"))
        key = html.unescape(found.group(1)) if found else ""
        room = {"id": "room-" + key, "participant": "", "kind": "Room", "owner": entity_id,
                "name": "Room " + key, "extension": "4470",
                "url": "https://portal.nabro.example/flex.html?roomdirect&key=" + key}
        return "GetEntityByRoomKeyResponse", entity_element(room)
    if action == "GenerateAuthTokenRequest" and fields.get("token"):
        return ("GenerateAuthTokenResponse",
                "<ns:authToken>%s</ns:authToken>" % html.escape(fields["token"]))
    if action == "getClientVersion" and fields.get("client_tag"):
        installer = fields.get("installer") or "https://portal.nabro.example/download/NabroDesktop"
        return ("ClientVersionResponse",
                "<ns:CurrentTag>%s</ns:CurrentTag><ns:InstallerURI>%s</ns:InstallerURI>"
                % (html.escape(fields["client_tag"]), html.escape(installer)))
    if action == "GetPortalVersionRequest" and fields.get("version"):
        return ("GetPortalVersionResponse",
                "<ns:portalVersion>%s</ns:portalVersion>" % html.escape(fields["version"]))
    manager = fields.get("manager")
    key = html.escape(fields.get("pak") or "pak-1")
    if action == "logIn" and manager:
        return ("LogInResponse",
                "<ns:pak>%s</ns:pak><ns:nmaddress>%s</ns:nmaddress><ns:loctag>loc-1</ns:loctag>"
                "<ns:ClientIPAddress>127.0.0.1</ns:ClientIPAddress>"
                % (key, html.escape(manager)))
    if action == "logInGuest" and manager:
        return ("LogInAsGuestResponse",
                "<ns:guestID>17</ns:guestID><ns:isLocked>false</ns:isLocked>"
                "<ns:hasPin>false</ns:hasPin><ns:nmaddress>%s</ns:nmaddress>"
                "<ns:loctag>loc-1</ns:loctag><ns:un>Guest 17</ns:un><ns:pak>%s</ns:pak>"
                "<ns:portal>portal.nabro.example</ns:portal>"
                "<ns:portalVersion>%s</ns:portalVersion>"
                % (html.escape(manager), key, html.escape(fields.get("version", ""))))
    return None


def directory_entity(entity_id, name, kind, owner="", can_join=True):
    return ("<ns:Entity><ns:entityID>%s</ns:entityID><ns:EntityType>%s</ns:EntityType>"
            "<ns:ownerID>%s</ns:ownerID><ns:displayName>%s</ns:displayName>"
            "<ns:extension>%s</ns:extension><ns:description></ns:description>"
            "<ns:canJoinMeeting>%s</ns:canJoinMeeting></ns:Entity>"
            % (entity_id, kind, owner, name, entity_id[-4:], "true" if can_join else "false"))


def directory_answer(path, service, action, body):
    """A search answered from the directory of the path's portal prefix, or None."""
    with LOCK:
        directory = next((d for prefix, d in DIRECTORIES.items()
                          if path.startswith(prefix + "/services/")), None)
    members = {"SearchRequest": "SearchResponse",
               "SearchMyContactsRequest": "SearchMyContactsResponse",
               "SearchByEntityIDRequest": "SearchByEntityIDResponse"}
    if directory is None or action not in members:
        return None
    text = body.decode("utf-8", "replace")

    def field(name, default):
        found = re.search(r"<user:%s>([^<]*)</user:%s>" % (name, name), text)
        return found.group(1) if found else default

    start, limit = int(field("start", "0")), int(field("limit", "10"))
    listed_from = 0 if directory.get("ignore_paging") else start
    query = html.unescape(field("query", "")).lower()
    disabled = set(directory.get("disabled", []))
    self_id = directory.get("self", "self")
    if action == "SearchByEntityIDRequest":
        rooms = [directory_entity("room-%04d" % i, "Room %04d" % i, "Room", self_id)
                 for i in range(directory.get("rooms", 0))]
        rooms.insert(min(4, len(rooms)), directory_entity(self_id, "Myself", "Member"))
        listed, total = rooms, len(rooms)
    else:
        name = directory.get("name", "User %04d")
        everyone = [(i, name % i) for i in range(directory.get("all", 0))]
        if action == "SearchMyContactsRequest":
            everyone = everyone[:directory.get("contacts", 0)]
            total = directory.get("contacts_total", len(everyone))
        else:
            everyone = [(i, n) for i, n in everyone if query in n.lower()]
            total = len(everyone)
        listed = [directory_entity("user-%04d" % i, n, "Member", "", i not in disabled)
                  for i, n in everyone]
    delay = float(directory.get("delay", 0))
    held = [action, start] in directory.get("hold", [])
    if [action, start] in directory.get("fail", []):
        fault = ("<soapenv:Fault><faultcode>soapenv:Server</faultcode>"
                 "<faultstring>Directory unavailable</faultstring><detail/></soapenv:Fault>")
        return {"status": 500, "delay": delay,
                "headers": [["Content-Type", "text/xml;charset=UTF-8"]],
                "body": portal_envelope(service, fault)}
    page = "".join(listed[listed_from:listed_from + max(limit, 0)])
    member = members[action]
    return {"status": 200, "delay": delay, "hold": directory["prefix"] if held else None,
            "headers": [["Content-Type", "text/xml;charset=UTF-8"]],
            "body": portal_envelope(service, "<ns:%s><ns:total>%d</ns:total>%s</ns:%s>"
                                    % (member, total, page, member))}


def soap_action(headers):
    value = (headers.get("SOAPAction") or "").strip()
    if len(value) >= 2 and value[0] == value[-1] == '"':
        value = value[1:-1]
    return value


def request_room(body):
    found = re.search(r"<(?:\w+:)?roomID>([^<]*)</(?:\w+:)?roomID>", body.decode("utf-8", "replace"))
    return html.unescape(found.group(1)) if found else None


def keep_rooms():
    """Writes ROOMS to its state file (whole or not at all); called under LOCK."""
    if not ROOMS_STATE[0]:
        return
    with open(ROOMS_STATE[0] + ".new", "w") as f:
        json.dump(ROOMS, f, sort_keys=True)
    os.replace(ROOMS_STATE[0] + ".new", ROOMS_STATE[0])


def change_room(action, body):
    """A room operation that the portal carried out changes the setting of a kept room."""
    change = ROOM_CHANGES.get(action)
    room = request_room(body) if change else None
    with LOCK:
        if room not in ROOMS:
            return
        ROOMS[room][change[0]] = change[1]
        keep_rooms()


def room_mode(room, inner):
    """The RoomMode content of a kept room: the room link the answer had, then its settings in
    the schema's order."""
    found = re.search(r"<ns:roomURL>[^<]*</ns:roomURL>", inner)
    flags = "".join("<ns:%s>%s</ns:%s>" % (k, "true" if room[k] else "false", k)
                    for k in ("isLocked", "hasPIN", "hasWebCastPIN", "hasModeratorPIN"))
    return (found.group(0) if found else "") + flags


def with_room_settings(text):
    """The answer with the RoomMode of every kept room's entity telling its settings, and the
    webcast answer of a kept room its webcast PIN."""
    with LOCK:
        if not ROOMS:
            return text
        rooms = {k: dict(v) for k, v in ROOMS.items()}

    def entity(match):
        whole = match.group(0)
        found = re.search(r"<ns:entityID>([^<]*)</ns:entityID>", whole)
        room = rooms.get(html.unescape(found.group(1))) if found else None
        if room is None:
            return whole
        return re.sub(r"<ns:RoomMode>(.*?)</ns:RoomMode>",
                      lambda m: "<ns:RoomMode>%s</ns:RoomMode>" % room_mode(room, m.group(1)),
                      whole, flags=re.S)
    return re.sub(r"<ns:Entity>.*?</ns:Entity>", entity, text, flags=re.S)


def webcast_answer(action, body, answer):
    """GetWebcastURLRequest of a kept room tells whether its webcast has a PIN."""
    if action != "GetWebcastURLRequest":
        return answer
    room = request_room(body)
    with LOCK:
        kept = dict(ROOMS[room]) if room in ROOMS else None
    if kept is None or "body" not in answer:
        return answer
    value = "true" if kept["hasWebCastPIN"] else "false"
    text = re.sub(r"<ns:hasWebCastPIN>[^<]*</ns:hasWebCastPIN>",
                  "<ns:hasWebCastPIN>%s</ns:hasWebCastPIN>" % value, answer["body"])
    return dict(answer, body=text)


def guest_answer(action, body, answer):
    """A guest's sign-in with the key of a kept room tells whether the room is locked and has a
    PIN, as the guest must know before it joins."""
    if action != "logInGuest" or "body" not in answer:
        return answer
    found = re.search(r"<(?:\w+:)?roomKey>([^<]*)</(?:\w+:)?roomKey>",
                      body.decode("utf-8", "replace"))
    with LOCK:
        room = ROOM_KEYS.get(html.unescape(found.group(1))) if found else None
        kept = dict(ROOMS[room]) if room in ROOMS else None
    if kept is None:
        return answer
    text = answer["body"]
    for element, setting in (("isLocked", "isLocked"), ("hasPin", "hasPIN")):
        text = re.sub(r"<ns:%s>[^<]*</ns:%s>" % (element, element),
                      "<ns:%s>%s</ns:%s>" % (element, "true" if kept[setting] else "false",
                                             element), text)
    return dict(answer, body=text)


def take_answer(path, action, body=b""):
    text = body.decode("utf-8", "replace")
    with LOCK:
        answers = None
        if action:
            answers = next((a for (p, s, m), a in SCRIPTS.items()
                            if p == path and s == action and m and m in text and a), None)
        if not answers and action:
            answers = SCRIPTS.get((path, action, ""))
        if not answers:
            answers = SCRIPTS.get((path, "", ""))
        if not answers:
            return None
        return answers.pop(0) if len(answers) > 1 else answers[0]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    listener = "http"
    controlled = True  # whether the control paths are answered here
    # The status line, the headers and the body leave in separate writes: without TCP_NODELAY a
    # kept-alive client's delayed ACK holds each body back by tens of milliseconds.
    disable_nagle_algorithm = True

    def setup(self):
        with LOCK:
            CONNECTIONS[self.listener] = CONNECTIONS.get(self.listener, 0) + 1
        super().setup()

    def log_message(self, fmt, *args):
        # A portal request's line names its action too, so the log tells what was answered how.
        headers = getattr(self, "headers", None)
        action = soap_action(headers) if headers is not None else ""
        sys.stderr.write("%s %s%s\n" % (self.listener, fmt % args,
                                         " " + action if action else ""))

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    self.rfile.readline()
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(length) if length else b""

    def send_plain(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def control(self, body):
        if self.path == "/_control/script" and self.command == "POST":
            script = json.loads(body.decode("utf-8"))
            with LOCK:
                key = (script["path"], script.get("action") or "", script.get("match") or "")
                SCRIPTS[key] = list(script["answers"])
            self.send_plain(200, b"{}", [("Content-Type", "application/json")])
        elif self.path == "/_control/portal" and self.command == "POST":
            portal = json.loads(body.decode("utf-8"))
            with LOCK:
                PORTALS[portal["prefix"]] = portal.get("account") or ""
                PORTAL_FIELDS[portal["prefix"]] = {
                    k: portal[k] for k in ("version", "manager", "pak", "entity", "name", "token",
                                           "client_tag", "installer")
                    if portal.get(k)}
            self.send_plain(200, b"{}", [("Content-Type", "application/json")])
        elif self.path == "/_control/directory" and self.command == "POST":
            directory = json.loads(body.decode("utf-8"))
            with LOCK:
                DIRECTORIES[directory["prefix"]] = directory
                RELEASED.discard(directory["prefix"])
            self.send_plain(200, b"{}", [("Content-Type", "application/json")])
        elif self.path == "/_control/rooms" and self.command == "POST":
            rooms = json.loads(body.decode("utf-8"))
            with LOCK:
                ROOMS_STATE[0] = rooms.get("state") or ""
                kept = {}
                if ROOMS_STATE[0] and os.path.exists(ROOMS_STATE[0]):
                    with open(ROOMS_STATE[0]) as f:
                        kept = json.load(f)
                for room in rooms["rooms"]:
                    before = kept.get(room, {})
                    ROOMS[room] = {k: bool(before.get(k, False)) for k in ROOM_SETTINGS}
                ROOM_KEYS.update({k: v for k, v in (rooms.get("keys") or {}).items()
                                  if v in ROOMS})
                keep_rooms()
            self.send_plain(200, b"{}", [("Content-Type", "application/json")])
        elif self.path == "/_control/release" and self.command == "POST":
            prefix = json.loads(body.decode("utf-8"))["prefix"]
            with RELEASE:
                RELEASED.add(prefix)
                RELEASE.notify_all()
            self.send_plain(200, b"{}", [("Content-Type", "application/json")])
        elif self.path == "/_control/reset" and self.command == "POST":
            with LOCK:
                SCRIPTS.clear()
                PORTALS.clear()
                PORTAL_FIELDS.clear()
                DIRECTORIES.clear()
                RELEASED.clear()
                REQUESTS.clear()
                ROOMS.clear()
                ROOM_KEYS.clear()
                ROOMS_STATE[0] = ""
            self.send_plain(200, b"{}", [("Content-Type", "application/json")])
        elif self.path == "/_control/connections":
            with LOCK:
                data = json.dumps(CONNECTIONS).encode("utf-8")
            self.send_plain(200, data, [("Content-Type", "application/json")])
        elif self.path == "/_control/requests":
            with LOCK:
                data = json.dumps(REQUESTS).encode("utf-8")
            self.send_plain(200, data, [("Content-Type", "application/json")])
        else:
            self.send_plain(404, b"")

    def handle_any(self):
        body = self.read_body()
        if self.path.startswith("/_control/"):
            if self.controlled:
                self.control(body)
            else:
                self.send_plain(404, b"no script for this path")
            return
        with LOCK:
            REQUESTS.append({
                "listener": self.listener,
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body_b64": base64.b64encode(body).decode("ascii"),
            })
        path = self.path.split("?")[0]
        action = soap_action(self.headers)
        portal = portal_service(path)
        if portal is not None and not self.portal_checks(portal):
            return
        answer = take_answer(path, action, body)
        if answer is None and portal is not None:
            answer = directory_answer(path, portal[1], action, body)
        if answer is None and portal is not None:
            answer = self.portal_answer(portal, action, body)
        if answer is None:
            self.send_plain(404, b"no script for this path")
            return
        if portal is not None and int(answer.get("status", 200)) == 200 and \
                not answer.get("close"):
            # What the portal carries out is kept before it answers: the client's next look at
            # the room sees it.
            change_room(action, body)
            if "body_b64" in answer and ROOMS:
                # A script's text body, to be read as the answers of the table are; bytes that
                # are no text stay as they were.
                try:
                    text = base64.b64decode(answer["body_b64"]).decode("utf-8")
                    answer = {k: v for k, v in answer.items() if k != "body_b64"}
                    answer["body"] = text
                except UnicodeDecodeError:
                    pass
            answer = webcast_answer(action, body, answer)
            answer = guest_answer(action, body, answer)
            if "body" in answer:
                answer = dict(answer, body=with_room_settings(answer["body"]))
        if answer.get("hold"):
            with RELEASE:
                while answer["hold"] not in RELEASED and not STOP.is_set():
                    RELEASE.wait(0.1)
            if STOP.is_set():
                return
        if answer.get("delay"):
            if STOP.wait(float(answer["delay"])):
                return
        if answer.get("close"):
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if answer.get("basic"):
            expected = "Basic " + base64.b64encode(answer["basic"].encode("utf-8")).decode("ascii")
            if self.headers.get("Authorization") != expected:
                self.send_plain(401, b"", [("WWW-Authenticate", 'Basic realm="portal"')])
                return
        if "body_b64" in answer:
            payload = base64.b64decode(answer["body_b64"])
        else:
            payload = answer.get("body", "").encode("utf-8")
        payload *= int(answer.get("repeat", 1))
        status = int(answer.get("status", 200))
        self.send_response(status)
        for name, value in answer.get("headers", []):
            self.send_header(name, value)
        if answer.get("chunked"):
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(payload), 65536):
                piece = payload[i:i + 65536]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
            return
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if "stall_after" in answer:
            self.wfile.write(payload[: int(answer["stall_after"])])
            self.wfile.flush()
            # Until the client gives up: a read then sees the connection end.
            self.connection.settimeout(0.2)
            while not STOP.is_set():
                try:
                    if not self.connection.recv(1):
                        break
                except socket.timeout:
                    continue
                except OSError:
                    break
            self.close_connection = True
            return
        self.wfile.write(payload)

    def portal_checks(self, portal):
        """False after answering a request the portal would refuse."""
        account, service, fields = portal
        if service is None:
            self.send_plain(404, b"no such service")
        elif self.command != "POST":
            self.send_plain(405, b"", [("Allow", "POST")])
        elif "SOAPAction" not in self.headers:
            self.send_plain(400, b"no SOAPAction")
        elif self.headers.get("Content-Type") != "text/xml;charset=UTF-8":
            self.send_plain(415, b"")
        elif account and service in USER_SERVICES and self.headers.get("Authorization") not in (
                basic_header(account), basic_header(token_account(account, fields))):
            self.send_plain(401, b"", [("WWW-Authenticate", 'Basic realm="portal"')])
        else:
            return True
        return False

    def portal_answer(self, portal, action, body):
        account, service, fields = portal
        found = entity_answer(account, fields, action, body)
        if found is None and action in SOAP_ANSWERS:
            found = SOAP_ANSWERS[action]
        if found is not None:
            member, inner = found
            return {"status": 200, "headers": [["Content-Type", "text/xml;charset=UTF-8"]],
                    "body": portal_envelope(service, "<ns:%s>%s</ns:%s>" % (member, inner, member))}
        fault = ("<soapenv:Fault><faultcode>soapenv:Client</faultcode>"
                 "<faultstring>Operation not found</faultstring><detail/></soapenv:Fault>")
        return {"status": 500, "headers": [["Content-Type", "text/xml;charset=UTF-8"]],
                "body": portal_envelope(service, fault)}

    do_GET = do_POST = do_PUT = do_HEAD = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class DualHandler(Handler):
    """Plain HTTP, or TLS when the client's first byte opens a handshake record."""
    tls_context = None

    def setup(self):
        try:
            first = self.request.recv(1, socket.MSG_PEEK)
        except OSError:
            first = b""
        if first == b"\x16":
            self.listener = "dual-https"
            self.request = self.tls_context.wrap_socket(self.request, server_side=True)
        else:
            self.listener = "dual-http"
        super().setup()


def listener(name, context, dual=False, address="127.0.0.1", controlled=True, port=0):
    base = DualHandler if dual else Handler
    fields = {"listener": name, "tls_context": context} if dual else {"listener": name}
    fields["controlled"] = controlled
    handler = type("Handler_" + name.replace("-", "_"), (base,), fields)
    server = Server((address, port), handler)
    if context is not None and not dual:
        # The handshake runs in the request thread, at the first read: a client that never
        # finishes it holds only its own thread.
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def tls_context(pki, name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(pki, name + ".pem"), os.path.join(pki, name + ".key"))
    return context


def main():
    ports_file, pki = sys.argv[1], sys.argv[2]
    usage = "usage: portal-standin.py PORTS-FILE PKI-DIR [--listen ADDRESS [--port PORT]]"
    if sys.argv[3:4] == ["--listen"] and len(sys.argv) in (5, 7):
        port = 0
        if len(sys.argv) == 7:
            if sys.argv[5] != "--port" or not sys.argv[6].isdigit() or int(sys.argv[6]) > 65535:
                sys.exit(usage)
            port = int(sys.argv[6])
        servers = {
            "http": listener("http", None),
            "https": listener("https", tls_context(pki, "server"), address=sys.argv[4],
                              controlled=False, port=port),
        }
    elif len(sys.argv) != 3:
        sys.exit(usage)
    else:
        servers = {
            "http": listener("http", None),
            "https": listener("https", tls_context(pki, "server")),
            "https-wrongname": listener("https-wrongname", tls_context(pki, "cnonly")),
            "https-unknown": listener("https-unknown", tls_context(pki, "unknown")),
            "dual": listener("dual", tls_context(pki, "server"), dual=True),
        }
    lines = "".join("%s=%d\n" % (n, s.server_address[1]) for n, s in servers.items())
    with open(ports_file + ".tmp", "w") as f:
        f.write(lines)
    os.rename(ports_file + ".tmp", ports_file)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    finally:
        STOP.set()


if __name__ == "__main__":
    import signal
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    main()
