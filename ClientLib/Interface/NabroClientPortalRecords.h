#pragma once
// The records the portal client hands to the client core and to the application: the payloads of
// the NCSOAP private out-event (a 16-byte head and one layout per request code), the client's
// entity and participant records, the portal feature list, the signed-in record and the out-events
// of the sign-in roads. Every record is laid out with natural alignment; the receivers rely on the
// sizes and offsets, which the asserts below pin.

#include <stddef.h>
#include <stdint.h>

// Head of every NCSOAP payload.
struct NabroClientPrivateSoapOutEvent
{
    uint32_t requestCode;  // 6 and 19 arrive as 5 and 18; 55 for an anonymous features request
    uint32_t pluginResult;
    uint32_t httpStatus;
    uint32_t requestId;
};

// The client's entity record: a user, room or legacy device.
struct NabroClientPortalEntity
{
    char entityID[129];
    char participantID[129];
    uint32_t entityType;  // 1 member, 2 room, 3 legacy
    char ownerID[129];
    char displayName[128];
    char extension[64];
    char emailAddress[128];
    char tenant[128];
    char language[6];
    uint32_t memberStatus;  // 1 online ... 10 alert cancelled; anything else 2
    uint32_t memberMode;    // 1 available, 2 away, 3 do not disturb
    uint8_t canCallDirect;
    uint8_t canJoinMeeting;
    uint32_t roomStatus;  // 1 empty, 2 full, 3 occupied
    char roomURL[257];
    uint8_t isLocked;
    uint8_t hasPIN;
    char roomPIN[17];
    uint8_t hasModeratorPIN;
    char moderatorPIN[17];
    uint8_t canControl;
    uint8_t isInMyContacts;  // 0 from the portal; the portal data cache sets it
    uint8_t audio;
    uint8_t video;
    uint8_t appshare;
};

struct NabroClientPortalParticipant
{
    NabroClientPortalEntity entity;
    char reserved[257];  // left empty
    uint8_t isGuest;     // 1 when the extension contains "Guest"
};

struct NabroClientPortalFeature
{
    uint32_t feature;  // client feature code 1 to 16
    uint8_t enabled;
};

struct NabroClientPortalFeatureList
{
    uint32_t count;  // at most 16
    NabroClientPortalFeature features[16];
};

// ---- Payloads per request code ----

// Codes 1 and 60.
struct NabroClientPrivateSoapOutEventClientVersion
{
    NabroClientPrivateSoapOutEvent head;
    uint8_t flag;
    char currentTag[32];
    char installerUri[936];
};

// Code 2; the progress payloads of state 2 carry only the state and the percentage.
struct NabroClientPrivateSoapOutEventFileDownload
{
    NabroClientPrivateSoapOutEvent head;
    uint32_t downloadState;  // 2 progress, 3 completed, 4 cancelled, 5 failed
    double progressPercent;
    uint64_t fileHandle;
    uint8_t targetPath[512];  // wide characters, as the requester gave them
    uint8_t reserved[1536];
};

// Code 4.
struct NabroClientPrivateSoapOutEventBrowserAccessKey
{
    NabroClientPrivateSoapOutEvent head;
    char browserAccessKey[257];
};

// Codes 5 and 56.
struct NabroClientPrivateSoapOutEventJoin
{
    NabroClientPrivateSoapOutEvent head;
    uint32_t result;
    uint32_t faultType;
};

// Codes 7, 9, 11, 18, 21 to 23, 26 to 33, 35 to 38, 40 to 44, 46 to 49, 64 to 67, 72, 73, 76,
// 78 and 80.
struct NabroClientPrivateSoapOutEventResult
{
    NabroClientPrivateSoapOutEvent head;
    uint32_t result;
};

// Codes 10, 20, 25 and 59.
struct NabroClientPrivateSoapOutEventEntity
{
    NabroClientPrivateSoapOutEvent head;
    uint32_t result;
    NabroClientPortalEntity entity;
};

// Codes 12, 13, 15, 16 and 17.
struct NabroClientPrivateSoapOutEventSearch
{
    NabroClientPrivateSoapOutEvent head;
    uint32_t total;
    uint32_t start;
    uint32_t count;
    uint32_t result;
    NabroClientPortalEntity entities[10];
};

// Codes 24 and 74.
struct NabroClientPrivateSoapOutEventParticipants
{
    NabroClientPrivateSoapOutEvent head;
    uint32_t total;
    uint32_t start;
    uint32_t result;
    uint32_t count;
    NabroClientPortalParticipant participants[10];
};

// Code 45.
struct NabroClientPrivateSoapOutEventWebcastUrl
{
    NabroClientPrivateSoapOutEvent head;
    uint32_t result;
    char webcastURL[257];
    uint8_t hasWebcastPIN;
};

// Code 50.
struct NabroClientPrivateSoapOutEventScheduledRoom
{
    NabroClientPrivateSoapOutEvent head;
    uint32_t result;
    char extension[17];
    char PIN[5];
    char inviteContent[1500];
    char inviteSubject[1500];
    char roomURL[257];
};

// Code 51.
struct NabroClientPrivateSoapOutEventInviteContent
{
    NabroClientPrivateSoapOutEvent head;
    uint32_t result;
    char content[1500];
    char subject[1500];
};

// Code 52.
struct NabroClientPrivateSoapOutEventConferenceId
{
    NabroClientPrivateSoapOutEvent head;
    uint32_t result;
    char conferenceID[129];
};

// Code 53.
struct NabroClientPrivateSoapOutEventAuthToken
{
    NabroClientPrivateSoapOutEvent head;
    uint32_t result;
    char authToken[257];
};

// Codes 54 and 55.
struct NabroClientPrivateSoapOutEventGetPortalFeatures
{
    NabroClientPrivateSoapOutEvent head;
    uint32_t result;
    NabroClientPortalFeatureList featureList;
};
using NabroClientPrivateSoapOutEventGetPortalFeaturesAnonymous =
    NabroClientPrivateSoapOutEventGetPortalFeatures;

struct NabroClientPrivateLoginAttempt
{
    char result[64];
    char sourceIPAddress[64];
    char attemptTime[64];
};

// Code 61.
struct NabroClientPrivateSoapOutEventLoginWelcomeBanner
{
    NabroClientPrivateSoapOutEvent head;
    char loginBanner[2048];
    char welcomeBanner[2048];
    char passwordExpiryDate[64];
    uint32_t loginAttemptCount;
    uint32_t result;
    NabroClientPrivateLoginAttempt loginAttempts[5];
};

// Code 62.
struct NabroClientPrivateSoapOutEventModeratorUrl
{
    NabroClientPrivateSoapOutEvent head;
    uint32_t result;
    char moderatorURL[257];
    uint8_t hasModeratorPIN;
};

// Code 63.
struct NabroClientPrivateSoapOutEventRoomAccessOptions
{
    NabroClientPrivateSoapOutEvent head;
    uint32_t result;
    uint32_t reserved;  // left zero
    char roomURL[257];
    char extension[17];
    char PIN[5];
    char dialInNumber[15];
};

// Code 68.
struct NabroClientPrivateSoapOutEventRecorderId
{
    NabroClientPrivateSoapOutEvent head;
    uint32_t result;
    uint32_t recorderID;
    uint8_t reserved[132];
};

struct NabroClientPrivateRecordingProfile
{
    char recorderPrefix[64];
    char description[64];
};

// Code 69.
struct NabroClientPrivateSoapOutEventRecordingProfiles
{
    NabroClientPrivateSoapOutEvent head;
    uint32_t result;
    uint32_t profileCount;
    NabroClientPrivateRecordingProfile profiles[16];
};

// Code 70.
struct NabroClientPrivateSoapOutEventPortalPrefix
{
    NabroClientPrivateSoapOutEvent head;
    uint32_t result;
    char portalPrefix[17];
};

// Code 75.
struct NabroClientPrivateSoapOutEventChangePasswordUrl
{
    NabroClientPrivateSoapOutEvent head;
    uint32_t result;
    char changePasswordURL[257];
};

// Codes 77 and 79.
struct NabroClientPrivateSoapOutEventMute
{
    NabroClientPrivateSoapOutEvent head;
    uint8_t muteState;
    uint32_t result;
};

// Code 81.
struct NabroClientPrivateSoapOutEventGetLoginType
{
    NabroClientPrivateSoapOutEvent head;
    uint32_t result;
    char loginURL[257];
    uint32_t loginType;  // 1 portal, 2 FACEBOOK_OAUTH2_CLIENT, 3 SAML_BROWSER, 4 CAC
};

// ---- Out-events of the portal client ----

// NABRO_CLIENT_OUT_EVENT_CLIENT_VERSION_ON_SERVER (2306).
struct NabroClientOutEventClientVersionOnServer
{
    uint32_t value;  // plug-in result of the client-version request
    char currentTag[32];
    char installerUri[257];
};

// NABRO_CLIENT_OUT_EVENT_LOGIN (2300).
struct NabroClientOutEventLogIn
{
    uint32_t result;
    char portalAddress[257];  // or the web proxy's host
    char userName[128];
    uint8_t reserved[3];
};

// NABRO_CLIENT_OUT_EVENT_LINKED (2302).
struct NabroClientOutEventLinked
{
    uint32_t status;
};

// NABRO_CLIENT_OUT_EVENT_SIGNED_OUT (2304).
struct NabroClientOutEventSignedOut
{
    uint32_t cause;
    uint32_t status;
    uint32_t guest;
};

// NABRO_CLIENT_OUT_EVENT_ROOM_LINK (2305).
struct NabroClientOutEventRoomLink
{
    uint32_t result;
    uint32_t stage;  // 0 nothing yet ... 6 joined
    char text[257];
    uint8_t reserved[3];
};

// What a completed sign-in (or a web page's join request to the local helper endpoint) hands to
// the client core to connect to the conference manager. The sign-in puts its media or reverse
// proxy into the first entry of the lists, "proxy given" into proxyEntryCount and "secure" into
// tlsTransport; the rest stays zero for the core.
struct NabroClientSignedInRecord
{
    char nmHost[192];
    char nmPort[8];
    char userName[190];
    char pak[257];
    char portalAddress[128];
    char portalVersion[256];
    char nmIdentity[64];
    char locationTag[40];
    char clientIpAddress[48];
    uint8_t zero;
    uint32_t proxyKind;  // 0 none, 1 media proxy, 2 reverse proxy
    char proxyHosts[8][128];
    char proxyPorts[8][8];
    char reverseProxyHosts[8][128];
    char reverseProxyPorts[8][8];
    char passphrase[1024];
    char token[1024];
    uint32_t proxyEntryCount;
    uint32_t tlsTransport;
    uint8_t guestLogin;
    uint8_t showDialPad;
    uint8_t showStartMeeting;
    uint32_t guestID;
    uint8_t reserved[516];
};

static_assert(sizeof(NabroClientPrivateSoapOutEvent) == 16);
static_assert(sizeof(NabroClientPortalEntity) == 1164);
static_assert(sizeof(NabroClientPortalParticipant) == 1424);
static_assert(sizeof(NabroClientPortalFeatureList) == 132);
static_assert(sizeof(NabroClientPrivateSoapOutEventClientVersion) == 988);
static_assert(sizeof(NabroClientPrivateSoapOutEventFileDownload) == 2088);
static_assert(sizeof(NabroClientPrivateSoapOutEventBrowserAccessKey) == 276);
static_assert(sizeof(NabroClientPrivateSoapOutEventJoin) == 24);
static_assert(sizeof(NabroClientPrivateSoapOutEventResult) == 20);
static_assert(sizeof(NabroClientPrivateSoapOutEventEntity) == 1184);
static_assert(sizeof(NabroClientPrivateSoapOutEventSearch) == 11672);
static_assert(sizeof(NabroClientPrivateSoapOutEventParticipants) == 14272);
static_assert(sizeof(NabroClientPrivateSoapOutEventWebcastUrl) == 280);
static_assert(sizeof(NabroClientPrivateSoapOutEventScheduledRoom) == 3300);
static_assert(sizeof(NabroClientPrivateSoapOutEventInviteContent) == 3020);
static_assert(sizeof(NabroClientPrivateSoapOutEventConferenceId) == 152);
static_assert(sizeof(NabroClientPrivateSoapOutEventAuthToken) == 280);
static_assert(sizeof(NabroClientPrivateSoapOutEventGetPortalFeatures) == 152);
static_assert(sizeof(NabroClientPrivateSoapOutEventLoginWelcomeBanner) == 5144);
static_assert(sizeof(NabroClientPrivateSoapOutEventModeratorUrl) == 280);
static_assert(sizeof(NabroClientPrivateSoapOutEventRoomAccessOptions) == 320);
static_assert(sizeof(NabroClientPrivateSoapOutEventRecorderId) == 156);
static_assert(sizeof(NabroClientPrivateSoapOutEventRecordingProfiles) == 2072);
static_assert(sizeof(NabroClientPrivateSoapOutEventPortalPrefix) == 40);
static_assert(sizeof(NabroClientPrivateSoapOutEventChangePasswordUrl) == 280);
static_assert(sizeof(NabroClientPrivateSoapOutEventMute) == 24);
static_assert(sizeof(NabroClientPrivateSoapOutEventGetLoginType) == 284);
static_assert(sizeof(NabroClientOutEventClientVersionOnServer) == 296);
static_assert(sizeof(NabroClientOutEventLogIn) == 392);
static_assert(sizeof(NabroClientOutEventLinked) == 4);
static_assert(sizeof(NabroClientOutEventSignedOut) == 12);
static_assert(sizeof(NabroClientOutEventRoomLink) == 268);
static_assert(sizeof(NabroClientSignedInRecord) == 5944);
