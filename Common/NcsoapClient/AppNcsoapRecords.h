#pragma once
// Request records of the portal operations. The dispatcher creates one record per request, cleared
// apart from its inputs; the operation fills the outputs and the worker turns the record into the
// answer for the client core. Text fields are NUL-terminated arrays whose size includes the NUL: a
// longer text is cut there.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "RuxString.h"

// Values of a record's result fields.
enum AppNcsoapResult : uint32_t
{
    APP_NCSOAP_RESULT_OK = 0,
    APP_NCSOAP_RESULT_READ = 1000,           // resultCode: the operation's answer was read
    APP_NCSOAP_RESULT_FAILED = 1001,         // resultCode: the operation failed (initial value)
    APP_NCSOAP_RESULT_LOCAL_FAILURE = 2000,  // nothing went out: a text or object could not be made
    APP_NCSOAP_RESULT_UNREADABLE = 2001,     // a status 200 answer could not be read
    APP_NCSOAP_RESULT_HTTP_NOT_OK = 65535,   // pluginResult: the status was not 200
};

// The head every request record begins with.
struct AppNcsoapRequestHead
{
    uint32_t requestCode;
    uint32_t sequenceNumber;
    uint32_t pluginResult;  // 0 at creation
    uint32_t httpStatus;    // 200 at creation
    uint32_t requestId;
};

// One person, room or legacy device as the portal describes it.
struct AppNcsoapEntityRecord
{
    char entityID[129];
    char participantID[129];
    int32_t entityType;  // 1 member, 2 room, 3 legacy
    char ownerID[129];
    char displayName[128];
    char extension[64];
    char emailAddress[128];
    char tenant[128];
    char language[6];
    int32_t memberStatus;
    int32_t memberMode;
    uint8_t canCallDirect;
    uint8_t canJoinMeeting;
    int32_t roomStatus;
    char roomURL[257];
    uint8_t isLocked;
    uint8_t hasPin;
    char roomPIN[17];
    uint8_t hasModeratorPIN;
    char moderatorPIN[17];
    uint8_t canControl;
    uint8_t isInMyContacts;
    uint8_t audio;
    uint8_t video;
    uint8_t appshare;
};

// Request codes 5 (join) and 6 (join by display name).
struct AppNcsoapJoinConferenceRecord
{
    AppNcsoapRequestHead head;
    char conferenceID[129];
    char extension[64];
    char PIN[17];
    char displayName[128];  // read by the worker's join by name, not by the operation
    char referenceNumber[64];
    int32_t resultCode;
    int32_t faultType;
};

// Request code 56.
struct AppNcsoapJoinIpcConferenceRecord
{
    AppNcsoapRequestHead head;
    char localPart[260];
    char domain[260];
    char PIN[17];
    char referenceNumber[64];
    int32_t resultCode;
    int32_t faultType;
};

// Request code 7.
struct AppNcsoapStartMyConferenceRecord
{
    AppNcsoapRequestHead head;
    char referenceNumber[64];
    int32_t resultCode;
    char status[9];
};

// Request codes 58 (join with a room key) and 59 (get entity by room key). The operation reads
// only roomKey; the other inputs serve the worker's join with a room key.
struct AppNcsoapRoomKeyRecord
{
    AppNcsoapRequestHead head;
    char portalAddress[257];
    char roomKey[128];
    char PIN[17];
    char referenceNumber[64];
    int32_t clientType;
    AppNcsoapEntityRecord entity;
    int32_t resultCode;
    int32_t faultType;
};

// Request codes 37 (start video) and 38 (stop video). Unlike every other record, the request id
// comes before the two result fields.
struct AppNcsoapVideoRecord
{
    uint32_t requestCode;
    uint32_t sequenceNumber;
    uint32_t requestId;
    uint32_t pluginResult;  // 0 at creation
    uint32_t httpStatus;    // 200 at creation
    char conferenceID[129];
    char participantID[129];
    int32_t resultCode;
};

// Request codes 43 (create webcast URL), 44 (remove webcast URL), 47 (remove webcast PIN), 49
// (remove moderator PIN), 40 (create room URL) and 41 (remove room URL).
struct AppNcsoapRoomRecord
{
    AppNcsoapRequestHead head;
    char roomID[129];
    int32_t resultCode;
};

// Request codes 27 (create room PIN: the room PIN), 29 to 32 (lock and unlock: the moderator PIN),
// 46 (create webcast PIN) and 48 (create moderator PIN). Every PIN is a secret.
struct AppNcsoapRoomPinRecord
{
    AppNcsoapRequestHead head;
    char roomID[129];
    char PIN[17];
    int32_t resultCode;
};

// Request code 45. webcastURL is constructed by the operation, with the context's allocator, only
// when the answer was read (resultCode 1000); AppNcsoapWebcastUrlRecordRelease frees it.
struct AppNcsoapWebcastUrlRecord
{
    AppNcsoapRequestHead head;
    char roomID[129];
    int32_t resultCode;
    RuxString webcastURL;  // all zero until constructed
    uint8_t hasWebcastPIN;
};

// ---- Scheduled room, invitation, conference id and moderator URL ----
// Request code 50. setPIN 1 asks the portal to give the room a PIN; the answer's PIN and room URL
// are secrets.
struct AppNcsoapScheduledRoomRecord
{
    AppNcsoapRequestHead head;
    uint8_t setPIN;
    int32_t resultCode;
    char extension[17];
    char PIN[5];
    char inviteContent[1500];
    char inviteSubject[1500];
    char roomURL[257];
};

// Request code 51. An empty roomID asks for the user's own room.
struct AppNcsoapInviteContentRecord
{
    AppNcsoapRequestHead head;
    char roomID[129];
    int32_t resultCode;
    char content[1500];
    char subject[1500];
};

// Request code 52.
struct AppNcsoapConferenceIdRecord
{
    AppNcsoapRequestHead head;
    int32_t resultCode;
    char conferenceID[129];
};

// Request code 62; created all zero. The URL carries an access token.
struct AppNcsoapModeratorUrlRecord
{
    AppNcsoapRequestHead head;
    char roomID[129];
    int32_t resultCode;
    char moderatorURL[257];
    uint8_t hasModeratorPIN;
};

// ---- Authentication token, portal features and banners ----
// Request code 53. clientLoginType 4 is the smart-card sign-in; faultType is the fault detail's
// kind of a failed request.
struct AppNcsoapAuthTokenRecord
{
    AppNcsoapRequestHead head;
    int32_t clientLoginType;
    int32_t validityTime;
    char endpointID[129];
    int32_t resultCode;
    int32_t faultType;
    char authToken[257];
};

// One portal feature in the client's numbering (1 to 16, see AppNcsoapClientFeatureNumber).
struct AppNcsoapPortalFeatureEntry
{
    int32_t feature;
    uint8_t enabled;
};

// Request codes 54 (user) and 55 (anonymous guest); guest is read by the dispatcher only.
struct AppNcsoapPortalFeaturesRecord
{
    AppNcsoapRequestHead head;
    int32_t guest;
    int32_t resultCode;
    int32_t featureCount;
    AppNcsoapPortalFeatureEntry features[16];
};

struct AppNcsoapLoginAttemptEntry
{
    char result[64];
    char sourceIPAddress[64];
    char attemptTime[64];
};

// Request code 61; created all zero.
struct AppNcsoapBannerRecord
{
    AppNcsoapRequestHead head;
    int32_t resultCode;
    char loginBanner[2048];
    char welcomeBanner[2048];
    char passwordExpiryDate[64];
    int32_t loginAttemptCount;
    AppNcsoapLoginAttemptEntry loginAttempts[5];
};

// ---- Account and login ----
// Request code 42. The new password is a secret.
struct AppNcsoapPasswordRecord
{
    AppNcsoapRequestHead head;
    char newPassword[257];
    int32_t resultCode;
};

// Request code 39; loginType in the client's numbering (AppNcsoapClientLoginType).
struct AppNcsoapUserNameRecord
{
    AppNcsoapRequestHead head;
    int32_t loginType;
    int32_t resultCode;
    char realUserName[128];
};

// Request code 73 (log out all other sessions).
struct AppNcsoapResultOnlyRecord
{
    AppNcsoapRequestHead head;
    int32_t resultCode;
};

// Request code 75. changePasswordUrl is constructed by the operation, with the context's
// allocator, when the answer carries it; AppNcsoapChangePasswordRecordRelease frees it. It holds
// a one-time token.
struct AppNcsoapChangePasswordRecord
{
    AppNcsoapRequestHead head;
    int32_t resultCode;
    RuxString changePasswordUrl;  // all zero until constructed
};

// Request code 70; faultType is the fault detail's kind of a failed request.
struct AppNcsoapPortalPrefixRecord
{
    AppNcsoapRequestHead head;
    int32_t resultCode;
    int32_t faultType;
    char portalPrefix[17];
};

// Request code 81. portalAddress is read by the dispatcher only; redirectUrl is written on a 302.
struct AppNcsoapLoginTypeRecord
{
    AppNcsoapRequestHead head;
    char portalAddress[257];
    char redirectUrl[257];
    int32_t resultCode;
    char loginUrl[257];
    int32_t loginType;  // the client's numbering; 1 before each call
};

// Request codes 12 (search), 16 and 17 (search my contacts). count is at most 10; total is the
// portal's figure.
struct AppNcsoapSearchRecord
{
    AppNcsoapRequestHead head;
    int32_t start;
    int32_t limit;            // 0 to 10
    int32_t sortByExtension;  // non-zero: by extension, 0: by name
    int32_t descending;
    char query[128];
    int32_t resultCode;
    int32_t total;
    int32_t count;
    AppNcsoapEntityRecord entities[10];
};

// Request codes 18 (by entity ID or address) and 19 (by display name).
struct AppNcsoapDirectCallRecord
{
    AppNcsoapRequestHead head;
    int32_t inviteType;  // 3 with an empty entityID: invite the address
    char entityID[129];
    char displayName[128];  // read by the worker's call by name, not by the operation
    char invite[129];
    int32_t resultCode;
};

// Request code 20.
struct AppNcsoapMyAccountRecord
{
    AppNcsoapRequestHead head;
    int32_t resultCode;
    AppNcsoapEntityRecord entity;
};

// Request codes 21, 22 (add to and remove from my contacts), 26 (delete room) and 28 (remove room
// PIN).
struct AppNcsoapEntityIdRecord
{
    AppNcsoapRequestHead head;
    char entityID[129];
    int32_t resultCode;
};

// Request code 13.
struct AppNcsoapEntitySearchRecord
{
    AppNcsoapRequestHead head;
    char entityID[129];
    uint8_t filterPresent;  // 1: sort, direction and query go out too
    int32_t start;
    int32_t limit;  // 0 to 10
    int32_t sortByExtension;
    int32_t descending;
    char query[128];
    int32_t resultCode;
    int32_t total;
    int32_t count;
    AppNcsoapEntityRecord entities[10];
};

// Request code 15.
struct AppNcsoapGetEntityRecord
{
    AppNcsoapRequestHead head;
    char entityID[129];
    int32_t resultCode;
    int32_t total;
    int32_t count;
    AppNcsoapEntityRecord entities[10];
};

// Request code 25.
struct AppNcsoapCreateRoomRecord
{
    AppNcsoapRequestHead head;
    char name[128];
    char extension[64];
    int32_t resultCode;
    AppNcsoapEntityRecord entity;
};

// Request code 9. The template reads neither text.
struct AppNcsoapLogOutRecord
{
    AppNcsoapRequestHead head;
    char authToken[257];  // the stored authentication token
    char userName[128];
    int32_t resultCode;
};

// Record code 34; its callers make it, not the dispatcher.
struct AppNcsoapPortalVersionRecord
{
    AppNcsoapRequestHead head;
    int32_t resultCode;
    char redirectUrl[257];
    char portalVersion[256];
};

// Request code 8. The operation reads clientType and loginType and writes redirectUrl and the
// fields from pak on; there is no resultCode.
struct AppNcsoapLogInRecord
{
    AppNcsoapRequestHead head;
    char portalAddress[257];
    char userName[128];
    char password[257];
    int32_t clientType;  // 0 to 10
    int32_t loginType;   // 4: the CAC sign-in, 1 otherwise
    char redirectUrl[257];
    char pak[257];
    char nmAddress[257];
    char proxyAddress[257];
    char locationTag[40];
    int32_t proxyKind;  // 0 none, 1 media proxy, 2 reverse proxy
    char reverseProxyAddress[257];
    char clientIpAddress[48];
    char pak2[257];
};

// Request code 10.
struct AppNcsoapLinkEndpointRecord
{
    AppNcsoapRequestHead head;
    int32_t clientType;
    char EID[256];
    char applicationName[24];
    char applicationVersion[32];
    char applicationOs[24];
    char deviceModel[24];
    uint8_t pak2Used;
    int32_t loginType;
    int32_t resultCode;
    AppNcsoapEntityRecord entity;
};

// Request code 11. The operation only reads it; the cookie is a secret.
struct AppNcsoapBrowserLinkRecord
{
    AppNcsoapRequestHead head;
    int32_t clientType;
    char EID[256];
    char applicationVersion[32];
    char portalAddress[257];
    char cookie[512];
    int32_t resultCode;
    AppNcsoapEntityRecord entity;
};

// ---- Conference control, guest sign-in and the client-version family ----

// Request code 23. inviteType 1: entityID names a portal entity; 3: invite holds an address; 2:
// neither.
struct AppNcsoapInviteRecord
{
    AppNcsoapRequestHead head;
    int32_t inviteType;
    char conferenceID[129];
    char entityID[129];
    char invite[129];
    int32_t resultCode;
};

// Request code 33 (drop a participant).
struct AppNcsoapParticipantRecord
{
    AppNcsoapRequestHead head;
    char conferenceID[129];
    char participantID[129];
    int32_t resultCode;
};

// Request codes 24, 74 and the recording requests 65 to 68. limit 0 reads only total and
// recorderID; count is at most 10. sortByExtension and query are not sent.
struct AppNcsoapParticipantsRecord
{
    AppNcsoapRequestHead head;
    char conferenceID[129];
    int32_t start;
    int32_t limit;  // 0 to 10
    uint8_t sortByExtension;
    uint8_t descending;
    char query[128];
    int32_t resultCode;
    int32_t total;
    int32_t count;
    int32_t recorderID;  // 0 when the portal names none
    AppNcsoapEntityRecord entities[10];
};

// Request codes 35 (mute audio) and 36 (unmute audio): the record of start and stop video, whose
// request id comes before the two result fields.
using AppNcsoapMediaControlRecord = AppNcsoapVideoRecord;
static_assert(offsetof(AppNcsoapMediaControlRecord, requestId) == 8);
static_assert(offsetof(AppNcsoapMediaControlRecord, pluginResult) == 12);
static_assert(offsetof(AppNcsoapMediaControlRecord, httpStatus) == 16);

// Request code 57: the guest's sign-in to a room of a room link. The fields from guestID on,
// but requestLocationTag, are the answer's.
struct AppNcsoapGuestLogInRecord
{
    AppNcsoapRequestHead head;
    char portalAddress[257];
    char roomKey[128];
    char guestName[128];
    char PIN[17];
    int32_t clientType;
    char referenceNumber[64];
    uint32_t guestID;
    uint8_t isLocked;
    uint8_t hasPin;
    char nmAddress[259];
    char proxyAddress[257];
    char locationTag[40];
    char guestUserName[40];
    char pak[257];
    int32_t proxyKind;  // 0 none, 1 media proxy, 2 reverse proxy
    char reverseProxyAddress[257];
    char clientIpAddress[48];
    char pak2[257];
    char requestLocationTag[40];
    int32_t resultCode;
    int32_t faultType;
};

// The guest link of the sign-in road (its head is the sign-in's).
struct AppNcsoapGuestLinkRecord
{
    AppNcsoapRequestHead head;
    uint32_t guestID;
    int32_t clientType;
    char EID[129];
    char vrIP[260];
    char applicationName[24];
    char applicationVersion[32];
    char applicationOs[24];
    char deviceModel[24];
    uint8_t pak2Used;
    uint8_t linked;  // 1: the answer said "OK"
    int32_t resultCode;
    int32_t faultType;
};

// The guest join of the sign-in road; its head carries only the sign-in's request id.
struct AppNcsoapGuestJoinRecord
{
    AppNcsoapRequestHead head;
    uint32_t guestID;
    char PIN[17];
    char referenceNumber[64];
    uint8_t joined;  // 1: the answer said "OK"
    int32_t resultCode;
    int32_t faultType;
};

// Request codes 1 (user) and 60 (guest). currentTag and installerUri are the answer's.
struct AppNcsoapClientVersionRecord
{
    AppNcsoapRequestHead head;
    int32_t clientType;  // 0 to 10
    uint8_t echoFlag;    // handed back unchanged
    char portalAddress[257];
    char currentTag[257];
    char installerUri[936];
};

// Request code 4.
struct AppNcsoapBrowserAccessKeyRecord
{
    AppNcsoapRequestHead head;
    char browserAccessKey[257];
};

// Request code 2. The callback has the shape of HttpProgressCallback: non-zero stops the transfer.
struct AppNcsoapFileDownloadRecord
{
    AppNcsoapRequestHead head;
    uint8_t ownsFile;  // 1: the dispatcher opened file and its response closes it
    char url[936];
    int32_t downloadState;  // 1 requested, 2 in progress, 3 done, 4 cancelled, 5 failed
    double progressPercent;
    FILE* file;
    wchar_t targetPath[512 / sizeof(wchar_t)];
    int (*progressCallback)(void* data, double downloadTotal, double downloadNow,
                            double uploadTotal, double uploadNow);
    void* progressData;
};

// ---- Recording, room access, lecture mode and conference-wide moderation ----
// Request code 64. moderatorPIN is a secret, sent only when not empty.
struct AppNcsoapStartRecordingRecord
{
    AppNcsoapRequestHead head;
    char conferenceID[129];
    char recorderPrefix[64];
    uint8_t webcast;  // 1: also webcast
    char moderatorPIN[17];
    int32_t resultCode;
};

// Request codes 65 (pause), 66 (resume) and 67 (stop).
struct AppNcsoapRecordingControlRecord
{
    AppNcsoapRequestHead head;
    char conferenceID[129];
    int32_t recorderID;
    char moderatorPIN[17];  // sent only when not empty
    int32_t resultCode;
};

struct AppNcsoapRecordingProfile
{
    char recorderPrefix[64];
    char description[64];
};

// Request code 69.
struct AppNcsoapRecordingProfilesRecord
{
    AppNcsoapRequestHead head;
    int32_t resultCode;
    uint32_t profileCount;  // 0 to 16
    AppNcsoapRecordingProfile profiles[16];
};

// Option kinds of the access-options table (the client's numbering, not the portal's).
enum AppNcsoapRoomAccessKind : int32_t
{
    APP_NCSOAP_ACCESS_ROOM_URL = 1,
    APP_NCSOAP_ACCESS_EXTENSION = 2,
    APP_NCSOAP_ACCESS_PIN = 3,
    APP_NCSOAP_ACCESS_DIAL_IN_NUMBER = 4,
    APP_NCSOAP_ACCESS_OTHER = 5,
};

struct AppNcsoapRoomAccessOption
{
    int32_t kind;  // AppNcsoapRoomAccessKind
    char value[128];
};

// Request code 63. The PIN option's value is a secret.
struct AppNcsoapRoomAccessOptionsRecord
{
    AppNcsoapRequestHead head;
    char roomID[129];  // may be empty
    int32_t resultCode;
    int32_t optionCount;  // 0 to 4
    AppNcsoapRoomAccessOption options[4];
};

// Request code 71, raise and lower alike.
struct AppNcsoapHandRecord
{
    AppNcsoapRequestHead head;
    uint8_t raise;    // 1: raise, any other value: lower
    int32_t guestID;  // the guest text only
    char userName[128];
    int32_t resultCode;
};

// Request code 72, filled by the request thread.
struct AppNcsoapEndpointDetailsRecord
{
    AppNcsoapRequestHead head;
    char EID[256];
    char applicationName[24];
    char applicationVersion[32];
    char applicationOs[24];
    char deviceModel[24];
    int32_t guestID;  // the guest text only
    int32_t resultCode;
    int32_t faultType;  // written from a fault's detail; 0 at creation
};

// Request codes 76 (disconnect all) and 78 (ask every client to mute its microphone).
struct AppNcsoapConferenceControlRecord
{
    AppNcsoapRequestHead head;
    char conferenceID[129];
    char moderatorPIN[17];  // sent only when not empty
    int32_t resultCode;
};

// Request codes 77 (audio at the server), 79 (video at the server) and 80 (every client's video
// privacy, which sends no mute state).
struct AppNcsoapConferenceMuteRecord
{
    AppNcsoapRequestHead head;
    uint8_t muteState;  // 1: mute, any other value: unmute
    char conferenceID[129];
    char moderatorPIN[17];  // sent only when not empty
    int32_t resultCode;
};
