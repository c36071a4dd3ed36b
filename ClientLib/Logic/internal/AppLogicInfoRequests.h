#pragma once
// The desktop program's small information and setting requests, answered on the requesting
// thread. Each handler checks its record's size first (2 on a mismatch, the record untouched),
// then reads or writes state that other work owns, and answers 0 done or 1 not available now.

#include <stddef.h>
#include <stdint.h>

#include "AppLogic.h"
#include "NabroClientRequestRecords.h"

uint32_t OnGuiGetPid(AppLogic* logic, void* record, size_t size);
uint32_t OnGuiGetConnectivityInfo(AppLogic* logic, void* record, size_t size);
uint32_t OnGuiSetLabel(AppLogic* logic, void* record, size_t size);
uint32_t OnGuiGetPreviewMode(AppLogic* logic, void* record, size_t size);
uint32_t OnGuiGetLanguage(AppLogic* logic, void* record, size_t size);
uint32_t OnGuiGetCurrentUser(AppLogic* logic, void* record, size_t size);
uint32_t OnGuiGetCurrentSessionDisplayInfo(AppLogic* logic, void* record, size_t size);
uint32_t OnGuiGetParticipantsLimit(AppLogic* logic, void* record, size_t size);
uint32_t OnGuiGetInvitingUser(AppLogic* logic, void* record, size_t size);
uint32_t OnGuiGetCurrentSessionNabroRouter(AppLogic* logic, void* record, size_t size);
uint32_t OnGuiGetCallState(AppLogic* logic, void* record, size_t size);
uint32_t OnGuiGetDockCounts(AppLogic* logic, void* record, size_t size);
uint32_t OnGuiSetRenderingMode(AppLogic* logic, void* record, size_t size);
// The user's send and receive limits in kbit/s (-1 automatic): 1 without the framework object.
uint32_t OnGuiGetSendMaxKbps(AppLogic* logic, void* record, size_t size);
uint32_t OnGuiSetSendMaxKbps(AppLogic* logic, void* record, size_t size);
uint32_t OnGuiGetRecvMaxKbps(AppLogic* logic, void* record, size_t size);
uint32_t OnGuiSetRecvMaxKbps(AppLogic* logic, void* record, size_t size);
// The conference's participants while joined (the statistics' reads of the call): GET_PARTICIPANTS
// (the count cleared and 1 outside a joined call, 8 when the list cannot be built), 101509 (the
// renderer's shown participants; the dispatcher refuses it outside a joined call), the count, one
// name, and a list of names.
uint32_t OnGuiGetParticipants(AppLogic* logic, void* record, size_t size);
uint32_t OnGuiGetVisibleParticipants(AppLogic* logic, void* record, size_t size);
uint32_t OnGuiGetNumParticipants(AppLogic* logic, void* record, size_t size);
uint32_t OnGuiGetParticipantNameAt(AppLogic* logic, void* record, size_t size);
uint32_t OnGuiGetParticipantNameList(AppLogic* logic, void* record, size_t size);
// GET_WINDOWS_AND_DESKTOPS: the desktop part after the caller's window part.
uint32_t OnGuiGetWindowsAndDesktops(AppLogic* logic, void* record, size_t size);

// Private setters (the private dispatcher answers 0 whatever they do).
void OnGuiSetPid(AppLogic* logic, void* record, uint64_t size);
void OnGuiSetCallWindowAutoClean(AppLogic* logic, void* record, uint64_t size);
void OnGuiSetLoginType(AppLogic* logic, void* record, uint64_t size);
void OnGuiSetAuthenticationCertificate(AppLogic* logic, void* record, uint64_t size);

// The record of GET_CONNECTIVITY_INFO.
struct AppConnectivityInfoRecord
{
    char managerAddress[192];
    char managerPort[8];
    uint8_t secured;
    char managerIdentity[64];
    char userId[190];
    char portalAddress[128];
    char portalVersion[256];
    char locationTag[40];
    char mediaProxyAddress[128];
    char mediaProxyPort[8];
    uint8_t guestSignIn;
    char externalAddress[48];
    uint32_t proxyKind;  // 0 none, 1 media proxy, 2 reverse proxy
    char reverseProxyAddress[128];
    char reverseProxyPort[8];
};
static_assert(sizeof(AppConnectivityInfoRecord) == 1204);

// The record of GET_CURRENT_USER.
struct AppCurrentUserRecord
{
    char userId[128];
    char displayName[128];
    char entityId[129];
    char extension[64];
    char emailAddress[128];
    char roomUrl[257];
    uint8_t hasPin;
    char roomPin[17];
    uint8_t hasModeratorPin;
    char moderatorPin[17];
};
static_assert(sizeof(AppCurrentUserRecord) == 870);

struct AppSessionDisplayInfoRecord
{
    uint32_t kind;  // 0 conference, 1 outgoing call, 2 incoming call, 3 nothing
    char name[382];
};
static_assert(sizeof(AppSessionDisplayInfoRecord) == 388);

struct AppParticipantLimitRecord
{
    uint32_t byBandwidth;
    uint32_t second;
    uint32_t viewCount;
};

// SET_LABEL's record is the interface's NabroClientRequestSetLabel.

// The record of GET_PARTICIPANTS and 101509.
#define APP_PARTICIPANT_LIST_COUNT 24
struct AppParticipantListRecord
{
    char names[APP_PARTICIPANT_LIST_COUNT][64];
    char uris[APP_PARTICIPANT_LIST_COUNT][257];
    uint32_t count;
    uint8_t dockedShare;    // the renderer holds a docked application share
    uint8_t floatingShare;  // a share floats in a window of its own
};
static_assert(sizeof(AppParticipantListRecord) == 7712, "the interface's record size");

struct AppParticipantNameAtRecord
{
    uint32_t index;
    uint32_t found;
    char name[128];
};
static_assert(sizeof(AppParticipantNameAtRecord) == 136, "the interface's record size");

#define APP_PARTICIPANT_NAME_LIST_COUNT 128
struct AppParticipantNameListRecord
{
    uint32_t start;
    uint32_t count;
    char names[APP_PARTICIPANT_NAME_LIST_COUNT][128];
};
static_assert(sizeof(AppParticipantNameListRecord) == 16392, "the interface's record size");

// The smallest size GET_DOCK_COUNTS takes; its fields are never filled.
constexpr size_t kAppDockCountsRecordSize = 16;
// GET_INVITING_USER takes a text of the caller's size, at least this.
constexpr size_t kAppInvitingUserMinSize = 64;
// GET_WINDOWS_AND_DESKTOPS: the whole record, and its window part (window count, 128 titles and
// 128 application names of 257 characters, 128 ids, 128 groups of four values) that the desktop
// program fills and the core leaves alone.
constexpr size_t kAppWindowsAndDesktopsRecordSize = 75223;
constexpr size_t kAppWindowsAndDesktopsWindowPart = 4 + 2 * 128 * 257 + 128 * 4 + 128 * 16;
