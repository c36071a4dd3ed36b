// The bridge's share roads: the remote shares that other participants start and stop (the bridge's
// copy of the library's list, the call window's notifications, switching the shown share and the
// layout that goes with it), and the call window's share actions (view a remote share, start or
// stop the local share of a screen or a window, list the local screens and windows). Everything
// here runs on the bridge thread.
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "NDCustomizationManager.h"
#include "NDLog.h"
#include "NDNabroClientPlugIn.h"
#include "NDPendingRequests.h"
#include "NDRequestResponseScreenSharingAction.h"
#include "linux/NDScreenAppShareManager.h"

namespace
{
// Entry 0 of the remote-share lists stands for no share.
constexpr uint32_t kNDLastShareEntry = 39;
// The library's own window count is cut to this before the record's arrays are indexed: a count of
// 200 would read entries 0 to 127.
constexpr uint32_t kNDWindowEntries = 128;
// The same bound for the record's screens, used both when a share is started and when the local
// list is built.
constexpr uint32_t kNDScreenEntries = 16;
// The share record's screen id keeps at most this many bytes.
constexpr size_t kNDShareScreenIdWidth = 128;
// An added share the library told of is looked for in its share list this many times more, one
// add-share delay apart, before the bridge gives up on it.
constexpr int kNDShareLooksAgain = 5;

// An index past the arrays gives a null text instead of a read beyond the record, so callers may
// pass the library's current index as it came.
QString NDShareUri(const NabroClientRequestWindowShares& shares, uint32_t index)
{
    if (index > kNDLastShareEntry)
        return QString();
    return NDGetText(shares.shareUris[index], NDTextEncoding::Latin1);
}

// Bounded like the URI, but decoded as UTF-8, since a name may hold characters outside Latin-1.
QString NDSharerName(const NabroClientRequestWindowShares& shares, uint32_t index)
{
    if (index > kNDLastShareEntry)
        return QString();
    return NDGetText(shares.sharerNames[index], NDTextEncoding::Utf8);
}

// The first entry from 1 to last whose URI is the text; 0 when none is.
uint32_t NDFindShare(const NabroClientRequestWindowShares& shares, const QString& uri,
                     uint32_t last)
{
    // The count comes from the library, so a value such as 60 still looks no further than entry
    // 39.
    last = std::min(last, kNDLastShareEntry);
    // Starting at 1 keeps 0 free as the "not found" result, which SwitchToShare also takes as
    // "show nothing".
    for (uint32_t i = 1; i <= last; ++i)
        if (NDShareUri(shares, i) == uri)
            return i;
    return 0;
}

// The URI an add-share or remove-share item carries; null without a payload.
QString NDItemUri(const SmartNDPendingResponse& item)
{
    if (item.isNull() || item->GetData() == nullptr)
        return QString();
    // The payload's own size bounds the read, so a URI sent without a closing NUL does not run
    // past it.
    const QString uri = NDGetText(reinterpret_cast<const char*>(item->GetData()),
                                  static_cast<size_t>(item->GetSize()), NDTextEncoding::Latin1);
    // Not null even when empty: the caller tells a missing URI from an empty one.
    return uri.isNull() ? QString(QLatin1String("")) : uri;
}

// An added share removed (or its call ended) before the bridge found it in the library's list.
void NDLogShareEnded(const QString& uri)
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("Share %1 ended before it could be shown").arg(uri));
}

// Asks the library for the local windows and screens. A failed request is logged and the record is
// returned all the same, so callers get whatever was written and need no null check.
std::unique_ptr<NabroClientRequestGetWindowsAndDesktops> NDReadWindowsAndDesktops(
    const NDClientApi& api)
{
    auto record = std::make_unique<NabroClientRequestGetWindowsAndDesktops>();
    // Zeroed first: if the request fails without writing anything, both counts are 0 and the
    // callers see empty lists.
    std::memset(record.get(), 0, sizeof *record);
    if (api.sendRequest(NABRO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS, record.get(),
                        sizeof *record) != 0)
        ND_LOG(ND_LOG_INFO, QStringLiteral("error calling NABRO_CLIENT_REQUEST_GET_WINDOWS_AND_"
                                           "DESKTOPS - some data may be imncomplete"));
    return record;
}
}  // namespace

// Builds the notification on the heap and hands it over with the signal; it is not deleted here.
// The share's URI travels as the participant URI and the sharer's name as the share name.
void NDNabroClientPlugIn::SendShareNotification(int action, const QString& uri,
                                                const QString& sharer, bool ownShare)
{
    auto* notification = new NDRequestResponseScreenSharingAction();
    notification->SetAction(action);
    notification->SetParticipantUri(uri);
    notification->SetShareName(sharer);
    notification->SetOwnShare(ownShare);
    emit SendPlugInResponse(notification);
}

// Reads the library's share list over the bridge's copy and tells the call window when the current
// index differs from the one held before. Returns the library's result, 0 on success; callers that
// depend on a fresh list have to check it.
int NDNabroClientPlugIn::GetAllShares()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("GetAllShares"));
    // Kept aside because the request overwrites the record in place.
    const uint32_t before = windowShares.currentIndex;
    const int result = static_cast<int>(api.sendRequest(NABRO_CLIENT_REQUEST_GET_WINDOW_SHARES,
                                                        &windowShares, sizeof windowShares));
    const uint32_t current = windowShares.currentIndex;
    // With nothing shown any more the index is 0, and the notification goes out with the empty
    // texts of entry 0.
    if (current != before)
        SendShareNotification(ND_REQUEST_RESPONSE_SSA_TYPE_VIEWED_SHARE_CHANGED,
                              NDShareUri(windowShares, current),
                              NDSharerName(windowShares, current), false);
    return result;
}

// Asks the library to show the share at this index, then queues the matching layout. An index
// outside the list means "show none": with 3 shares, index 4 becomes 0 and leads to the grid. The
// result is true on each path, even when the library refuses the request.
bool NDNabroClientPlugIn::SwitchToShare(int index)
{
    // The refresh comes first so that the range check below uses the present count and the record
    // sent back holds the present list.
    GetAllShares();
    if (index >= 0 && static_cast<uint32_t>(index) == windowShares.currentIndex)
        ND_LOG(ND_LOG_INFO,
               QStringLiteral("We are already showing this share - but we will switch again =%1")
                   .arg(index));
    const uint32_t last = std::min(windowShares.count, kNDLastShareEntry);
    if (index < 0 || static_cast<uint32_t>(index) > last)
        index = 0;
    windowShares.newIndex = static_cast<uint32_t>(index);
    // Operation 1 marks the record as a switch. The value stays in the bridge's copy, which is why
    // OnNotifyAddShare sets it to 0 before its read.
    windowShares.operation = 1;
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("We are going to switch to the share %1").arg(index));
    const NabroUint result =
        api.sendRequest(NABRO_CLIENT_REQUEST_SET_WINDOW_SHARES, &windowShares, sizeof windowShares);
    // A refusal is only logged; the layout step below still runs.
    if (result != 0)
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Error=%1 setting share").arg(result));
    else
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("Current share updated to index=%1").arg(index));
    // The switch itself has already been sent at this point; lecture state 0 leaves out just the
    // layout change.
    if (lectureState == 0)
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("In certain conditions like lecture mode- we don't "
                                           "need to change layout"));
        return true;
    }
    // The index is the corrected one, so a request for a share that is not listed ends in the
    // grid.
    SwitchToUi(
        index != 0 ? NDPendingRequestsDefs::DoPreferredLayout : NDPendingRequestsDefs::DoGridLayout,
        nullptr, 0);
    return true;
}

// Entry point for an add whose delay has run out. Items that are null or of another type are
// dropped, and the count is passed on as the number of adds waiting, where more than 1 means that
// newer ones follow.
void NDNabroClientPlugIn::OnDelayedAddShare(SmartNDPendingResponse item, int pendingCount)
{
    if (item.isNull() || item->GetType() != NDPendingRequestsDefs::DoAddShare)
        return;
    OnNotifyAddShare(item, pendingCount);
}

// Forgets what was remembered about the ended share, reports its end if the bridge knew it, then
// reads the list anew to see whether anything is left to show. The steps depend on this order,
// because the refresh replaces the list that still holds the sharer's name.
void NDNabroClientPlugIn::OnNotifyRemoveShare(const SmartNDPendingResponse& item, int)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("UI thread:  NABRO_CLIENT_OUT_EVENT_REMOVE_SHARE"));
    const QString uri = NDItemUri(item);
    if (uri.isNull())
        return;
    // An add of this share still looked for has nothing left to show.
    awaitedShares.erase(uri);
    // A share passed over for a newer one must not be brought up by ShowSkippedShare once it has
    // ended itself.
    if (skippedShare == uri)
        skippedShare.clear();
    // Searches the list as last read, up to its final entry and not up to the count.
    if (const uint32_t entry = NDFindShare(windowShares, uri, kNDLastShareEntry); entry != 0)
    {
        SendShareNotification(ND_REQUEST_RESPONSE_SSA_TYPE_SHARE_REMOVED, uri,
                              NDSharerName(windowShares, entry), false);
        // The end of a share the bridge had listed also ends this mode, so later adds are switched
        // to again.
        if (singleScreenShareMode)
        {
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("End of Single screen share mode"));
            singleScreenShareMode = false;
        }
    }
    GetAllShares();
    const uint32_t current = windowShares.currentIndex;
    // Two cases lead to the grid: nothing is current, or the library still lists just the share
    // that ended. With count 1, current 1 and entry 1 holding the removed URI, the second one
    // applies.
    if (current == 0 || (windowShares.count == 1 && NDShareUri(windowShares, current) == uri))
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("Last share is removed"));
        SwitchToUi(NDPendingRequestsDefs::DoGridLayout, nullptr, 0);
    }
}

// Handles an added share: finds it in a fresh list, switches to it if it is the newest, and
// notifies the call window. A share not listed yet goes to LookAgainForShare, which calls this
// method again later, so no notification is sent until the share is found.
void NDNabroClientPlugIn::OnNotifyAddShare(const SmartNDPendingResponse& item, int waiting)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("UI thread:  NABRO_CLIENT_OUT_EVENT_ADD_SHARE"));
    const QString uri = NDItemUri(item);
    if (uri.isNull())
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("uri null"));
        return;
    }
    if (uri.isEmpty())
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("uri empty"));
        return;
    }
    char pid[129] = {};
    if (api.sendRequest(NABRO_CLIENT_REQUEST_GET_PID, pid, sizeof pid) != 0)
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("error getting pid"));
        return;
    }
    // Without a participant id of its own (not in a conference) no share is this endpoint's: an
    // empty text would be found in every URI.
    const QString ownId = NDGetText(pid, NDTextEncoding::Latin1);
    // The endpoint's own share is recognised by its participant id inside the URI: "pid-7" is
    // found in "scip:pid-7;share".
    const bool ownShare = !ownId.isEmpty() && uri.contains(ownId);
    // The local start has come through, so it no longer counts as pending.
    if (ownShare)
        shareStartPending = false;

    // SwitchToShare may have left 1 here; this request is meant as a plain read.
    windowShares.operation = 0;
    const int result = GetAllShares();
    // After a failed read the copy may be an old list, so it is not searched and the share counts
    // as not listed.
    const uint32_t entry = result == 0 ? NDFindShare(windowShares, uri, windowShares.count) : 0;
    if (entry == 0)
    {
        LookAgainForShare(item, uri, result, waiting);
        return;
    }
    awaitedShares.erase(uri);
    // Taken now, because SwitchToShare reads the list again and the entry could then hold another
    // share.
    const QString sharer = NDSharerName(windowShares, entry);
    int action = ND_REQUEST_RESPONSE_SSA_TYPE_SHARE_ADDED;
    // In a burst of three adds the first two arrive here with newer ones waiting: they are
    // announced without a switch, and the last one alone is shown.
    if (waiting > 1)
    {
        ND_LOG(ND_LOG_INFO,
               QStringLiteral("New share but not switching as more newer shares waiting = %1")
                   .arg(uri));
        action = ND_REQUEST_RESPONSE_SSA_TYPE_SHARE_ADDED_NOT_SWITCHED;
        // Overwrites an earlier skipped share, so the newest of those passed over is the one that
        // can still be shown later.
        skippedShare = uri;
    }
    else
    {
        skippedShare.clear();
        // Has to be noted before the switch, which refreshes the record and with it the current
        // index.
        const bool noneShownBefore = windowShares.currentIndex == 0;
        if (singleScreenShareMode)
        {
            ND_LOG(ND_LOG_DEBUG,
                   QStringLiteral("We are in single screenshare mode, so do not switch to share as "
                                  "we do not want to view it."));
        }
        else
        {
            SwitchToShare(static_cast<int>(entry));
            // SwitchToShare queues no layout in lecture state 0, so the first share shown asks for
            // the preferred layout here as well. In other states the request goes out twice.
            if (noneShownBefore)
            {
                ND_LOG(ND_LOG_INFO, QStringLiteral("Switching to preferred mode"));
                SwitchToUi(NDPendingRequestsDefs::DoPreferredLayout, nullptr, 0);
            }
        }
    }
    SendShareNotification(action, uri, sharer, ownShare);
}

// Grants an added share its extra looks. It has to run before the add is handled, since
// LookAgainForShare takes a URI without an entry for a share that has ended. A repeated add starts
// the count afresh.
void NDNabroClientPlugIn::AwaitAddedShare(const SmartNDPendingResponse& item)
{
    const QString uri = NDItemUri(item);
    if (!uri.isEmpty())
        awaitedShares[uri].looksLeft = kNDShareLooksAgain;
}

// Decides what becomes of an add that the list does not hold: it has ended, a look is already due,
// the looks are used up, or another look is scheduled. When the share is given up, a share skipped
// in its favour gets its chance.
void NDNabroClientPlugIn::LookAgainForShare(const SmartNDPendingResponse& item, const QString& uri,
                                            int result, int waiting)
{
    const auto awaited = awaitedShares.find(uri);
    // OnNotifyRemoveShare erases the entry, so a missing one means the share ended in the
    // meantime.
    if (awaited == awaitedShares.end())
    {
        NDLogShareEnded(uri);
        ShowSkippedShare(waiting);
        return;
    }
    // A look already due finds this share as well.
    if (awaited->second.lookDue)
        return;
    // The add's own look and five more make six reads of the list before the share is given up.
    if (awaited->second.looksLeft <= 0)
    {
        ND_LOG(ND_LOG_WARNING,
               QStringLiteral("Share %1 is still not listed (result=%2) - not shown")
                   .arg(uri)
                   .arg(result));
        awaitedShares.erase(awaited);
        ShowSkippedShare(waiting);
        return;
    }
    --awaited->second.looksLeft;
    // Keeps a second add of the same URI from starting a timer of its own.
    awaited->second.lookDue = true;
    ND_LOG(ND_LOG_INFO, QStringLiteral("Share %1 is not listed yet (result=%2) - looking again")
                            .arg(uri)
                            .arg(result));
    // The bridge is the timer's context object, so Qt drops the call if the bridge is destroyed
    // first. Item and URI are captured by value because the caller's references may be gone by
    // then.
    QTimer::singleShot(options.timings.addShareMs, this,
                       [this, item, uri]
                       {
                           // Newer adds still waiting are shown in its place, as for any add.
                           const int waiting = NDDelayedResponseAddShare::PendingAddShares() + 1;
                           // Searched again rather than kept from above: a removal during the
                           // delay may have erased the entry.
                           const auto due = awaitedShares.find(uri);
                           if (due == awaitedShares.end())
                           {
                               NDLogShareEnded(uri);
                               ShowSkippedShare(waiting);
                               return;
                           }
                           // Must be cleared before the next attempt; otherwise LookAgainForShare
                           // would take this look for one still to come and schedule no further
                           // one.
                           due->second.lookDue = false;
                           OnNotifyAddShare(item, waiting);
                       });
}

// Shows the share that was passed over for a newer one, once that newer one has come to nothing.
// It sends no added notification, as the share was already announced when it was skipped.
void NDNabroClientPlugIn::ShowSkippedShare(int waiting)
{
    // While newer adds are waiting the skipped share stays remembered, and their outcome decides.
    if (skippedShare.isEmpty() || waiting > 1)
        return;
    // Taken out before the checks below, so a share is tried once at most, even if a check then
    // turns it down.
    const QString uri = std::exchange(skippedShare, QString());
    // The read sits between the two tests on purpose: it brings the current index up to date, and
    // a share already on view is left alone.
    if (singleScreenShareMode || GetAllShares() != 0 || windowShares.currentIndex != 0)
        return;
    const uint32_t entry = NDFindShare(windowShares, uri, windowShares.count);
    if (entry == 0)
        return;
    ND_LOG(
        ND_LOG_INFO,
        QStringLiteral("Showing share %1: the newer one it waited for came to nothing").arg(uri));
    SwitchToShare(static_cast<int>(entry));
    // Asked for again for lecture state 0, in which SwitchToShare queues no layout.
    SwitchToUi(NDPendingRequestsDefs::DoPreferredLayout, nullptr, 0);
}

// Carries out one action of the call window. The request belongs to this method and is deleted at
// the end, except for a failed start, where the request itself goes back as the answer.
void NDNabroClientPlugIn::HandleScreenSharingAction(NDRequestResponseScreenSharingAction* request)
{
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL Request"));
        return;
    }
    ND_LOG(ND_LOG_INFO, QStringLiteral("Handling screen sharing action request"));
    switch (request->GetAction())
    {
        case ND_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_SHARE:
        {
            ND_LOG(ND_LOG_INFO, QStringLiteral(">> ND_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_SHARE"));
            // The URI is looked up in the list as last read; one that is not found changes
            // nothing.
            const uint32_t entry =
                NDFindShare(windowShares, request->GetParticipantUri(), kNDLastShareEntry);
            if (entry != 0)
                SwitchToShare(static_cast<int>(entry));
            break;
        }
        case ND_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_NEXT:
        {
            ND_LOG(ND_LOG_INFO, QStringLiteral(">> ND_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_NEXT"));
            // The step past the last share goes to none: with 3 shares and the third current the
            // target is 4, which SwitchToShare turns into 0. The target is 0 as well when the
            // index last asked for lies beyond the present count.
            const uint32_t target =
                windowShares.newIndex > windowShares.count
                    ? 0
                    : std::min(windowShares.currentIndex, kNDLastShareEntry) + 1;
            SwitchToShare(static_cast<int>(target));
            break;
        }
        case ND_REQUEST_RESPONSE_SSA_TYPE_TURN_OFF_SHARE_VIEWING:
            ND_LOG(ND_LOG_INFO,
                   QStringLiteral(">> ND_REQUEST_RESPONSE_SSA_TYPE_TURN_OFF_SHARE_VIEWING"));
            SwitchToShare(0);
            break;
        case ND_REQUEST_RESPONSE_SSA_START_SHARING:
            ND_LOG(ND_LOG_INFO, QStringLiteral(">> ND_REQUEST_RESPONSE_SSA_START_SHARING"));
            if (!StartLocalShare(request))
            {
                // The call window already shows the share as started: it puts its button back
                // when told that nothing is shared.
                request->SetStatus(2);
                SendResponse(request);
                return;
            }
            break;
        case ND_REQUEST_RESPONSE_SSA_STOP_SHARING:
            ND_LOG(ND_LOG_INFO, QStringLiteral(">> ND_REQUEST_RESPONSE_SSA_STOP_SHARING"));
            // The sharing handle is kept on a stop, so the next start still sends an unshare
            // before its share.
            shareStartPending = false;
            api.sendEvent(NABRO_CLIENT_IN_EVENT_UNSHARE, nullptr, 0);
            ND_LOG(ND_LOG_INFO, QStringLiteral("Stop Sharing requested"));
            break;
        case ND_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS:
        {
            ND_LOG(ND_LOG_INFO,
                   QStringLiteral(">> ND_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS"));
            const auto record = NDReadWindowsAndDesktops(api);
            // A new object carries the list, with the request's origin copied so that the answer
            // can be matched; the request is deleted below.
            auto* answer = new NDRequestResponseScreenSharingAction();
            answer->SetAction(ND_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS);
            answer->SetOrigin(request->GetOrigin());
            PrepareLocalApplicationList(*record, answer);
            SendResponse(answer);
            break;
        }
        default:
            ND_LOG(ND_LOG_INFO, QStringLiteral(">> Unknown share request"));
            break;
    }
    delete request;
}

// Asks the library to share a screen or a window and returns true once the event is queued.
// Success here does not mean that the share runs: that shows later, when the own share is added.
bool NDNabroClientPlugIn::StartLocalShare(NDRequestResponseScreenSharingAction* request)
{
    const auto record = NDReadWindowsAndDesktops(api);
    // Rebuilt from a fresh reading because a screen request names its screen by position in this
    // list.
    localScreens.clear();
    const uint32_t screens = std::min(record->screenCount, kNDScreenEntries);
    for (uint32_t i = 0; i < screens; ++i)
        localScreens.append(NDGetText(record->screenIds[i], NDTextEncoding::Latin1));
    if (request->IsSingleScreenMode())
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("start sharing in single screen share mode"));
        singleScreenShareMode = true;
    }
    // A handle from an earlier start makes the unshare go out first, so the library gets the stop
    // before the new share.
    if (sharingHandle != 0)
    {
        api.sendEvent(NABRO_CLIENT_IN_EVENT_UNSHARE, nullptr, 0);
        ND_LOG(ND_LOG_INFO,
               QStringLiteral("Unsharing app/screen with handle = %1").arg(sharingHandle));
    }
    const uint32_t handle = request->GetWindowHandle();
    // Zeroed, so a window share goes out with an empty screen id.
    auto share = NDZeroedRecord<NabroClientInEventShareRecord>();
    if (request->IsShareScreen())
    {
        share.kind = 2;
        share.windowHandle = 1;
        // Valid positions run from 1 to the number of screens. With two screens, 3 is refused and
        // logged as ASKING = 2; the wider signed type lets 0 be logged as -1 instead of wrapping
        // round.
        if (handle == 0 || handle > static_cast<uint32_t>(localScreens.size()))
        {
            ND_LOG(ND_LOG_WARNING, QStringLiteral("out of bounds : SIZE = %1, ASKING = %2")
                                       .arg(localScreens.size())
                                       .arg(static_cast<qint64>(handle) - 1));
            return false;
        }
        const QString id = localScreens.at(static_cast<int>(handle - 1));
        ND_LOG(ND_LOG_INFO,
               QStringLiteral("Sharing screen with index : %1, id : %2").arg(handle).arg(id));
        NDPutText(share.screenId, kNDShareScreenIdWidth, id, NDTextEncoding::Latin1);
    }
    else
    {
        share.kind = 1;
        share.windowHandle = handle;
        ND_LOG(ND_LOG_INFO, QStringLiteral("Sharing window with handle: %1").arg(handle));
        // Only a window is brought to the front: a screen's handle is its position in the list,
        // not a window.
        if (options.activateWindow)
            options.activateWindow(handle);
        else
            NDActivateX11Window(handle);
    }
    // A refused event leaves the sharing handle and the pending flag untouched, and the caller
    // reports the failure.
    if (!api.sendEvent(NABRO_CLIENT_IN_EVENT_SHARE, &share, sizeof share))
        return false;
    shareStartPending = true;
    // For a screen this is its list position, not the fixed 1 that the event carries.
    sharingHandle = static_cast<int>(handle);
    ND_LOG(ND_LOG_INFO, QStringLiteral("Sharing app/screen with handle: %1").arg(handle));
    return true;
}

// Fills the answer with the windows and screens of the record. It also rebuilds the bridge's
// screen ids in the same order, so that they match the numbers given out.
void NDNabroClientPlugIn::PrepareLocalApplicationList(
    NabroClientRequestGetWindowsAndDesktops& record, NDRequestResponseScreenSharingAction* answer)
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("Number of app %1 ").arg(record.windowCount));
    QVector<NDSharedApplication> windows;
    // The log line above shows the library's own number; the loop keeps to the slots the record
    // has.
    const uint32_t windowCount = std::min(record.windowCount, kNDWindowEntries);
    for (uint32_t i = 0; i < windowCount; ++i)
        windows.push_back(
            NDSharedApplication(NDGetText(record.applicationNames[i], NDTextEncoding::Utf8),
                                NDGetText(record.windowTitles[i], NDTextEncoding::Utf8),
                                static_cast<int>(record.windowIds[i])));
    // The multi-share setting decides whether several windows of one presentation program become a
    // single entry.
    answer->AddApplications(windows, NDCustomizationManager::IsMultiShareOn());

    ND_LOG(ND_LOG_INFO, QStringLiteral("Number of desktops %1 ").arg(record.screenCount));
    localScreens.clear();
    const uint32_t screens = std::min(record.screenCount, kNDScreenEntries);
    for (uint32_t i = 0; i < screens; ++i)
    {
        const QString name = NDGetText(record.screenNames[i], NDTextEncoding::Utf8);
        const QString id = NDGetText(record.screenIds[i], NDTextEncoding::Latin1);
        ND_LOG(ND_LOG_DEBUG,
               QStringLiteral("...index=%1, name %2, windowId=%3)").arg(i).arg(name, id));
        ND_LOG(ND_LOG_INFO, QStringLiteral("...RESOLUTION=%1, %2), scale=%3")
                                .arg(record.nativeSizes[i].width)
                                .arg(record.nativeSizes[i].height)
                                .arg(1));
        localScreens.append(id);
        const NabroClientScreenRect& rect = record.screenRects[i];
        const NabroClientScreenRect& work = record.workAreas[i];
        // Screens are numbered from 1, the position StartLocalShare expects as the handle. The
        // size comes from the screen's rectangle, the origin and logical size from its work area;
        // the native size above is only logged.
        answer->GetScreens().push_back(NDSharedScreen(name, rect.width, rect.height, work.x, work.y,
                                                      static_cast<int>(i) + 1, work.width,
                                                      work.height));
    }
    answer->Debug();
}
