// Screen and window sharing: the local share, the remote window share shown, the sharable-window
// allow list and the user's maximum send and receive bandwidth.

#include "AppLogicSharing.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AppConfiguration.h"
#include "AppLogic.h"
#include "AppLogicAppObj.h"
#include "AppLogicCall.h"
#include "AppLogicFramework.h"
#include "AppLogicInternal.h"
#include "AppLogicStatistics.h"
#include "NabroClientCodes.h"
#include "RuxAppCapturer.h"
#include "RuxAppRenderer.h"
#include "RuxLocalParticipant.h"
#include "RuxLocalSource.h"
#include "RuxMediaFormat.h"
#include "RuxRemoteParticipant.h"
#include "RuxScreen.h"
#include "RuxScreenManager.h"
#include "RuxString.h"
#include "RuxTime.h"
#include "RuxUri.h"
#include "RuxVideoFrame.h"
#include "RuxWindow.h"
#include "RuxYuv420ImageFormats.h"

namespace
{
constexpr uint32_t kSharingUserMessage = 33;
// The failure code of the window-list requests.
constexpr uint32_t kSharingRequestFailed = 16;
// The kind that makes Share look for a whole screen; any other kind with a window id shares a
// single window.
constexpr uint32_t kSharingScreenKind = 2;
// The largest side of a desktop program's share frame.
constexpr uint32_t kSharingFrameMaxSide = 16384;
// Means "no limit" both in kbps and in bits per second, so the conversions must pass it through
// unscaled.
constexpr int32_t kSharingNoLimit = -1;
// A receive limit of exactly this many bits per second is stored as "no limit", so
// LogicGetRecvMaxKbps then returns -1 and not 100000.
constexpr int32_t kSharingRecvStoredAsAutomatic = 100000000;
// In bits per second, thus 280 kbps: the ceiling LogicSetRecvMaxKbps applies when
// AppLogicIsVideoPreference3 holds.
constexpr int32_t kSharingLimitedRecv = 280000;

bool SharingJoined(AppLogic* logic)
{
    return logic->appFramework && logic->callState.load() == APP_STATE_JOINED;
}

// Wider than SharingJoined, as it also accepts a call still being joined, but it demands a
// renderer, which the window-share requests use without a further check.
bool SharingInConference(AppLogic* logic)
{
    const uint32_t state = logic->callState.load();
    return logic->appFramework && logic->appFramework->appRenderer &&
           (state == APP_STATE_JOINING || state == APP_STATE_JOINED);
}

// Reads the stored limit and sets it again, which pushes it to the renderer once more. Room system
// mode skips this.
void SharingReapplyRecvLimit(AppLogic* logic)
{
    if (!logic->roomSystemMode)
        LogicSetRecvMaxKbps(logic, LogicGetRecvMaxKbps(logic));
}

void SharingUserMessage(AppLogic* logic)
{
    AppLogicSendUserMessage(logic, kSharingUserMessage, "");
}

// Cuts the text to the field and terminates it; a null text becomes an empty one.
void SharingCopyText(char* field, size_t fieldSize, const char* text)
{
    snprintf(field, fieldSize, "%s", text ? text : "");
}

// The remote window shares of the renderer, at most 39, with each offering participant's URI and
// name (both empty when the URI cannot be built).
struct SharingShareList
{
    // Constructed by SharingFetch; whoever called it must destruct it, as this struct has no
    // destructor of its own for it.
    RuxVector_RuxRemoteSource sources;
    std::vector<std::string> uris;
    std::vector<std::string> names;
};

// Reads the renderer's current shares into three lists with a common index. The renderer must
// exist, and the caller must destruct the sources afterwards.
void SharingFetch(AppLogic* logic, SharingShareList* list)
{
    RuxVector_RuxRemoteSourceConstructDefault(&list->sources, logic->allocator);
    RuxAppRendererGetWindowShares(logic->appFramework->appRenderer, &list->sources);
    // The source vector may be longer than this. Loops elsewhere therefore run over the uris,
    // which are never more than the record can take.
    const size_t n =
        std::min<size_t>(RuxVector_RuxRemoteSourceSize(&list->sources), APP_LOGIC_WINDOW_SHARE_MAX);
    for (size_t i = 0; i < n; ++i)
    {
        RuxRemoteSource* source = RuxVector_RuxRemoteSourceAt(&list->sources, i);
        const RuxRemoteParticipant* participant = RuxRemoteSourceGetParticipant(source);
        const RuxUri* uri = participant ? RuxRemoteParticipantGetUri(participant) : nullptr;
        std::string uriText, nameText;
        RuxString string;
        // The name is taken only if the URI could be written, so an entry without a URI has no
        // name either.
        if (uri && RuxStringConstructDefault(&string, logic->allocator))
        {
            if (RuxUriAsString(uri, &string))
            {
                uriText = RuxStringCStr(&string);
                if (const char* name = RuxRemoteParticipantGetName(participant))
                    nameText = name;
            }
            RuxStringDestruct(&string);
        }
        // Pushed even when empty: skipping an entry would shift the later ones, and their index
        // would point to another source. With 256 characters each, a text and its terminator fill
        // a field of 257.
        list->uris.push_back(uriText.substr(0, 256));
        list->names.push_back(nameText.substr(0, 256));
    }
}

// An empty URI matches nothing; otherwise "no selection" would be found in the first share whose
// URI could not be built. With equal URIs the first one wins.
int32_t SharingIndexOf(const SharingShareList& list, const std::string& uri)
{
    if (uri.empty())
        return -1;
    for (size_t i = 0; i < list.uris.size(); ++i)
        if (list.uris[i] == uri)
            return static_cast<int32_t>(i);
    return -1;
}

// The index must lie within the fetched list and is not checked here. Mode 1 shows the share and
// mode 0 hides it.
void SharingShow(AppLogic* logic, SharingShareList& list, int32_t index, uint32_t mode)
{
    RuxAppRendererSetVideoMode(logic->appFramework->appRenderer,
                               RuxVector_RuxRemoteSourceAt(&list.sources, index), mode);
}

void SharingHideAll(AppLogic* logic, SharingShareList& list)
{
    for (size_t i = 0; i < list.uris.size(); ++i)
        SharingShow(logic, list, static_cast<int32_t>(i), 0);
}

// Share numbers in the records count from 1, and 0 means none, so row 0 is not used. A number
// outside the range gives an empty text, which SharingIndexOf never finds.
std::string SharingEntry(char (*uris)[257], uint32_t share)
{
    if (share == 0 || share > APP_LOGIC_WINDOW_SHARE_MAX)
        return std::string();
    // Bounded by the field, as a row from the caller may lack its terminator.
    return std::string(uris[share], strnlen(uris[share], 256));
}

// The window-share fields both requests share, with the steps the Part gives for each type.
struct SharingView
{
    // All members point into the caller's record. The view owns nothing and is valid only as long
    // as that record.
    char (*uris)[257];
    char (*names)[257];
    uint32_t* numShares;
    // The share now shown, counted from 1, with 0 for none.
    uint32_t* currentShare;
    char* eventUri;
    // The share the caller asks for, in the same numbering.
    uint32_t* newShare;
};

void SharingLogExit(const SharingView& view, uint32_t requestType, const std::string& previous)
{
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(),
            "EXIT requestType: %i, numApp: %i, newApp: %i, currApp: %i",
            static_cast<int32_t>(requestType), static_cast<int32_t>(*view.numShares),
            static_cast<int32_t>(*view.newShare), static_cast<int32_t>(*view.currentShare));
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Previous App: %s", previous.c_str());
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "eventUri: %s", view.eventUri);
    // Rows beyond the number of shares may still hold texts of an earlier list, so they are not
    // printed.
    for (uint32_t i = 1; i <= *view.numShares; ++i)
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "%i) %s (%s)", static_cast<int32_t>(i),
                view.uris[i], view.names[i]);
}

// Brings the record up to date and carries out one request. The selection is carried across by
// URI: it is read from the old rows, the rows are rewritten from the renderer, and the URI is then
// looked up in the new list. The request type decides what is shown or merely renumbered.
void SharingApplyWindowShares(AppLogic* logic, const SharingView& view, uint32_t requestType,
                              bool privateRequest)
{
    // Both texts must be copied before the rows are overwritten below; afterwards the old numbers
    // would point to other shares.
    const std::string previous = SharingEntry(view.uris, *view.currentShare);
    const std::string target = SharingEntry(view.uris, *view.newShare);
    std::string eventUri(view.eventUri, strnlen(view.eventUri, 256));
    SharingShareList list;
    SharingFetch(logic, &list);
    const int32_t n = static_cast<int32_t>(list.uris.size());
    *view.numShares = static_cast<uint32_t>(n);
    // The list counts from 0 and the rows from 1, hence the shift by one.
    for (int32_t i = 0; i < n; ++i)
    {
        SharingCopyText(view.uris[i + 1], 257, list.uris[i].c_str());
        SharingCopyText(view.names[i + 1], 257, list.names[i].c_str());
    }
    // Each is -1 when the share has gone. If share 2 was B and the new list is B, C, the index is
    // 0 and the share number becomes 1.
    const int32_t previousIndex = SharingIndexOf(list, previous);
    const int32_t targetIndex = SharingIndexOf(list, target);
    // Tells whether the event concerns the share that was selected. Two empty texts count as equal
    // too.
    const bool sameEvent = previous == eventUri;
    // Hides everything first, so that the show that follows leaves one share visible. Type 3 does
    // this only if its event concerns the selected share; types 0 and 4 leave the picture alone.
    if (requestType == 1 || requestType == 2 || (requestType == 3 && sameEvent))
        SharingHideAll(logic, list);
    switch (requestType)
    {
        case 1:
            // The wanted share disappeared between the request and the fetch. All shares are
            // already hidden, so the record says that none is shown.
            if (targetIndex < 0)
            {
                *view.newShare = 0;
                *view.currentShare = 0;
                break;
            }
            SharingShow(logic, list, targetIndex, 1);
            *view.newShare = 0;
            *view.currentShare = static_cast<uint32_t>(targetIndex + 1);
            break;
        case 2:
            if (n > 0)
            {
                // Steps to the next share and, after the last one, to none. Of three shares, index
                // 0 leads to share 2, while index 2 gives 3, which is past the end, so the number
                // becomes 0. Without a previous share the index is -1 and the first share is
                // shown.
                int32_t t = previousIndex + 1;
                if (t < n)
                    SharingShow(logic, list, t, 1);
                else
                    t = -1;
                *view.currentShare = static_cast<uint32_t>(t + 1);
            }
            break;
        case 3:
            if (privateRequest)
            {
                if (n > 0 && sameEvent)
                {
                    // Unlike type 2 this wraps round: after the last of three shares comes the
                    // first. A share that is gone has index -1, which leads to the first one as
                    // well.
                    const int32_t t = previousIndex + 1 < n ? previousIndex + 1 : 0;
                    SharingShow(logic, list, t, 1);
                    *view.currentShare = static_cast<uint32_t>(t + 1);
                }
                else if (n == 0)
                {
                    *view.currentShare = 0;
                }
                break;
            }
            if (n == 0)
            {
                *view.currentShare = 0;
            }
            else if (!sameEvent)
            {
                *view.currentShare = static_cast<uint32_t>(previousIndex + 1);
            }
            else
            {
                // Keeps the position, not the URI, as the share that followed has moved into the
                // gap. With A, B, C and B removed, number 2 gives index 1, which is now C. With C
                // removed, number 3 gives index 2, which is past the end, so A is shown.
                int32_t t = static_cast<int32_t>(*view.currentShare) - 1;
                if (t >= n || t < 0)
                    t = 0;
                SharingShow(logic, list, t, 1);
                *view.currentShare = static_cast<uint32_t>(t + 1);
                // The event is dealt with, so the record no longer names it.
                view.eventUri[0] = '\0';
            }
            break;
        case 0:
            if (privateRequest)
            {
                // A private request changes the numbers only if the share is still there;
                // otherwise both keep their values. The public form below falls to 0 in that case.
                if (previousIndex >= 0)
                {
                    *view.currentShare = static_cast<uint32_t>(previousIndex + 1);
                    *view.newShare = *view.currentShare;
                }
                break;
            }
            *view.currentShare = static_cast<uint32_t>(previousIndex + 1);
            break;
        // Renumbers the selection for both kinds of request and shows or hides nothing.
        case 4:
            *view.currentShare = static_cast<uint32_t>(previousIndex + 1);
            break;
        default:
            break;
    }
    // Must come after the last show or hide, as those pass pointers into this vector to the
    // renderer.
    RuxVector_RuxRemoteSourceDestruct(&list.sources);
    LogicSetRecvMaxKbps(logic, LogicGetRecvMaxKbps(logic));
    SharingLogExit(view, requestType, previous);
}
}  // namespace

// ---- Local screens ----

void LogicOnScreenAddedEvent(RuxScreenManager*, RuxScreen*, void* user)
{
    auto* logic = static_cast<AppLogic*>(user);
    // The library check stands first, so after a shutdown the logic object is not touched. The
    // callback only queues an internal event and does not rebuild the list itself.
    if (!AppLogicLibraryStarted() || !logic->screenListActive.load())
        return;
    if (!AppLogicSendEventScreen(logic, APP_INTERNALEVENT_SCREEN_ADDED))
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "Failed to send internal screen added event");
}

void LogicOnScreenChangedEvent(RuxScreenManager*, RuxScreen*, uint32_t, void* user)
{
    auto* logic = static_cast<AppLogic*>(user);
    if (!AppLogicLibraryStarted() || !logic->screenListActive.load())
        return;
    if (!AppLogicSendEventScreen(logic, APP_INTERNALEVENT_SCREEN_CHANGED))
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "Failed to send internal screen changed event");
}

// Besides queueing the event, ends a running share of the screen that was removed. Other screens
// leave the share as it is.
void LogicOnScreenRemovedEvent(RuxScreenManager*, RuxScreen* screen, void* user)
{
    auto* logic = static_cast<AppLogic*>(user);
    if (!AppLogicLibraryStarted() || !logic->screenListActive.load())
        return;
    AppLogicSendEventScreen(logic, APP_INTERNALEVENT_SCREEN_REMOVED);
    RuxAppObj* app = logic->appFramework;
    // The two screens are compared as pointers only; nothing is read from the removed one.
    if (!app || logic->callState.load() != APP_STATE_JOINED || !logic->sharedScreen ||
        logic->sharedScreen != screen)
        return;
    RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                 "Screen being shared is disconnected - stop sharing");
    RuxAppCapturerStopScreenShare(app->appCapturer);
    // Cleared so that later code does not use a screen that no longer exists.
    logic->sharedScreen = nullptr;
    logic->sharingActive = false;
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_SHARED_SCREEN_REMOVED, nullptr, 0);
}

// Replaces the stored list with the screens the manager reports now. If the query fails, the old
// list stays, because clearing starts only after it succeeded.
void UpdateLocalScreenList(AppLogic* logic)
{
    if (!logic->screenListActive.load())
        return;
    RuxVector_RuxScreen screens;
    RuxVector_RuxScreenConstructDefault(&screens, logic->allocator);
    if (!RuxScreenManagerGetScreens(&logic->screenManager, &screens))
    {
        RuxVector_RuxScreenDestruct(&screens);
        return;
    }
    // Taken after the manager was asked, so it covers just the rewriting of the list that
    // LogicCopyLocalScreens reads under the same lock.
    RuxMutexGuard guard(&logic->screenListMutex);
    logic->localScreenCount = 0;
    // Whatever a screen fails to supply below stays zero; without this, it would show values of
    // the screen that had this place before.
    memset(logic->localScreens, 0, sizeof logic->localScreens);
    const size_t n = RuxVector_RuxScreenSize(&screens);
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "RuxScreen - Number of screens %d",
            static_cast<int32_t>(n));
    // Screens beyond the capacity of the array are dropped.
    for (size_t i = 0; i < n && logic->localScreenCount < APP_LOGIC_LOCAL_SCREEN_COUNT; ++i)
    {
        const RuxScreen* screen = RuxVector_RuxScreenAt(&screens, i);
        AppLocalScreen& entry = logic->localScreens[logic->localScreenCount];
        // A screen without a rectangle is logged but kept, so it still appears in the list with
        // zeros. The work area and the name are treated the same way.
        if (const RuxRect* rect = RuxScreenGetRect(screen))
            entry.position = *rect;
        else
            RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(),
                    "RuxScreen - Screen at %u has an invalid rect information",
                    static_cast<uint32_t>(i));
        if (const RuxRect* work = RuxScreenGetWorkArea(screen))
            entry.workArea = *work;
        else
            RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(),
                    "RuxScreen - Screen at %u has an invalid workArea information",
                    static_cast<uint32_t>(i));
        const RuxString* name = RuxScreenGetName(screen);
        if (name)
            SharingCopyText(entry.name, sizeof entry.name, RuxStringCStr(name));
        else
            RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(),
                    "RuxScreen - Screen at %u has an invalid screen name",
                    static_cast<uint32_t>(i));
        const RuxString* id = RuxScreenGetId(screen);
        SharingCopyText(entry.id, sizeof entry.id, id ? RuxStringCStr(id) : "");
        entry.dpiHorizontal = static_cast<int32_t>(RuxScreenGetDpiX(screen));
        entry.dpiVertical = static_cast<int32_t>(RuxScreenGetDpiY(screen));
        entry.primary = RuxScreenIsPrimary(screen);
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "RuxScreen index = %d, (%s, %s)",
                static_cast<int32_t>(logic->localScreenCount), entry.id, entry.name);
        ++logic->localScreenCount;
    }
    RuxVector_RuxScreenDestruct(&screens);
}

// Copies the stored list for the desktop program. While the list is inactive the result is an
// empty list, not a failure.
bool LogicCopyLocalScreens(AppLogic* logic, AppWindowsAndDesktopsDesktops* out)
{
    if (!logic->screenListActive.load())
    {
        out->count = 0;
        return true;
    }
    RuxMutexGuard guard(&logic->screenListMutex);
    out->count = logic->localScreenCount;
    // Turns edges into position and size: left 1920 and right 3840 give a width of 1920. The
    // absolute value keeps the size positive if the edges are swapped.
    auto rect = [](const RuxRect& r)
    {
        return AppLogicDesktopRect{r.left, r.top, std::abs(r.right - r.left),
                                   std::abs(r.bottom - r.top)};
    };
    for (uint32_t i = 0; i < logic->localScreenCount; ++i)
    {
        const AppLocalScreen& entry = logic->localScreens[i];
        // Copies at most 127 characters; the terminator is added by snprintf.
        snprintf(out->names[i], sizeof out->names[i], "%.127s", entry.name);
        snprintf(out->ids[i], sizeof out->ids[i], "%.127s", entry.id);
        out->dpi[i] = {entry.dpiHorizontal, entry.dpiVertical, entry.primary};
        out->rects[i] = rect(entry.position);
        out->workAreas[i] = rect(entry.workArea);
    }
    return true;
}

// ---- The local share ----

namespace
{
// Creates the source for frames the desktop program delivers itself. Each failure undoes exactly
// what was done so far. On success the framework object holds the source until
// SharingReleaseExternalSource frees it.
bool SharingBuildExternalSource(AppLogic* logic)
{
    RuxAppObj* app = logic->appFramework;
    if (!app->localParticipant)
        return false;
    auto* source = RuxNew<RuxLocalSource>(logic->allocator);
    if (!source)
        return false;
    if (!RuxLocalSourceConstruct(source, RUX_SOURCETYPE_APPLICATION, "Application", nullptr,
                                 app->localParticipant, logic->allocator))
    {
        // Construction failed, so only the memory is given back; the destructor is for the case
        // below, where the object was already complete.
        RuxDelete(logic->allocator, source);
        return false;
    }
    // Returns 0 for success, unlike the bool results around it.
    if (RuxLocalSourceAdd(source) != 0)
    {
        RuxLocalSourceDestruct(source);
        RuxDelete(logic->allocator, source);
        return false;
    }
    app->externalShareSource = source;
    return true;
}

// Bytes a picture of this format and size needs, or 0 for a format whose pixels cannot travel
// in a record (the image format "*420" is a pointer) or that the converter does not know.
uint64_t SharingFrameBytes(const RuxMediaFormat* format, uint64_t width, uint64_t height)
{
    char text[RUX_MEDIAFORMAT_CSTR_SIZE] = {0};
    RuxMediaFormatGetCStr(format, text);
    // Runs before the caller has judged the sides. For huge values the products could wrap, but
    // the caller refuses sides above 16384 whatever is returned here.
    const uint64_t area = width * height;
    // Two planes at half the width and height, rounded up for odd sides. A 5 by 3 picture needs 15
    // bytes of luma and 2 × 3 × 2 = 12 of chroma, 27 in all; 640 by 480 needs 460800.
    const uint64_t chroma = 2 * ((width + 1) / 2) * ((height + 1) / 2);
    static const struct
    {
        const char* code;
        uint32_t bytesPerPixel;  // 0: 4:2:0 planes
    } kFormats[] = {{"I420", 0}, {"YU12", 0}, {"NV12", 0}, {"420f", 0}, {"420v", 0},
                    {"NV21", 0}, {"M420", 0}, {"YUYV", 2}, {"YUY2", 2}, {"yuvs", 2},
                    {"UYVY", 2}, {"HDYC", 2}, {"2vuy", 2}, {"BGRA", 4}, {"RGBA", 4},
                    {"ARGB", 4}, {"BYR2", 4}, {"BYR1", 4}, {"raw ", 3}, {"24BG", 3}};
    for (const auto& f : kFormats)
        if (strcmp(f.code, text) == 0)
            return f.bytesPerPixel ? area * f.bytesPerPixel : area + chroma;
    return 0;
}
}  // namespace

// The framework object must exist. The source is taken from the participant before it is
// destroyed, so the participant never holds a freed pointer.
void SharingReleaseExternalSource(AppLogic* logic)
{
    RuxAppObj* app = logic->appFramework;
    if (app->externalShareSource)
    {
        if (app->localParticipant)
            RuxLocalParticipantRemoveLocalSource(app->localParticipant, app->externalShareSource);
        RuxLocalSourceDestruct(app->externalShareSource);
        RuxDelete(logic->allocator, app->externalShareSource);
        app->externalShareSource = nullptr;
    }
    // Cleared even if there was no source; from here on OnGuiSendShareFrame drops its frames.
    app->externalShareActive = false;
}

// Takes a record made of a header followed directly by the pixels, wraps the pixels as an image
// and a frame, and sends it through the external source. Frames are ignored in silence unless
// Share has started an external share.
void OnGuiSendShareFrame(AppLogic* logic, const void* record, size_t size)
{
    RuxAppObj* app = logic->appFramework;
    if (!app || !app->externalShareActive || !app->externalShareSource)
        return;
    AppShareFrameRecord head;
    if (!record || size < sizeof head)
        return;
    // Copied out, so the record needs no particular alignment. The size was checked just before.
    memcpy(&head, record, sizeof head);
    RuxMediaFormat format;
    if (!RuxMediaFormatConstruct(&format, head.format))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxMediaFormatConstruct failed");
        return;
    }
    // The pixels are the sender's: a picture larger than the record would be read past its end.
    const uint64_t needed = SharingFrameBytes(&format, head.width, head.height);
    // Cannot go below zero, because a record shorter than the header has already been turned away.
    const uint64_t carried = size - sizeof head;
    // A needed size of 0 stands for a format that cannot be carried. A 640 by 480 picture in I420
    // passes with 460800 bytes or more after the header, and is dropped with one byte less.
    if (head.width == 0 || head.height == 0 || head.width > kSharingFrameMaxSide ||
        head.height > kSharingFrameMaxSide || needed == 0 || needed > carried)
    {
        RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(),
                "Share frame of %ux%u dropped: it needs %llu bytes, the record carries %llu",
                head.width, head.height, static_cast<unsigned long long>(needed),
                static_cast<unsigned long long>(carried));
        RuxMediaFormatDestruct(&format);
        return;
    }
    const auto* pixels = static_cast<const uint8_t*>(record) + sizeof head;
    RuxYuv420Image image;
    if (!RuxYuv420ImageConstructUsingMediaFormat(
            &image, &format, pixels, head.width, static_cast<int32_t>(head.width),
            static_cast<int32_t>(head.height), logic->allocator, logic->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "RuxYuv420ImageConstructUsingMediaFormat failed");
        RuxMediaFormatDestruct(&format);
        return;
    }
    // From here the format and the image exist, and both are destroyed at the end in reverse
    // order, whether or not the frame could be built.
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    RuxVideoFrame frame;
    if (!RuxVideoFrameConstruct(&frame, &image, 1, 1, now, RuxTimeGetCurrentWallTime(),
                                logic->allocator))
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxVideoFrameConstruct failed");
    else
    {
        // A frame that could not be sent is only logged; the share goes on with the next one.
        const int32_t result = RuxLocalSourceSendFrameResult(app->externalShareSource,
                                                             RuxVideoFrameGetFrameBase(&frame));
        if (result != 0)
            RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Share frame not sent (%d)", result);
        RuxVideoFrameDestruct(&frame);
    }
    RuxYuv420ImageDestruct(&image);
    RuxMediaFormatDestruct(&format);
}

// Ends the current share in whichever of its three forms it runs. Without a joined call only the
// remembered screen is dropped.
void Unshare(AppLogic* logic)
{
    if (!SharingJoined(logic))
    {
        logic->sharedScreen = nullptr;
        return;
    }
    RuxAppObj* app = logic->appFramework;
    // The external share has a flag of its own, as Share does not set sharingActive for it.
    if (app->externalShareActive)
    {
        SharingReleaseExternalSource(logic);
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Connected external share stopped");
    }
    else if (logic->sharingActive.load() && logic->sharedScreen)
    {
        RuxAppCapturerStopScreenShare(app->appCapturer);
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Screen share stopped");
    }
    else
    {
        // Reached for a window share, and also when nothing is being shared at all.
        RuxAppCapturerStopWindowShare(app->appCapturer);
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Application window share stopped");
    }
    logic->sharedScreen = nullptr;
    SharingReapplyRecvLimit(logic);
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Share stopped");
    // Must be cleared before the pixel rate is worked out again below, or the ended share might
    // still be counted.
    logic->sharingActive = false;
    // The share's pixels no longer count against the decode budget.
    LogicUpdateCpuPixelRatePerStream(logic);
}

// Starts a share in a joined call. A window id of 0 selects the desktop program's own frames, and
// this is tested before the kind, so a screen share needs a non-zero id as well. The screen is
// found by its text id, not by the window id.
void Share(AppLogic* logic, uint32_t kind, uint32_t windowId, const char* screenName)
{
    if (!SharingJoined(logic))
        return;
    RuxAppObj* app = logic->appFramework;
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Local share: %s",
            logic->sharingActive.load() ? "yes" : "no");
    RUX_LOG(
        RUX_LOG_DEBUG, AppLogicCategory(), "Local share: %s, window: %x, appShareSourceBuilt: %u",
        logic->sharingActive.load() ? "yes" : "no", windowId, app->externalShareSource ? 1u : 0u);
    // A running screen or window share is stopped first, so the new one does not run beside it.
    if (logic->sharingActive.load())
    {
        Unshare(logic);
        logic->sharingActive = false;
    }
    if (windowId == 0)
    {
        // The desktop program's own frames: one "Application" source, however often asked.
        if (!app->externalShareSource && !SharingBuildExternalSource(logic))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "Failed to share application source");
            // Nothing was started, so the receive limit is not touched either.
            return;
        }
        // Sends nothing by itself; it opens the way for OnGuiSendShareFrame.
        app->externalShareActive = true;
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Local share for external source started");
    }
    else if (kind == kSharingScreenKind)
    {
        // Set before the start, so the share begins with the configured frame rate.
        if (logic->configuration)
            RuxAppCapturerSetDesktopShareFps(
                app->appCapturer, AppConfigurationGetDesktopShareFPS(logic->configuration));
        RuxString id;
        if (!RuxStringConstructCStr(&id, screenName ? screenName : "", logic->allocator))
        {
            RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), "RuxStringConstructCStr Failed");
        }
        else
        {
            // May find no screen, so the result is tested before the start. It is kept in the
            // logic object for Unshare and for the screen-removed callback.
            logic->sharedScreen = RuxScreenManagerGetScreen(&logic->screenManager, &id);
            RuxStringDestruct(&id);
            if (logic->sharedScreen &&
                RuxAppCapturerStartScreenShare(app->appCapturer, nullptr, logic->sharedScreen))
            {
                // Set before the pixel rate is updated, so that the new share is taken into
                // account; the window branch keeps the same order.
                logic->sharingActive = true;
                LogicUpdateCpuPixelRatePerStream(logic);
                RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Local share for screen started");
            }
            else
            {
                // Takes back the pointer after a failure, so that removing this screen later is
                // not mistaken for the loss of a running share.
                logic->sharedScreen = nullptr;
                RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                             "RuxAppCapturerStartScreenShare() returned error!");
                SharingUserMessage(logic);
            }
        }
    }
    else
    {
        if (logic->configuration)
            RuxAppCapturerSetWindowShareFps(
                app->appCapturer, AppConfigurationGetWindowShareFPS(logic->configuration));
        RuxWindowId window{windowId};
        if (RuxAppCapturerStartWindowShare(app->appCapturer, &window, "windowName"))
        {
            logic->sharingActive = true;
            LogicUpdateCpuPixelRatePerStream(logic);
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Local share for application window started");
        }
        else
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                         "RuxAppCapturerStartWindowShare() returned error!");
            SharingUserMessage(logic);
        }
    }
    SharingReapplyRecvLimit(logic);
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Share started");
}

// Switches the renderer between the real share callbacks and ones without action. The flag is
// stored first, so the wish is kept even when there is no renderer to tell yet.
void EnableShareEvents(AppLogic* logic, bool enable)
{
    logic->shareEventsDisabled = !enable;
    RuxAppObj* app = logic->appFramework;
    if (!app || !app->appRenderer)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                     enable ? "Cannot enable Share Events!" : "Cannot disable Share Events!");
        return;
    }
    RuxAppRendererSetShareAddedCallback(app->appRenderer,
                                        enable ? ShareAddEvent : ShareAddEventNoAction);
    RuxAppRendererSetShareRemovedCallback(app->appRenderer,
                                          enable ? ShareRemEvent : ShareRemEventNoAction);
}

// ---- Remote window shares ----

uint32_t OnGuiSetWindowShares(AppLogic* logic, void* record, size_t size)
{
    // The size must match exactly; a longer record is refused as well as a shorter one.
    if (!record || size != sizeof(AppWindowSharesRecord))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "Parameter size is invalid!");
        return NABRO_CLIENT_REQUEST_RESULT_WRONG_SIZE;
    }
    auto* shares = static_cast<AppWindowSharesRecord*>(record);
    if (!SharingInConference(logic))
    {
        // A refused request still leaves a consistent record: no shares and none selected.
        shares->numShares = shares->currentShare = shares->newShare = 0;
        return NABRO_CLIENT_REQUEST_RESULT_REFUSED;
    }
    // The text is later logged as a C string, so the last of its 257 characters must be the
    // terminator.
    shares->eventUri[256] = '\0';
    const SharingView view{shares->uris,          shares->names,    &shares->numShares,
                           &shares->currentShare, shares->eventUri, &shares->newShare};
    // The last argument selects the public steps for types 0 and 3; LogicGetOrSetWindowShares
    // passes true for the private ones.
    SharingApplyWindowShares(logic, view, shares->requestType, false);
    return NABRO_CLIENT_REQUEST_RESULT_OK;
}

// Refreshes the rows and renumbers the selection but, unlike OnGuiSetWindowShares, shows and hides
// nothing.
uint32_t OnGuiGetWindowShares(AppLogic* logic, void* record, size_t size)
{
    if (!record || size != sizeof(AppWindowSharesRecord))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "Parameter size is invalid!");
        return NABRO_CLIENT_REQUEST_RESULT_WRONG_SIZE;
    }
    auto* shares = static_cast<AppWindowSharesRecord*>(record);
    if (!SharingInConference(logic))
    {
        shares->numShares = shares->currentShare = shares->newShare = 0;
        return NABRO_CLIENT_REQUEST_RESULT_REFUSED;
    }
    // The user's choice is its URI: the share keeps its selection when the order changes.
    const std::string previous = SharingEntry(shares->uris, shares->currentShare);
    SharingShareList list;
    SharingFetch(logic, &list);
    uint32_t found = 0;
    for (size_t i = 0; i < list.uris.size(); ++i)
    {
        SharingCopyText(shares->uris[i + 1], sizeof shares->uris[i + 1], list.uris[i].c_str());
        SharingCopyText(shares->names[i + 1], sizeof shares->names[i + 1], list.names[i].c_str());
        // If share 2 was B and the new order is B, A, the selection becomes 1. The empty text is
        // left out, since a share without a URI would match it.
        if (!previous.empty() && list.uris[i] == previous)
            found = static_cast<uint32_t>(i + 1);
    }
    shares->numShares = static_cast<uint32_t>(list.uris.size());
    if (found)
        shares->currentShare = shares->newShare = found;
    RuxVector_RuxRemoteSourceDestruct(&list.sources);
    return NABRO_CLIENT_REQUEST_RESULT_OK;
}

// The same request for the private record. Its type is fixed by the parameter, so no size is
// checked, and a refusal shows only in the zeroed numbers.
void LogicGetOrSetWindowShares(AppLogic* logic, AppPrivateWindowSharesRecord* shares,
                               uint32_t requestType)
{
    if (!SharingInConference(logic))
    {
        shares->numShares = shares->currentShare = shares->newShare = 0;
        return;
    }
    shares->eventUri[256] = '\0';
    const SharingView view{shares->uris,          shares->names,    &shares->numShares,
                           &shares->currentShare, shares->eventUri, &shares->newShare};
    SharingApplyWindowShares(logic, view, requestType, true);
}

// ---- The allow list ----

uint32_t OnGuiGetSharableWindowWhiteList(AppLogic* logic, void* record, size_t size)
{
    if (!record || size != sizeof(AppSharableWindowWhiteListRecord))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "Parameter size is invalid!");
        return NABRO_CLIENT_REQUEST_RESULT_WRONG_SIZE;
    }
    auto* list = static_cast<AppSharableWindowWhiteListRecord*>(record);
    // Clears the whole record, so without a configuration the answer is a valid, empty list.
    memset(list, 0, sizeof *list);
    if (!logic->configuration)
        return NABRO_CLIENT_REQUEST_RESULT_OK;
    const uint32_t count =
        std::min<uint32_t>(AppConfigurationGetNumSharableWindowWhiteList(logic->configuration),
                           APP_LOGIC_WHITE_LIST_COUNT);
    for (uint32_t i = 0; i < count; ++i)
        SharingCopyText(list->names[i], sizeof list->names[i],
                        AppConfigurationGetSharableWindowWhiteListAt(logic->configuration, i));
    list->count = count;
    return NABRO_CLIENT_REQUEST_RESULT_OK;
}

// Replaces the whole allow list: the old one is cleared and the given names are added one by one.
// An entry that fails is logged and does not stop the others.
uint32_t OnGuiSetSharableWindowWhiteList(AppLogic* logic, void* record, size_t size)
{
    if (!record || size != sizeof(AppSharableWindowWhiteListRecord))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "Parameter size is invalid!");
        return NABRO_CLIENT_REQUEST_RESULT_WRONG_SIZE;
    }
    auto* list = static_cast<AppSharableWindowWhiteListRecord*>(record);
    uint32_t count = list->count;
    if (count > APP_LOGIC_WHITE_LIST_COUNT)
    {
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                "Invalid number of windows in SetSharableWindowWhiteList = %d. Taking first %d "
                "entries",
                static_cast<int32_t>(count), APP_LOGIC_WHITE_LIST_COUNT);
        // The count comes from the caller and may exceed the array, so the loop must use this
        // reduced copy and not the field.
        count = APP_LOGIC_WHITE_LIST_COUNT;
    }
    // From here the old entries are gone; names that cannot be added later do not bring them back.
    if (!logic->configuration ||
        !AppConfigurationClearSharableWindowWhiteList(logic->configuration))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "Failed to clear sharable window white list. Aborting the request");
        // The failure code of the window-list requests: the list was not replaced.
        return kSharingRequestFailed;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        char name[257];
        // The name is cut at 256 characters before the copy, because the field may have no
        // terminator.
        SharingCopyText(name, sizeof name,
                        std::string(list->names[i], strnlen(list->names[i], 256)).c_str());
        if (name[0] == '\0')
        {
            RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                    "Failed to add entry (%d) to sharable window white list as it is empty",
                    static_cast<int32_t>(i));
            // Skipped, so the stored list can be shorter than the count given.
            continue;
        }
        if (!AppConfigurationAddSharableWindowWhiteList(logic->configuration, name))
            RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(),
                    "Failed to add entry (%d - %s) to sharable window white list.",
                    static_cast<int32_t>(i), name);
    }
    return NABRO_CLIENT_REQUEST_RESULT_OK;
}

// ---- Bandwidth ----

int32_t AppLogicKbpsToBitsPerSecond(int32_t kbps)
{
    // Without this, "no limit" would become -1000 and lose its meaning.
    if (kbps == kSharingNoLimit)
        return kSharingNoLimit;
    // kbps × 1000 leaves 32 bits above 2147483 kbps.
    const int64_t bits = static_cast<int64_t>(kbps) * 1000;
    // 3000000 kbps would be 3000000000 bits, which does not fit, so the result is 2147483647; 2000
    // kbps gives 2000000.
    return static_cast<int32_t>(std::clamp<int64_t>(bits, INT32_MIN, INT32_MAX));
}

// The stored value is in bits per second and is rounded down to whole kbps: 1500999 gives 1500.
// Without a framework the answer is "no limit".
int32_t LogicGetSendMaxKbps(AppLogic* logic)
{
    if (!logic->appFramework)
        return kSharingNoLimit;
    const int32_t value = logic->appFramework->maxSendBandwidth.load();
    return value == kSharingNoLimit ? value : value / 1000;
}

int32_t LogicGetRecvMaxKbps(AppLogic* logic)
{
    if (!logic->appFramework)
        return kSharingNoLimit;
    const int32_t value = logic->appFramework->maxReceiveBandwidth.load();
    return value == kSharingNoLimit ? value : value / 1000;
}

// Stores the user's send limit and gives the capturer the lower of that and the manager's limit.
// Without a framework nothing is stored.
void LogicSetSendMaxKbps(AppLogic* logic, int32_t kbps)
{
    RuxAppObj* app = logic->appFramework;
    if (!app)
        return;
    const uint32_t managerLimit = static_cast<uint32_t>(logic->maxSendBitrate.load());
    if (kbps == kSharingNoLimit)
    {
        app->maxSendBandwidth = kSharingNoLimit;
        if (app->appCapturer)
        {
            // Even with no limit of the user's, the manager's limit still applies.
            RuxAppCapturerSetMaxVideoSendBitRate_(app->appCapturer, managerLimit);
            RuxAppCapturerSetBitRateMode(app->appCapturer, true);
        }
        return;
    }
    const int32_t stored = AppLogicKbpsToBitsPerSecond(kbps);
    // Stores what the user asked for, not the reduced value. With 4000 kbps and a manager limit of
    // 2500000, this holds 4000000 while the capturer gets 2500000.
    app->maxSendBandwidth = stored;
    if (!app->appCapturer)
        return;
    RuxAppCapturerSetBitRateMode(app->appCapturer, false);
    // Compared as unsigned numbers: a negative limit other than -1 turns into a very large one, so
    // the manager's limit normally wins.
    RuxAppCapturerSetMaxVideoSendBitRate_(app->appCapturer,
                                          std::min(static_cast<uint32_t>(stored), managerLimit));
}

// Unlike the send side, this stores the limit after all reductions. With 4000 kbps and a manager
// limit of 2500000, the renderer gets 2500000 and LogicGetRecvMaxKbps returns 2500, which is also
// where a later reapplication starts.
void LogicSetRecvMaxKbps(AppLogic* logic, int32_t kbps)
{
    RuxAppObj* app = logic->appFramework;
    if (!app)
        return;
    const uint32_t managerLimit = static_cast<uint32_t>(logic->maxReceiveBitrate.load());
    uint32_t limit =
        kbps == kSharingNoLimit
            ? managerLimit
            : std::min(static_cast<uint32_t>(AppLogicKbpsToBitsPerSecond(kbps)), managerLimit);
    // Comes after the manager's limit and can only lower it: 2500000 becomes 280000, while 200000
    // stays.
    if (AppLogicIsVideoPreference3(logic))
        limit = std::min<uint32_t>(limit, kSharingLimitedRecv);
    if (app->appRenderer)
        RuxAppRendererResetReceiveBandwidth(app->appRenderer, limit);
    // Storing -1 for this one value lets the next reapplication start from the manager's limit of
    // that moment, not from a fixed number.
    app->maxReceiveBandwidth = static_cast<int32_t>(limit) == kSharingRecvStoredAsAutomatic
                                   ? kSharingNoLimit
                                   : static_cast<int32_t>(limit);
}
