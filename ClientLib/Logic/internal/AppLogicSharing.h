#pragma once
// Screen and window sharing of the client core: the local share (a screen or a window, one at a
// time), the choice of the remote window share shown, the sharable-window allow list and the
// user's maximum send and receive bandwidth.
//
// Threads: the in-events run on the event thread; the requests on the caller's thread. The current
// limits live in the framework object as atomics.

#include <stddef.h>
#include <stdint.h>

#include "AppLogic.h"

struct AppLogic;

#define APP_LOGIC_WINDOW_SHARE_COUNT 40  // entry 0 unused, shares 1..39
#define APP_LOGIC_WINDOW_SHARE_MAX 39
#define APP_LOGIC_WHITE_LIST_COUNT 64

// Requests SET_WINDOW_SHARES (100501) and GET_WINDOW_SHARES (100500).
struct AppWindowSharesRecord
{
    uint32_t requestType;
    char uris[APP_LOGIC_WINDOW_SHARE_COUNT][257];
    char names[APP_LOGIC_WINDOW_SHARE_COUNT][257];
    uint32_t numShares;
    uint32_t currentShare;
    char eventUri[257];
    uint32_t newShare;
};
static_assert(sizeof(AppWindowSharesRecord) == 20836, "the interface's record size");

// Private request GET_OR_SET_WINDOW_SHARES (300900): the request type comes with the request.
struct AppPrivateWindowSharesRecord
{
    char uris[APP_LOGIC_WINDOW_SHARE_COUNT][257];
    char names[APP_LOGIC_WINDOW_SHARE_COUNT][257];
    char untouched[160][257];
    uint32_t numShares;
    uint32_t currentShare;
    char eventUri[257];
    uint32_t newShare;
};

// Requests GET_SHARABLE_WINDOW_WHITE_LIST (102210) and SET_SHARABLE_WINDOW_WHITE_LIST (102211).
struct AppSharableWindowWhiteListRecord
{
    uint32_t count;
    char names[APP_LOGIC_WHITE_LIST_COUNT][257];
};
static_assert(sizeof(AppSharableWindowWhiteListRecord) == 16452, "the interface's record size");

// The desktop part of GET_WINDOWS_AND_DESKTOPS' record, which follows its window part.
struct AppLogicDesktopRect
{
    int32_t x, y, width, height;
};
struct AppLogicDesktopDpi
{
    int32_t horizontal, vertical;
    uint8_t primary;
};
struct AppWindowsAndDesktopsDesktops
{
    uint32_t count;
    char names[APP_LOGIC_LOCAL_SCREEN_COUNT][257];
    char ids[APP_LOGIC_LOCAL_SCREEN_COUNT][128];
    AppLogicDesktopRect rects[APP_LOGIC_LOCAL_SCREEN_COUNT];
    AppLogicDesktopRect workAreas[APP_LOGIC_LOCAL_SCREEN_COUNT];
    AppLogicDesktopDpi dpi[APP_LOGIC_LOCAL_SCREEN_COUNT];
};

// ---- Local screens ----
// The screen manager's callbacks (its change-detector thread): each queues internal event 33, 34
// or 35 while the library runs and the list is active; a removed screen that is being shared
// also ends the share.
struct RuxScreen;
struct RuxScreenManager;
void LogicOnScreenAddedEvent(RuxScreenManager* manager, RuxScreen* screen, void* logic);
void LogicOnScreenRemovedEvent(RuxScreenManager* manager, RuxScreen* screen, void* logic);
void LogicOnScreenChangedEvent(RuxScreenManager* manager, RuxScreen* screen, uint32_t flags,
                               void* logic);
// Internal events 33-35 and the core's start: the list from the screen manager, at most 16.
void UpdateLocalScreenList(AppLogic* logic);
// Fills the desktop part; false when the list cannot be read.
bool LogicCopyLocalScreens(AppLogic* logic, AppWindowsAndDesktopsDesktops* out);
// Queues internal event 33, 34 or 35 (defined with the other posting functions).
bool AppLogicSendEventScreen(AppLogic* logic, uint32_t number);

// ---- The local share ----
// SHARE (600): the kind (2 screen, else window), the window (0: the desktop program's own frames)
// and the screen's name.
void Share(AppLogic* logic, uint32_t kind, uint32_t windowId, const char* screenName);
void Unshare(AppLogic* logic);
// The head of SEND_FRAME (602); the pixels follow it, rows of width pixels.
struct AppShareFrameRecord
{
    uint32_t width;
    uint32_t height;
    uint32_t format;  // a media format code
    uint32_t unused;
};
// SEND_FRAME: one picture through the external share's source; a record too short for the
// picture it announces is dropped with an ERROR.
void OnGuiSendShareFrame(AppLogic* logic, const void* record, size_t size);
// Removes and frees the external share's source; the external share is inactive.
void SharingReleaseExternalSource(AppLogic* logic);
void EnableShareEvents(AppLogic* logic, bool enable);

// ---- Remote window shares ----
uint32_t OnGuiSetWindowShares(AppLogic* logic, void* record, size_t size);
// GET_WINDOW_SHARES (100500): the remote window shares, the current one followed by its URI.
uint32_t OnGuiGetWindowShares(AppLogic* logic, void* record, size_t size);
void LogicGetOrSetWindowShares(AppLogic* logic, AppPrivateWindowSharesRecord* record,
                               uint32_t requestType);

// ---- The allow list ----
uint32_t OnGuiGetSharableWindowWhiteList(AppLogic* logic, void* record, size_t size);
uint32_t OnGuiSetSharableWindowWhiteList(AppLogic* logic, void* record, size_t size);

// ---- Bandwidth (kbps, -1 automatic) ----
int32_t LogicGetSendMaxKbps(AppLogic* logic);
int32_t LogicGetRecvMaxKbps(AppLogic* logic);
void LogicSetSendMaxKbps(AppLogic* logic, int32_t kbps);
void LogicSetRecvMaxKbps(AppLogic* logic, int32_t kbps);
// kbps × 1000 in bits per second, clamped to the signed 32-bit range (-1 stays -1).
int32_t AppLogicKbpsToBitsPerSecond(int32_t kbps);
