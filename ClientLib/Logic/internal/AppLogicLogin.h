#pragma once
// The entry points that start an account session: the login the desktop program asks for, room
// links, the local helper endpoint's events, the start-up reports of whether an automatic login
// can run, and the re-link of the signed-in user after a guest session. On the event thread,
// except the credential report, which runs on a thread of its own.

#include <stddef.h>
#include <stdint.h>

struct AppLogic;
struct NabroClientSignedInRecord;

// The record of NABRO_CLIENT_IN_EVENT_LOGIN.
struct NabroClientInEventLogIn
{
    char portalAddress[257];
    char userName[128];
    char password[257];
    uint32_t clientType;
};

// The record of NABRO_CLIENT_IN_EVENT_ROOM_LINK_EX; ROOM_LINK's is the same without the last
// field.
struct NabroClientInEventRoomLink
{
    char portalUri[257];
    char roomKey[128];
    char displayName[128];
    char roomPin[17];
    uint32_t value;
    char reference[64];
    uint8_t privacy;
    uint8_t micMuted;
    uint8_t speakerMuted;
    char locationTag[40];
};
constexpr size_t kAppLogicRoomLinkShortSize = offsetof(NabroClientInEventRoomLink, locationTag);

// NABRO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED's record.
struct NabroClientPrivateOutEventLoginStarted
{
    uint32_t kind;  // AppLoginStartKind
    char portalAddress[257];
    char userName[128];
    uint8_t guest;
};

enum AppLoginStartKind : uint32_t
{
    APP_LOGIN_START_EXTERNAL = 0,
    APP_LOGIN_START_AUTOMATIC = 1,
};

// The local helper endpoint's events (source EVENT_SOURCE_HELPER).
enum AppHelperEvent : uint32_t
{
    APP_HELPEREVENT_SIGNIN = 0,
    APP_HELPEREVENT_CLIENT_LINK = 1,
    APP_HELPEREVENT_QUIT = 2,
    APP_HELPEREVENT_PING = 3,
    APP_HELPEREVENT_ECHO = 4,
};

void OnGuiLogIn(AppLogic* logic, const NabroClientInEventLogIn* record);
void OnGuiRoomLinkEx(AppLogic* logic, const NabroClientInEventRoomLink* record);
// A helper event with its queued record. A sign-in a web page sent is not applied here: it goes
// to the desktop program unchanged (private out-event 201700, told from a client link by its
// size), which asks the user and signs in with LOGIN or ROOM_LINK.
void OnHelperEvent(AppLogic* logic, uint32_t event, const void* record, size_t size);
// A browser sign-in the user confirmed: LogicSignIn kind 2 between SIGN_IN_STATE_BROWSER_SIGN_IN
// and IDLE; ignored while another login runs.
void LogicApplyBrowserSignIn(AppLogic* logic, const NabroClientSignedInRecord* record);
// Private in-event 200200 with its record (the start-my-conference request).
void OnGuiStartMyMeeting(AppLogic* logic, const void* record, size_t size);

void SendLoginStartEvent(AppLogic* logic, uint32_t kind, const char* portal, const char* user,
                         uint8_t guest);
// After the manager connection was started at start-up: LOGIN_STARTED {1, ...} when a stored
// account can sign in automatically.
void ReportAutomaticLogin(AppLogic* logic);
// Private out-event 202002 with the cause while the library is started; otherwise the stored
// password is dropped.
void SendNoLoginCredentialEvent(AppLogic* logic, uint32_t cause);
// The start's own report that there is nothing to sign in with (cause 0 nobody stored, 2
// automatic sign-in switched off): sent at once, and the user-credential report then sends none.
void ReportNoLoginCredentialAtStart(AppLogic* logic, uint32_t cause);
// A stored portal address and user: someone the start can sign in as, by itself or at the
// manager.
bool HasAccountToSignIn(AppLogic* logic);
// Internal event 21: joins and frees the report thread of the record.
void LogicUserCredentialReportThreadEnd(AppLogic* logic, const void* record, size_t size);
// At stop, after the event thread ended: joins the report threads whose end it never took.
size_t LoginJoinCredentialReports(AppLogic* logic);
