// The private out-events of the client library: portal results of the bridge's own portal
// requests, the portal data cache's progress, the automatic sign-in's progress and a few
// notifications. Every reader checks the payload's size first; the slot frees it.

#include <QUrl>
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "NDCustomizationManager.h"
#include "NDLog.h"
#include "NDNabroClientPlugIn.h"
#include "NDRequestResponseCallJoinInvite.h"
#include "NDRequestResponseDeviceChanged.h"
#include "NDRequestResponseGetChangePasswordHtmlUrl.h"
#include "NDRequestResponseInviteContent.h"
#include "NDRequestResponsePortalInfo.h"
#include "NDRequestResponsePortalPassword.h"
#include "NDRequestResponsePromptForRoomLink.h"
#include "NDRequestResponseRoomLock.h"
#include "NDRequestResponseSoftwareUpdate.h"
#include "NDRequestResponseStartMyConference.h"
#include "NDRequestResponseUpdateConferenceInfo.h"
#include "NDStateTexts.h"
#include "NabroClientPortalRecords.h"

namespace
{
// Copying the bytes out, rather than casting the pointer, lets a value be read from an offset that
// is not aligned for its type. T must be trivially copyable. Nothing is checked here: the caller
// must know that offset + sizeof(T) lies within the payload, which is what the two minimum-size
// tables below are for.
template <typename T>
T NDPrivateOutEventRead(const char* param, size_t offset)
{
    T value;
    std::memcpy(&value, param + offset, sizeof value);
    return value;
}

// A text field of width bytes (or up to the payload's end); a text without its NUL ends there.
QByteArray NDPrivateOutEventText(const char* param, NabroUint size, size_t offset, size_t width)
{
    // This test has to come before the subtraction below: both operands are unsigned, so an offset
    // past the end would wrap to a huge length. An offset equal to the size is a normal case and
    // means that an optional trailing text was left out.
    if (offset >= size)
        return QByteArray();
    // For example, with size 300, offset 258 and width 300, min(300, 42) allows 42 bytes, so the
    // search for the NUL cannot run past the payload. Callers may therefore pass the whole payload
    // size as the width of a last field that has no fixed length.
    const size_t bounded = std::min<size_t>(width, size - offset);
    const char* start = param + offset;
    const void* nul = std::memchr(start, '\0', bounded);
    const size_t length = nul ? static_cast<const char*>(nul) - start : bounded;
    // The QByteArray holds its own copy of the bytes, so the text stays valid after the payload is
    // freed.
    return QByteArray(start, static_cast<qsizetype>(length));
}

// The fewest bytes each handled event's reader needs; 4 (the first word) for the others.
NabroUint NDPrivateOutEventMinimumSize(uint32_t event)
{
    // DispatchPrivateOutEvent reads fixed offsets without checking them again, so a new case there
    // that reads beyond the first 4 bytes needs its own row here.
    switch (event)
    {
        case 201100:  // sound handle
            // The handle is read as one 64-bit value from offset 0.
            return 8;
        case 201700:  // acknowledged flag, portal address; the room key may be empty
            // This makes 258 bytes: the flag at offset 0 and the portal at offsets 1 to 257. The
            // key starts at 258, so a payload of exactly 258 bytes gives an empty key.
            return 1 + 257;
        case 202100:  // device kind, change kind; the name may be empty
            // Two 32-bit values at offsets 0 and 4. The name starts at offset 8, so at exactly 8
            // bytes it reads as empty.
            return 8;
        case 200900:  // the head
            return sizeof(NabroClientPrivateSoapOutEvent);
        default:
            return 4;
    }
}

// The fewest bytes of a portal result whose fields the bridge reads here; the head's size for
// the others.
NabroUint NDPortalResultMinimumSize(uint32_t code)
{
    // Fixed records are asked for whole. Where a text is the last field needed, its offset plus 1
    // is enough, because NDPrivateOutEventText stops at the payload's end and the library need not
    // send the field at full width.
    switch (code)
    {
        case 1:
            return offsetof(NabroClientPrivateSoapOutEventClientVersion, installerUri) + 1;
        case 2:  // the progress reports carry only the state and the percentage
            return offsetof(NabroClientPrivateSoapOutEventFileDownload, progressPercent) +
                   sizeof(double);
        case 5:
        case 56:
        case 58:
            return sizeof(NabroClientPrivateSoapOutEventJoin);
        case 7:
        case 27:
        case 28:
        case 40:
        case 41:
        case 43:
        case 44:
        case 46:
        case 47:
        case 48:
        case 49:
            return sizeof(NabroClientPrivateSoapOutEventResult);
        // Code 45 goes to the same handler as codes 27 to 49 around it, but its record is a
        // different one, hence its own row.
        case 45:
            return sizeof(NabroClientPrivateSoapOutEventWebcastUrl);
        case 51:
            return sizeof(NabroClientPrivateSoapOutEventInviteContent);
        case 50:
            return offsetof(NabroClientPrivateSoapOutEventScheduledRoom, roomURL) + 1;
        case 70:
            return offsetof(NabroClientPrivateSoapOutEventPortalPrefix, portalPrefix) + 1;
        case 75:
            return offsetof(NabroClientPrivateSoapOutEventChangePasswordUrl, changePasswordURL) + 1;
        case 4:
            return offsetof(NabroClientPrivateSoapOutEventBrowserAccessKey, browserAccessKey) + 1;
        case 62:
            return offsetof(NabroClientPrivateSoapOutEventModeratorUrl, moderatorURL) + 1;
        case 12:  // up to the records, which are read as far as the payload holds them
            return offsetof(NabroClientPrivateSoapOutEventSearch, entities);
        case 55:
            return sizeof(NabroClientPrivateSoapOutEventGetPortalFeaturesAnonymous);
        case 81:
            return sizeof(NabroClientPrivateSoapOutEventGetLoginType);
        default:
            // Codes 13, 15, 30, 32, 52, 57, 59 and 74 have a handler but no row above, so for them
            // just the head is known to be present. Those handlers get the size as well and have
            // to check whatever they read after the head.
            return sizeof(NabroClientPrivateSoapOutEvent);
    }
}

// Join status of a failed join from the portal's failure detail.
int NDPortalJoinStatusFromDetail(uint32_t detail)
{
    // Used for request codes 5 and 56. It never returns 0, the value that code 5 treats as "no
    // failure", so a status taken from here leads to an answer for the waiting request. Details
    // that are not listed give 1, the general failure.
    switch (detail)
    {
        case 4:
            return 3;
        case 6:
            return 2;
        case 7:
        case 10:
            return 4;
        default:
            return 1;
    }
}

// Shared by both size checks. A short portal result is logged under the number of the out-event
// that carried it, not under its request code.
void NDPrivateOutEventShort(uint32_t event, NabroUint size)
{
    ND_LOG(ND_LOG_WARNING,
           QStringLiteral("Short payload for out-event %1 (%2 bytes)").arg(event).arg(size));
}

// The scheme, host and path of an address; its query and fragment can carry a sign-in token.
QString NDPrivateOutEventAddressForLog(const QString& address)
{
    // This is for log lines only; the responses carry the full address. An address with the path
    // /room, a query and a fragment is logged up to and including /room, and a user name or
    // password before the host is dropped too.
    return QUrl(address).toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}
}  // namespace

// Ownership of param ends here: whichever branch runs, even when the event is ignored, control
// reaches the free at the bottom. An early return added in between would leak the payload.
void NDNabroClientPlugIn::OnPrivateOutEvent(NabroClientPrivateOutEvent event, NabroVoidPtr param,
                                            NabroUint paramSize, NabroVoidPtr)
{
    // The hook runs ahead of the shutdown, null and size checks, so it also sees events that are
    // then dropped, and it must cope with a null or short payload.
    if (options.outEventSlotHook)
        options.outEventSlotHook(true, event, param, paramSize);
    // Once shutdown has begun, events are no longer dispatched, but their payloads are still
    // freed.
    const bool quitting = shutdownState != 0 || closing.load();
    // The alarms' published twins are handled with the published events.
    const bool alarm = event == NABRO_CLIENT_PRIVATE_OUT_EVENT_ALARM_RAISED ||
                       event == NABRO_CLIENT_PRIVATE_OUT_EVENT_ALARM_CLEARED;
    // The sign-in's rows come first: they check their own sizes (the portal's communication
    // status is 2 bytes).
    if (!quitting && !alarm && param != nullptr &&
        DispatchSignInPrivateOutEvent(event, static_cast<const char*>(param), paramSize))
    {
    }
    else if (!quitting && !alarm && param != nullptr && paramSize >= 4)
    {
        // The enclosing test guarantees 4 bytes, enough for the first word. This one asks for what
        // the particular event needs, so that the dispatcher can read its fields without further
        // checks.
        if (paramSize < NDPrivateOutEventMinimumSize(event))
            NDPrivateOutEventShort(event, paramSize);
        else
            DispatchPrivateOutEvent(event, static_cast<const char*>(param), paramSize);
    }
    // Freeing a null pointer does nothing, so events without a payload need no case of their own.
    // The handlers above have returned by now; any pointer into param that they kept would dangle
    // from here on.
    std::free(param);
}

// Expects param to be non-null and size to have passed NDPrivateOutEventMinimumSize. The payload
// still belongs to OnPrivateOutEvent and is valid only until this call returns.
void NDNabroClientPlugIn::DispatchPrivateOutEvent(uint32_t event, const char* param, NabroUint size)
{
    switch (event)
    {
        case NABRO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_CHANGED:
        {
            // The public event's twin with the same count, whose "---> Participants: N" line
            // names each new count at INFO: this one at DEBUG.
            const uint32_t count = NDPrivateOutEventRead<uint32_t>(param, 0);
            ND_LOG(ND_LOG_DEBUG,
                   QStringLiteral("ND <- NABRO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_CHANGED"));
            auto* info = new NDRequestResponseUpdateConferenceInfo();
            info->SetInfoKind(2);
            info->SetParticipantCount(static_cast<int>(count));
            PostToController(info);
            break;
        }
        case NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP:
            // The portal results share this one out-event and are told apart by the request code
            // in their head, so they get a dispatcher and a size table of their own.
            OnPortalResult(param, size);
            break;
        case NABRO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE:
            OnPortalDataCacheEvent(param, size);
            break;
        case NABRO_CLIENT_PRIVATE_OUT_EVENT_SOUND_FINISHED:
            ND_LOG(ND_LOG_INFO, QStringLiteral("Sound played"));
            ND_LOG(
                ND_LOG_DEBUG,
                QStringLiteral("Sound played %1").arg(NDPrivateOutEventRead<uint64_t>(param, 0)));
            break;
        case NABRO_CLIENT_PRIVATE_OUT_EVENT_GUEST_CONFERENCE_BEGIN_PROMPT:
        {
            ND_LOG(ND_LOG_INFO,
                   QStringLiteral(
                       "ND <- NABRO_CLIENT_PRIVATE_OUT_EVENT_GUEST_CONFERENCE_BEGIN_PROMPT"));
            // A web page's sign-in comes as its whole join request, told from a client link
            // (flag, portal, key) by its size: its portal is a field of its own, and it carries
            // no room key. Read as a link, its first field, the manager's host, would stand for
            // the portal from its second character on.
            const bool signIn = size == sizeof(NabroClientSignedInRecord);
            const QString portal = QString::fromLatin1(
                signIn ? NDPrivateOutEventText(param, size,
                                               offsetof(NabroClientSignedInRecord, portalAddress),
                                               sizeof NabroClientSignedInRecord::portalAddress)
                       : NDPrivateOutEventText(param, size, 1, 257));
            // The key has no fixed width: passing size as the width lets it run to its NUL or to
            // the payload's end, whichever comes first.
            const QString key =
                signIn ? QString()
                       : QString::fromLatin1(NDPrivateOutEventText(param, size, 1 + 257, size));
            // The room key opens the room: it stays out of the log.
            ND_LOG(ND_LOG_DEBUG,
                   QStringLiteral("Guest confernece  portal: %1, and key=%2").arg(portal, "***"));
            auto* prompt = new NDRequestResponsePromptForRoomLink();
            prompt->SetPortal(portal);
            prompt->SetRoomKey(key);
            // In a sign-in record the first byte belongs to the manager's host and is no flag, so
            // it must not be looked at there.
            prompt->SetAcknowledged(!signIn && param[0] == 1);
            SendResponse(prompt);
            break;
        }
        case NABRO_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS:
            // The automatic sign-in's outcome is read with the sign-in's feature.
            ND_LOG(ND_LOG_INFO,
                   QStringLiteral("ND <- NABRO_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS"));
            break;
        case NABRO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED:
            ND_LOG(ND_LOG_INFO,
                   QStringLiteral("ND <- NABRO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED"));
            SwitchToUi(NDPendingRequestsDefs::DoExternalLoginStarted, param,
                       static_cast<int>(size));
            break;
        case NABRO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL:
            ND_LOG(ND_LOG_INFO,
                   QStringLiteral("ND <- NABRO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL"));
            autoLoginOutcome = 2;
            break;
        case NABRO_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE_CHANGED:
        {
            ND_LOG(
                ND_LOG_INFO,
                QStringLiteral("ND <- NABRO_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE_CHANGED"));
            auto* changed = new NDRequestResponseDeviceChanged();
            // The kind and the change arrive as the library's own numbers and are translated
            // before they go into the response, so that its readers do not depend on the library's
            // numbering.
            changed->SetDeviceKind(NDDeviceTypeFromClient(
                static_cast<int>(NDPrivateOutEventRead<uint32_t>(param, 0))));
            changed->SetState(NDDeviceChangeFromClient(
                static_cast<int>(NDPrivateOutEventRead<uint32_t>(param, 4))));
            changed->SetDeviceName(QString::fromLatin1(NDPrivateOutEventText(param, size, 8, 128)));
            SendResponse(changed);
            break;
        }
        // Sent by the library, of no use here (the participants limit comes again as out-event
        // 1800, which is read).
        case NABRO_CLIENT_PRIVATE_OUT_EVENT_SHARE_ADDED:
        case NABRO_CLIENT_PRIVATE_OUT_EVENT_SHARE_REMOVED:
        case NABRO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_LIMIT:
        case NABRO_CLIENT_PRIVATE_OUT_EVENT_CONFIGURATION:
        case NABRO_CLIENT_PRIVATE_OUT_EVENT_UNNAMED_201300:
        case NABRO_CLIENT_PRIVATE_OUT_EVENT_UNNAMED_201400:
        case NABRO_CLIENT_PRIVATE_OUT_EVENT_UNNAMED_202000:
        case NABRO_CLIENT_PRIVATE_OUT_EVENT_UNNAMED_202110:
        case NABRO_CLIENT_PRIVATE_OUT_EVENT_UNNAMED_250003:
        case NABRO_CLIENT_PRIVATE_OUT_EVENT_FRAMEWORK_STARTED:
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("Private OUT event %1, not used here").arg(event));
            break;
        default:
            // An event known to be unused is logged at DEBUG above, while an unknown one is a
            // WARNING, so an event newly sent by the library stands out in the log.
            ND_LOG(ND_LOG_WARNING, QStringLiteral("Unprocessed private OUT event: %1").arg(event));
            break;
    }
}

void NDNabroClientPlugIn::OnPortalResult(const char* param, NabroUint size)
{
    // The head is read before the size check in this method, because the request code it holds
    // selects the row to check against. The caller must therefore have made sure that a whole head
    // is present.
    const auto head = NDPrivateOutEventRead<NabroClientPrivateSoapOutEvent>(param, 0);
    const uint32_t code = head.requestCode;
    // This is the library's own verdict on the request, with 0 for success. Some records carry a
    // second result from the portal after the head; codes 5 and 7 decide on that one instead, and
    // there 1000 means success.
    const uint32_t error = head.pluginResult;
    ND_LOG(ND_LOG_DEBUG,
           QStringLiteral("NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP requestType:(%1)").arg(code));
    // The check applies whatever pluginResult says: a failed result also has to be as long as its
    // row demands, or it is logged and dropped before the switch.
    if (size < NDPortalResultMinimumSize(code))
    {
        NDPrivateOutEventShort(NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP, size);
        return;
    }
    // Offset of the first field after the head. Codes 5 and 7 read their result through it, which
    // holds as long as their records start with the head and place the result directly behind it.
    constexpr size_t kResultOffset = sizeof(NabroClientPrivateSoapOutEvent);
    switch (code)
    {
        case 1:
        {
            auto* update = new NDRequestResponseSoftwareUpdate();
            update->SetOperation(0);
            update->SetErrorCode(static_cast<int>(error));
            if (error == 0)
            {
                update->SetPortalVersion(QString::fromLatin1(NDPrivateOutEventText(
                    param, size, offsetof(NabroClientPrivateSoapOutEventClientVersion, currentTag),
                    32)));
                update->SetDownloadUrl(QString::fromLatin1(NDPrivateOutEventText(
                    param, size,
                    offsetof(NabroClientPrivateSoapOutEventClientVersion, installerUri), 936)));
            }
            // The response goes out on failure too, with the error code and without version or
            // address, so the requester is not left waiting.
            SendResponse(update);
            break;
        }
        case 5:
        {
            const uint32_t result = NDPrivateOutEventRead<uint32_t>(param, kResultOffset);
            const uint32_t detail = NDPrivateOutEventRead<uint32_t>(
                param, offsetof(NabroClientPrivateSoapOutEventJoin, faultType));
            ND_LOG(ND_LOG_DEBUG,
                   QStringLiteral("NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP/"
                                  "NABRO_CLIENT_PRIVATE_SOAP_JOIN_CONFERENCE result: %1")
                       .arg(result));
            // No join is waiting, either because none was asked for or because an earlier result
            // has already answered it.
            if (pendingCallJoinInvite == nullptr)
                break;
            switch (result)
            {
                case 1000:
                    pendingCallJoinInvite->SetJoinStatus(0);
                    break;
                case 1004:
                    pendingCallJoinInvite->SetJoinStatus(2);
                    break;
                case 1005:
                    pendingCallJoinInvite->SetJoinStatus(3);
                    break;
                case 1021:
                    pendingCallJoinInvite->SetJoinStatus(4);
                    break;
                default:
                    ND_LOG(ND_LOG_DEBUG, QStringLiteral("unmatched value= %1").arg(result));
                    break;
            }
            // This runs after the switch and has the last word for any result but 1000. Result
            // 1004 with detail 4, for example, first sets status 2 and then ends with status 3.
            if (result != 1000)
            {
                ND_LOG(ND_LOG_WARNING,
                       QStringLiteral("NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP/"
                                      "NABRO_CLIENT_PRIVATE_SOAP_JOIN_CONFERENCE error: %1")
                           .arg(detail));
                pendingCallJoinInvite->SetJoinStatus(NDPortalJoinStatusFromDetail(detail));
            }
            // Status 0 means that the portal accepted the join. Nothing is sent then and the
            // request stays pending, so that later events can still complete it.
            if (pendingCallJoinInvite->GetJoinStatus() != 0)
            {
                SendResponse(pendingCallJoinInvite);
                // Clearing the pointer after sending keeps a later result of code 5 or 56 from
                // answering the same request twice.
                pendingCallJoinInvite = nullptr;
            }
            break;
        }
        case 7:
        {
            const uint32_t result = NDPrivateOutEventRead<uint32_t>(param, kResultOffset);
            ND_LOG(ND_LOG_DEBUG,
                   QStringLiteral("NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP/"
                                  "NABRO_CLIENT_PRIVATE_SOAP_START_MY_CONFERENCE result: %1")
                       .arg(result));
            // Result 1000 leaves the request pending and sends nothing from here. Any other result
            // ends it with an error response, and the pointer is cleared so that it is answered
            // once.
            if (pendingStartMyConference != nullptr && result != 1000)
            {
                ND_LOG(ND_LOG_WARNING,
                       QStringLiteral("NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP/"
                                      "NABRO_CLIENT_PRIVATE_SOAP_START_MY_CONFERENCE result: %1")
                           .arg(result));
                pendingStartMyConference->SetErrorCode(13);
                pendingStartMyConference->SetStatus(2);
                SendResponse(pendingStartMyConference);
                pendingStartMyConference = nullptr;
            }
            break;
        }
        case 56:
        {
            if (pendingCallJoinInvite == nullptr)
                break;
            // On success the join goes on: the request stays pending with status 1, and the call
            // attempt timer is stopped and started again, so its time counts from this answer. The
            // start goes through SwitchToUi rather than being called directly.
            if (error == 0)
            {
                pendingCallJoinInvite->SetStatus(1);
                StopCallAttemptTimer(true);
                SwitchToUi(NDPendingRequestsDefs::DoStartCallAttemptTimer, nullptr, 0);
                break;
            }
            // On failure the portal's detail decides: 6 gives join status 2, 7 and 10 give 4, and
            // an unlisted one such as 9 gives 1. The request is then answered and cleared, as for
            // code 5.
            const int joinStatus = NDPortalJoinStatusFromDetail(NDPrivateOutEventRead<uint32_t>(
                param, offsetof(NabroClientPrivateSoapOutEventJoin, faultType)));
            pendingCallJoinInvite->SetStatus(2);
            pendingCallJoinInvite->SetJoinStatus(joinStatus);
            if (joinStatus == 1)
            {
                StopCallAttemptTimer(true);
                SwitchToUi(NDPendingRequestsDefs::DoStartCallAttemptTimer, nullptr, 0);
            }
            SendResponse(pendingCallJoinInvite);
            pendingCallJoinInvite = nullptr;
            break;
        }
        case 42:
        {
            auto* password = new NDRequestResponsePortalPassword();
            if (error != 0)
                password->SetErrorCode(11);
            // The response carries the marker in place of a password on success and on failure
            // alike; only the error code tells the two apart.
            password->SetText(QString::fromLatin1(NDUnchangedPasswordMarker));
            SendResponse(password);
            break;
        }
        case 50:
            OnScheduledRoomResult(param, size);
            break;
        case 53:
            ND_LOG(ND_LOG_DEBUG,
                   QStringLiteral(
                       "The now disfunctional NABRO_CLIENT_PRIVATE_SOAP_GENERATE_AUTHTOKEN"));
            break;
        case 55:
        {
            NabroClientPrivateSoapOutEventGetPortalFeaturesAnonymous features;
            // The record is copied into a local, which gives the handler a properly aligned
            // struct. Its row in the size table asks for the whole record, so the copy stays
            // inside the payload. The pointer passed on is valid only during the call.
            std::memcpy(&features, param, sizeof features);
            OnHandleAnonymousPortalFeatures(&features);
            break;
        }
        case 70:
        {
            auto* info = new NDRequestResponsePortalInfo();
            if (error != 0)
                ND_LOG(ND_LOG_WARNING, QStringLiteral("get portal prefix failed"));
            else
                info->SetPortalPrefix(QString::fromLatin1(NDPrivateOutEventText(
                    param, size, offsetof(NabroClientPrivateSoapOutEventPortalPrefix, portalPrefix),
                    17)));
            // Sent in both cases. After a failure the prefix is simply not set, and no error code
            // is added.
            SendResponse(info);
            break;
        }
        case 75:
        {
            ND_LOG(
                ND_LOG_DEBUG,
                QStringLiteral("NABRO_CLIENT_PRIVATE_SOAP_GET_CHANGE_PASSWORD_HTML_URL_WITH_TOKEN "
                               "-- error: %1  requestid: %2")
                    .arg(error)
                    .arg(head.requestId));
            auto* page = new NDRequestResponseGetChangePasswordHtmlUrl();
            if (error != 0)
            {
                ND_LOG(ND_LOG_ERROR,
                       QStringLiteral(
                           "error with "
                           "NABRO_CLIENT_PRIVATE_SOAP_GET_CHANGE_PASSWORD_HTML_URL_WITH_TOKEN :%1")
                           .arg(error));
                page->SetErrorCode(12);
            }
            else
            {
                const QString address = QString::fromLatin1(NDPrivateOutEventText(
                    param, size,
                    offsetof(NabroClientPrivateSoapOutEventChangePasswordUrl, changePasswordURL),
                    257));
                // The address carries a sign-in token in its query.
                ND_LOG(ND_LOG_DEBUG, QStringLiteral("HTML5 change passwd URL is :%1")
                                         .arg(NDPrivateOutEventAddressForLog(address)));
                // The requester gets the address complete with its query, since the token in it is
                // needed to open the page; only the log line is shortened.
                page->SetUrl(address);
            }
            SendResponse(page);
            break;
        }
        case 81:
        {
            NabroClientPrivateSoapOutEventGetLoginType loginType;
            // Copied whole for the same reasons as the record of code 55, and likewise valid for
            // the handler only during the call.
            std::memcpy(&loginType, param, sizeof loginType);
            ND_LOG(ND_LOG_INFO, QStringLiteral("LoginType=%1").arg(loginType.loginType));
            OnHandleLoginType(&loginType);
            break;
        }
        case 12:
            SendRoomLockFromSearch(param, size);
            break;
        case 13:
            OnPendingRoomListing(param, size);
            break;
        case 15:
            OnContactOwnerResult(param, size);
            break;
        case 52:
            OnConferenceIdResult(param, size);
            break;
        case 74:
            OnGetAttendeesList(param, size);
            break;
        case 4:
            OnPortalPageResult(error, param, size);
            break;
        case 62:
            OnModeratorPageResult(error, param, size);
            break;
        case 30:
        case 32:
            OnRoomLockResult(code, param, size);
            break;
        case 2:
            OnDownloadResult(param, size);
            break;
        case 27:
        case 28:
        case 40:
        case 41:
        case 43:
        case 44:
        case 45:
        case 46:
        case 47:
        case 48:
        case 49:
            // These codes share one handler, so the code is passed along to tell it which request
            // the result answers.
            OnRoomSettingResult(code, param, size);
            break;
        case 51:
            OnInviteContentResult(param, size);
            break;
        case 57:
        case 58:
        case 59:
            // Of these three codes only 58 has a row in the size table; for 57 and 59 the handler
            // can rely on no more than the head.
            OnRoomLinkResult(code, param, size);
            break;
        // Answers built with the features that own them (portal features, banners): until then
        // the record is read by nobody.
        case 54:
        case 61:
            break;
        default:
            ND_LOG(
                ND_LOG_WARNING,
                QStringLiteral(
                    "Unprocessed NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP:(%1) error: (%2) status(%3)")
                    .arg(code)
                    .arg(error)
                    .arg(head.httpStatus));
            break;
    }
}

// Builds one invitation response and sends it on both paths. OnPortalResult has checked that the
// payload reaches at least the first byte of the room address; the texts may be cut short or
// absent, and NDPrivateOutEventText then returns what there is.
void NDNabroClientPlugIn::OnScheduledRoomResult(const char* param, NabroUint size)
{
    const auto head = NDPrivateOutEventRead<NabroClientPrivateSoapOutEvent>(param, 0);
    ND_LOG(ND_LOG_DEBUG,
           QStringLiteral(
               "NABRO_CLIENT_PRIVATE_SOAP_CREATE_SCHEDULED_ROOM -- error: %1  requestid: %2")
               .arg(head.pluginResult)
               .arg(head.requestId));
    auto* invitation = new NDRequestResponseInviteContent(invitationCaller);
    if (head.pluginResult != 0)
    {
        ND_LOG(ND_LOG_ERROR,
               QStringLiteral("error with NABRO_CLIENT_PRIVATE_SOAP_CREATE_SCHEDULED_ROOM :%1")
                   .arg(head.pluginResult));
        invitation->SetErrorCode(12);
        // The portal's "Operation not found" (500 from the library): a portal without scheduled
        // rooms, not one that failed to make this one.
        using Room = NabroClientPrivateSoapOutEventScheduledRoom;
        // The size test stands first so that the result is not read from a payload that ends
        // before it. Error code 12 is set either way: a result of 500 adds the unsupported mark,
        // and any other result leaves a plain failure.
        invitation->SetUnsupported(size >= offsetof(Room, result) + sizeof(uint32_t) &&
                                   NDPrivateOutEventRead<uint32_t>(param, offsetof(Room, result)) ==
                                       500);
        SendResponse(invitation);
        return;
    }
    using Room = NabroClientPrivateSoapOutEventScheduledRoom;
    const QString link = QString::fromLatin1(
        NDPrivateOutEventText(param, size, offsetof(Room, roomURL), sizeof(Room::roomURL)));
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Created NABRO_CLIENT_PRIVATE_SOAP_CREATE_SCHEDULED_ROOM "
                                        "with content and with url:%1")
                             .arg(NDPrivateOutEventAddressForLog(link)));
    // The body and the subject are decoded as UTF-8 because they may hold text in any language,
    // while the address is read as Latin-1. The widths come from the record's own fields and so
    // follow its layout.
    invitation->SetBody(QString::fromUtf8(NDPrivateOutEventText(
        param, size, offsetof(Room, inviteContent), sizeof(Room::inviteContent))));
    QString subject = QString::fromUtf8(NDPrivateOutEventText(
        param, size, offsetof(Room, inviteSubject), sizeof(Room::inviteSubject)));
    // The subject is empty when the portal sent none and also when the payload ends before that
    // field. The customizable title then takes its place, so the invitation does not go out
    // without a subject.
    if (subject.isEmpty())
        subject = NDCustomizationManager::GetText("APP_STRINGS_UND_INVITE_TITLE");
    invitation->SetSubject(subject);
    invitation->SetReplyKind(2);
    invitation->SetRoomUrl(link);
    invitation->SetContentType(3);
    SendResponse(invitation);
}
