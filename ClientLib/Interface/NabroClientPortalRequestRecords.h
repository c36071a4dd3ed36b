#pragma once
// The records of the private in-event NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP (201000) and of the
// portal service in-event (4000): one record per portal request code, as the portal library reads
// them. The application writes these same structures, so the two sides cannot drift apart. A
// record shorter than its layout reads as zero-filled; texts are NUL-terminated within their
// widths.

#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

// The user's choices for a join or call that the desktop program puts at the end of its record
// (codes 5, 6, 7, 18, 19, 56, 57 and 58); each is on when 1. The portal client does not read them;
// the client core applies them to its own mute and privacy flags.
struct NabroClientPrivateSoapConferenceOptions
{
    uint8_t privacy;
    uint8_t micMuted;
    uint8_t speakerMuted;
};

// Every in-event record begins with this head; the parameters of its code follow. Texts are
// NUL-terminated within their widths; a record shorter than its layout reads as zero-filled.
struct NabroClientPrivateSoapInEvent
{
    uint32_t requestCode;
    uint32_t requestId;
};

// Codes 12, 16 and 17.
struct NabroClientPrivateSoapInEventSearch
{
    NabroClientPrivateSoapInEvent head;
    int32_t start;
    int32_t limit;
    uint8_t sortByExtension;
    uint8_t descending;
    char query[512];
};

// Codes 13 and 14 (14 carries no entity ID: the user's own is taken).
struct NabroClientPrivateSoapInEventEntitySearch
{
    NabroClientPrivateSoapInEvent head;
    char entityID[256];
    uint8_t filter;  // 1: start, limit, sort, direction and query are given
    int32_t start;
    int32_t limit;
    uint8_t sortByExtension;
    uint8_t descending;
    char query[512];
};

// Codes 15, 21, 22, 26, 28: one entity or room ID.
struct NabroClientPrivateSoapInEventEntityId
{
    NabroClientPrivateSoapInEvent head;
    char entityID[256];
};

// Code 7.
struct NabroClientPrivateSoapInEventStartMyConference
{
    NabroClientPrivateSoapInEvent head;
    char referenceNumber[128];
    NabroClientPrivateSoapConferenceOptions options;
};

// Codes 27 and 29 to 32 (29 and 31 carry no room ID).
struct NabroClientPrivateSoapInEventRoomPin
{
    NabroClientPrivateSoapInEvent head;
    char roomID[256];
    char PIN[64];
};

// Codes 8 (sign-in).
struct NabroClientPrivateSoapInEventLogIn
{
    NabroClientPrivateSoapInEvent head;
    char portal[512];
    char userName[256];
    char password[512];
    uint32_t clientType;
};

// Codes 1 and 60.
struct NabroClientPrivateSoapInEventClientVersion
{
    NabroClientPrivateSoapInEvent head;
    uint8_t echoFlag;
    uint32_t clientType;
    char portal[512];  // code 60: the guest's portal, else the request's
};

// Code 2. action: 1 download into the given file, 6 into the target path, 4 cancel.
struct NabroClientPrivateSoapInEventFileDownload
{
    NabroClientPrivateSoapInEvent head;
    uint32_t action;
    char url[1024];
    FILE* file;
    wchar_t targetPath[512 / sizeof(wchar_t)];
};

// Codes 5 and 6 (6 names the conference by its display name).
struct NabroClientPrivateSoapInEventJoin
{
    NabroClientPrivateSoapInEvent head;
    char conferenceID[256];
    char extension[128];
    char displayName[256];
    char PIN[64];
    char referenceNumber[128];
    NabroClientPrivateSoapConferenceOptions options;
};

// Code 56.
struct NabroClientPrivateSoapInEventJoinIpc
{
    NabroClientPrivateSoapInEvent head;
    char localPart[512];
    char domain[512];
    char PIN[64];
    char referenceNumber[128];
    NabroClientPrivateSoapConferenceOptions options;
};

// Code 10.
struct NabroClientPrivateSoapInEventLinkEndpoint
{
    NabroClientPrivateSoapInEvent head;
    char EID[512];
};

// Code 11.
struct NabroClientPrivateSoapInEventBrowserLink
{
    NabroClientPrivateSoapInEvent head;
    char EID[512];
    char portal[512];
    char cookie[1024];
};

// Code 72: its requestId is the third word.
struct NabroClientPrivateSoapInEventEndpointDetails
{
    uint32_t requestCode;
    uint32_t reserved;
    uint32_t requestId;
    char EID[512];
};

// Codes 18 and 19 (kind 1: the entity, 3: the entity or else the address, other: neither).
struct NabroClientPrivateSoapInEventDirectCall
{
    NabroClientPrivateSoapInEvent head;
    uint32_t kind;
    char entityID[256];
    char invite[256];
    char displayName[256];
    NabroClientPrivateSoapConferenceOptions options;
};

// Code 23.
struct NabroClientPrivateSoapInEventInvite
{
    NabroClientPrivateSoapInEvent head;
    char conferenceID[256];
    uint32_t kind;
    char entityID[256];
    char invite[256];
};

// Codes 24, 68 and 74.
struct NabroClientPrivateSoapInEventParticipants
{
    NabroClientPrivateSoapInEvent head;
    char conferenceID[256];
    int32_t start;
    int32_t limit;
    uint8_t sortByExtension;
    uint8_t descending;
    char query[512];
};

// Code 25.
struct NabroClientPrivateSoapInEventCreateRoom
{
    NabroClientPrivateSoapInEvent head;
    char name[256];
    char extension[128];
};

// Codes 33 and 35 to 38.
struct NabroClientPrivateSoapInEventParticipant
{
    NabroClientPrivateSoapInEvent head;
    char conferenceID[256];
    char participantID[256];
};

// Code 42.
struct NabroClientPrivateSoapInEventPassword
{
    NabroClientPrivateSoapInEvent head;
    char newPassword[512];
};

// Code 50, 71, 77 and 79: one flag byte (set PIN, raise, state); 77 and 79 also PIN and
// conference, as 76, 78 and 80 without the flag.
struct NabroClientPrivateSoapInEventConferenceControl
{
    NabroClientPrivateSoapInEvent head;
    uint8_t flag;
    char moderatorPIN[64];
    char conferenceID[256];
};

// Code 53.
struct NabroClientPrivateSoapInEventAuthToken
{
    NabroClientPrivateSoapInEvent head;
    int32_t value;
    char userName[256];
};

// Codes 57, 58 and 59 (59 takes only the room key).
struct NabroClientPrivateSoapInEventRoomKey
{
    NabroClientPrivateSoapInEvent head;
    char portal[512];
    char roomKey[256];
    char guestName[256];
    char PIN[64];
    char referenceNumber[128];
    char requestLocationTag[64];
    uint32_t clientType;
    NabroClientPrivateSoapConferenceOptions options;
};

// Codes 64 to 67.
struct NabroClientPrivateSoapInEventRecording
{
    NabroClientPrivateSoapInEvent head;
    char conferenceID[256];
    char recorderPrefix[128];
    uint8_t webcast;
    int32_t recorderID;
    char moderatorPIN[64];
};

// Code 81.
struct NabroClientPrivateSoapInEventLoginType
{
    NabroClientPrivateSoapInEvent head;
    char portal[512];
};
