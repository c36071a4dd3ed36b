#pragma once
// The door of the portal library: the client core and the portal data cache hand one in-event
// record per portal request to NabroClientSoapInterfaceMakeSoapRequest, which refuses what may
// not run now, copies the request into a record of its code, numbers it and starts one worker
// thread for it. The core reaps each finished worker on its own event thread.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

#include "NabroClientPortalRequestRecords.h"
#include "NabroClientSoapCore.h"
#include "RuxThread.h"

struct RuxAllocator;

enum NabroClientPrivateSoapRequestCode : uint32_t
{
    NABRO_CLIENT_PRIVATE_SOAP_CLIENT_VERSION = 1,
    NABRO_CLIENT_PRIVATE_SOAP_FILE_DOWNLOAD = 2,
    NABRO_CLIENT_PRIVATE_SOAP_BROWSER_ACCESS_KEY = 4,
    NABRO_CLIENT_PRIVATE_SOAP_JOIN_CONFERENCE = 5,
    NABRO_CLIENT_PRIVATE_SOAP_JOIN_CONFERENCE_BY_NAME = 6,
    NABRO_CLIENT_PRIVATE_SOAP_START_MY_CONFERENCE = 7,
    NABRO_CLIENT_PRIVATE_SOAP_LOGIN = 8,
    NABRO_CLIENT_PRIVATE_SOAP_LOGOUT = 9,
    NABRO_CLIENT_PRIVATE_SOAP_LINK_ENDPOINT = 10,
    NABRO_CLIENT_PRIVATE_SOAP_BROWSER_BASED_LINK_ENDPOINT = 11,
    NABRO_CLIENT_PRIVATE_SOAP_SEARCH = 12,
    NABRO_CLIENT_PRIVATE_SOAP_SEARCH_BY_ENTITY_ID = 13,
    NABRO_CLIENT_PRIVATE_SOAP_SEARCH_BY_MY_ENTITY_ID = 14,
    NABRO_CLIENT_PRIVATE_SOAP_GET_ENTITY_BY_ENTITY_ID = 15,
    NABRO_CLIENT_PRIVATE_SOAP_SEARCH_MY_CONTACTS = 16,
    NABRO_CLIENT_PRIVATE_SOAP_SEARCH_MY_CONTACTS_SYNC = 17,
    NABRO_CLIENT_PRIVATE_SOAP_DIRECT_CALL = 18,
    NABRO_CLIENT_PRIVATE_SOAP_DIRECT_CALL_BY_NAME = 19,
    NABRO_CLIENT_PRIVATE_SOAP_MY_ACCOUNT = 20,
    NABRO_CLIENT_PRIVATE_SOAP_ADD_TO_MY_CONTACTS = 21,
    NABRO_CLIENT_PRIVATE_SOAP_REMOVE_FROM_MY_CONTACTS = 22,
    NABRO_CLIENT_PRIVATE_SOAP_INVITE_TO_CONFERENCE = 23,
    NABRO_CLIENT_PRIVATE_SOAP_GET_PARTICIPANTS = 24,
    NABRO_CLIENT_PRIVATE_SOAP_CREATE_ROOM = 25,
    NABRO_CLIENT_PRIVATE_SOAP_DELETE_ROOM = 26,
    NABRO_CLIENT_PRIVATE_SOAP_CREATE_ROOM_PIN = 27,
    NABRO_CLIENT_PRIVATE_SOAP_REMOVE_ROOM_PIN = 28,
    NABRO_CLIENT_PRIVATE_SOAP_LOCK_CURRENT_ROOM = 29,
    NABRO_CLIENT_PRIVATE_SOAP_LOCK_ROOM = 30,
    NABRO_CLIENT_PRIVATE_SOAP_UNLOCK_CURRENT_ROOM = 31,
    NABRO_CLIENT_PRIVATE_SOAP_UNLOCK_ROOM = 32,
    NABRO_CLIENT_PRIVATE_SOAP_DROP_PARTICIPANT = 33,
    NABRO_CLIENT_PRIVATE_SOAP_GET_PORTAL_VERSION = 34,
    NABRO_CLIENT_PRIVATE_SOAP_MUTE_AUDIO = 35,
    NABRO_CLIENT_PRIVATE_SOAP_UNMUTE_AUDIO = 36,
    NABRO_CLIENT_PRIVATE_SOAP_START_VIDEO = 37,
    NABRO_CLIENT_PRIVATE_SOAP_STOP_VIDEO = 38,
    NABRO_CLIENT_PRIVATE_SOAP_GET_USER_NAME = 39,
    NABRO_CLIENT_PRIVATE_SOAP_CREATE_ROOM_URL = 40,
    NABRO_CLIENT_PRIVATE_SOAP_REMOVE_ROOM_URL = 41,
    NABRO_CLIENT_PRIVATE_SOAP_UPDATE_PASSWORD = 42,
    NABRO_CLIENT_PRIVATE_SOAP_CREATE_WEBCAST_URL = 43,
    NABRO_CLIENT_PRIVATE_SOAP_REMOVE_WEBCAST_URL = 44,
    NABRO_CLIENT_PRIVATE_SOAP_GET_WEBCAST_URL = 45,
    NABRO_CLIENT_PRIVATE_SOAP_CREATE_WEBCAST_PIN = 46,
    NABRO_CLIENT_PRIVATE_SOAP_REMOVE_WEBCAST_PIN = 47,
    NABRO_CLIENT_PRIVATE_SOAP_CREATE_MODERATOR_PIN = 48,
    NABRO_CLIENT_PRIVATE_SOAP_REMOVE_MODERATOR_PIN = 49,
    NABRO_CLIENT_PRIVATE_SOAP_CREATE_SCHEDULED_ROOM = 50,
    NABRO_CLIENT_PRIVATE_SOAP_GET_INVITE_CONTENT = 51,
    NABRO_CLIENT_PRIVATE_SOAP_GET_CONFERENCE_ID = 52,
    NABRO_CLIENT_PRIVATE_SOAP_GENERATE_AUTHTOKEN = 53,
    NABRO_CLIENT_PRIVATE_SOAP_GET_PORTAL_FEATURES = 54,
    NABRO_CLIENT_PRIVATE_SOAP_GET_PORTALFEATURES_ANONYMOUS = 55,
    NABRO_CLIENT_PRIVATE_SOAP_JOIN_IPC_CONFERENCE = 56,
    NABRO_CLIENT_PRIVATE_SOAP_GUEST_LINK = 57,
    NABRO_CLIENT_PRIVATE_SOAP_JOIN_WITH_ROOMKEY = 58,
    NABRO_CLIENT_PRIVATE_SOAP_GET_ENTITY_BY_ROOMKEY = 59,
    NABRO_CLIENT_PRIVATE_SOAP_GUEST_CLIENT_VERSION = 60,
    NABRO_CLIENT_PRIVATE_SOAP_LOGIN_WELCOME_BANNER = 61,
    NABRO_CLIENT_PRIVATE_SOAP_GET_MODERATOR_URL = 62,
    NABRO_CLIENT_PRIVATE_SOAP_GET_ROOM_ACCESS_OPTIONS = 63,
    NABRO_CLIENT_PRIVATE_SOAP_START_RECORDING = 64,
    NABRO_CLIENT_PRIVATE_SOAP_PAUSE_RECORDING = 65,
    NABRO_CLIENT_PRIVATE_SOAP_RESUME_RECORDING = 66,
    NABRO_CLIENT_PRIVATE_SOAP_STOP_RECORDING = 67,
    NABRO_CLIENT_PRIVATE_SOAP_GET_RECORDING_ID = 68,
    NABRO_CLIENT_PRIVATE_SOAP_GET_RECORDING_PROFILES = 69,
    NABRO_CLIENT_PRIVATE_SOAP_GET_PORTAL_PREFIX = 70,
    NABRO_CLIENT_PRIVATE_SOAP_LECTURE_CLEAR_RAISE_HAND = 71,
    NABRO_CLIENT_PRIVATE_SOAP_SET_ENDPOINT_DETAILS = 72,
    NABRO_CLIENT_PRIVATE_SOAP_LOGOUT_ALL_OTHER_SESSIONS = 73,
    NABRO_CLIENT_PRIVATE_SOAP_GET_PARTICIPANTS_EX = 74,
    NABRO_CLIENT_PRIVATE_SOAP_GET_CHANGE_PASSWORD_HTML_URL_WITH_TOKEN = 75,
    NABRO_CLIENT_PRIVATE_SOAP_DROP_ALL = 76,
    NABRO_CLIENT_PRIVATE_SOAP_CONTROL_AUDIO_SERVER_ALL = 77,
    NABRO_CLIENT_PRIVATE_SOAP_MUTE_AUDIO_CLIENT_ALL = 78,
    NABRO_CLIENT_PRIVATE_SOAP_CONTROL_PRIVACY_SERVER_ALL = 79,
    NABRO_CLIENT_PRIVATE_SOAP_PRIVACY_ON_CLIENT_ALL = 80,
    NABRO_CLIENT_PRIVATE_SOAP_GET_LOGIN_TYPE = 81,
};

// ---- Request copy ----
// Receives the reply of a request that names it; called on the worker's thread.
typedef void (*NabroClientSoapSender)(AppLogic* core, uint32_t event, const void* payload,
                                      size_t size);

struct NabroClientSoapRequestCopy
{
    uint32_t requestCode;
    char portalAddress[385];
    char userName[128];
    char password[257];
    AppLogic* core;
    RuxAllocator* allocator;  // the core's, which gave the copy and the record
    void* record;
    size_t recordSize;
    RuxThread thread;
    NabroClientSoapSender sender;  // null: the core's SendOutEvent answers
    // Set once the door is done with the thread object; until then the worker keeps the copy
    // from being reaped.
    bool started;
    // Set when the core stops while the request runs: its network exchange is ended early.
    bool cancelled;
};

// The worker's wait, before it asks for its reaping, until the door's thread start has returned
// (the start still touches the thread object inside the copy after the thread runs).
void NabroClientPrivateSoapWaitUntilStarted(NabroClientSoapRequestCopy* copy);

// ---- The door ----
// inEventSize bounds what is read from the in-event record. The texts may be null. A request that
// is refused or fails here gets no reply.
void NabroClientSoapInterfaceMakeSoapRequest(AppLogic* core, const void* inEvent,
                                             size_t inEventSize, const char* portalAddress,
                                             const char* userName, const char* password,
                                             NabroClientSoapSender sender);
// True (with a WARNING) for a request that may run only in a conference while the core is in none.
bool IsPortalInterfaceInvalidInCurrentState(AppLogic* core, uint32_t requestCode);
// Joins the finished worker and frees its record and copy; on the core's event thread. Null is
// ignored.
void NabroClientSoapInterfaceReapRequestThread(NabroClientSoapRequestCopy* copy);

// ---- A stopping core's requests ----
// Every started worker stays counted until it is reaped, so that a core that stops can wait for,
// cancel and join the ones still working on its record before that record is freed.
// Workers of the core not reaped yet.
size_t NabroClientSoapInterfaceLiveRequests(AppLogic* core);
// Refuses the core's further requests (each gets its refused reply) and cancels the running
// ones: their network exchange ends within about a second and they answer and end as usual.
// Answers how many were cancelled.
size_t NabroClientSoapInterfaceCancelRequests(AppLogic* core);
// Joins and frees the core's workers that nobody reaped (their end event was refused by the
// stopped queue). Only once nothing else reaps them: the core's event thread has ended.
size_t NabroClientSoapInterfaceJoinRequests(AppLogic* core);
// Takes the core's requests again (a start after a stop); also forgets a destroyed core.
void NabroClientSoapInterfaceOpenRequests(AppLogic* core);
// On a worker's thread: whether its request was cancelled (false on any other thread).
bool NabroClientSoapInterfaceCurrentRequestCancelled(void);
// The worker's own request, for the check above; null when it leaves.
void NabroClientPrivateSoapSetCurrentRequest(NabroClientSoapRequestCopy* copy);

// Answers a request that has a sender and is refused or fails before its worker answers, so that
// a requester waiting for each reply is never left waiting: the payload of its code (13's for
// 14; the bare head for a code without one) with pluginResult 2000, httpStatus 0 and result 1001.
// Without a sender nothing is sent.
void NabroClientPrivateSoapReplyRefused(AppLogic* core, uint32_t requestCode, uint32_t requestId,
                                        NabroClientSoapSender sender);
// The requester's requestId in a record the door built for that code.
uint32_t NabroClientPrivateSoapRecordRequestId(uint32_t requestCode, const void* record);

uint32_t NabroClientPrivateSoapMapClientType(uint32_t clientType);
uint32_t NabroClientPrivateSoapDefaultClientType(void);

// ---- Requests the core makes on its own ----
// startRequest may be null; otherwise its requestId and reference number are taken.
void NabroClientPrivateSoapStartMyConference(
    AppLogic* core, const NabroClientPrivateSoapInEventStartMyConference* startRequest,
    const char* portalAddress, const char* userName, const char* password,
    NabroClientSoapSender sender);
void NabroClientPrivateSoapMyAccount(AppLogic* core, const char* portalAddress,
                                     const char* userName, const char* password,
                                     NabroClientSoapSender sender);
// Code 53 with the value 0 and the core's signed-in user name.
void NabroClientPrivateSoapGenerateAuthToken(AppLogic* core, const char* portalAddress,
                                             const char* userName, const char* password,
                                             NabroClientSoapSender sender);
// Codes 10 and 72 with the core's endpoint identifier.
void NabroClientPrivateSoapLinkEndpoint(AppLogic* core, const char* portalAddress,
                                        const char* userName, const char* password,
                                        NabroClientSoapSender sender);
void NabroClientPrivateSoapSetEndpointDetails(AppLogic* core, const char* portalAddress,
                                              const char* userName, const char* password,
                                              NabroClientSoapSender sender);
void NabroClientPrivateSoapGetPortalPrefix(AppLogic* core, const char* portalAddress,
                                           const char* userName, const char* password,
                                           NabroClientSoapSender sender);
void NabroClientPrivateSoapGetPortalFeatures(AppLogic* core, const char* portalAddress,
                                             const char* userName, const char* password,
                                             NabroClientSoapSender sender);
void NabroClientPrivateSoapLockRoom(AppLogic* core, uint32_t requestId, const char* roomID,
                                    const char* PIN, const char* portalAddress,
                                    const char* userName, const char* password,
                                    NabroClientSoapSender sender);
void NabroClientPrivateSoapUnlockRoom(AppLogic* core, uint32_t requestId, const char* roomID,
                                      const char* PIN, const char* portalAddress,
                                      const char* userName, const char* password,
                                      NabroClientSoapSender sender);
void NabroClientPrivateSoapLockCurrentRoom(AppLogic* core, uint32_t requestId, const char* PIN,
                                           const char* portalAddress, const char* userName,
                                           const char* password, NabroClientSoapSender sender);
void NabroClientPrivateSoapUnlockCurrentRoom(AppLogic* core, uint32_t requestId, const char* PIN,
                                             const char* portalAddress, const char* userName,
                                             const char* password, NabroClientSoapSender sender);

// The sequence number the last numbered request took (0 before the first).
uint32_t NabroClientPrivateSoapLastSequenceNumber(void);
