// Small bridge operations other parts call at fixed points: the portal-service result of a direct
// call, the scheduled-room request of an invitation, the download watchdog, the search for the
// conference's own entity, and the sign-in page's "forgot password" links.

#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "NDClientRecord.h"
#include "NDLog.h"
#include "NDNabroClientPlugIn.h"
#include "NDRequestResponseCallJoinInvite.h"
#include "NDRequestResponseInviteContent.h"
#include "NDRequestResponseRoomLock.h"
#include "NDRequestResponseSoftwareUpdate.h"
#include "NDSettings.h"
#include "NDTranslate.h"
#include "NabroClientPortalRecords.h"

namespace
{
// The private in-event that asks the portal for a scheduled room.
struct NDAlertsScheduledRoomRecord
{
    uint32_t requestCode;
    uint32_t requestId;
    // This byte sits at offset 8, and the record is sent at its full sizeof, 12 bytes with the
    // usual four-byte alignment. Adding or widening a field changes what the library receives.
    uint8_t withPin;
};

// Fills the link format with the escaped portal and the translated text in one pass, so that a
// "%2" inside the address stays as it is.
QString NDAlertsForgotPasswordLink(const QString& portal, const char* format)
{
    const QString text = NDTranslate("APP_STRINGS_CASWNT_FORGOT_PASSWORD");
    QString address = portal.trimmed();
    // "host" and "host:port" are web addresses without their scheme; "name:text" is another
    // scheme's address.
    static const QRegularExpression otherScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:(?!\\d)"));
    // A portal of "host:8443" has no "://", and the pattern refuses a colon followed by a digit,
    // so it gets the https prefix. "mailto:x" matches the pattern, keeps its own scheme and is
    // turned away by the scheme check below.
    if (!address.contains(QStringLiteral("://")) && !otherScheme.match(address).hasMatch())
        address.prepend(QStringLiteral("https://"));
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QStringLiteral("https") && scheme != QStringLiteral("http")))
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("No forgot-password link for a portal address "
                                              "that is not http or https"));
        // The page still shows the translated words, escaped but without an anchor around them.
        return text.toHtmlEscaped();
    }
    // Escaping turns a double quote in the address into an entity, so it cannot close the href
    // attribute early.
    return QString::fromLatin1(format).arg(address.toHtmlEscaped(), text.toHtmlEscaped());
}
}  // namespace

QString NDClassicForgotPasswordLink(const QString& portal)
{
    return NDAlertsForgotPasswordLink(portal, "<a href=\"%1/flex.html\">%2</a>");
}

QString NDHtml5ForgotPasswordLink(const QString& portal)
{
    return NDAlertsForgotPasswordLink(portal, "<a href=\"%1/forgotpassword.html\">%2</a>");
}

// Returns a pointer into the caller's array, valid as long as that array lives, or nullptr when no
// entity matches. A count of 0 reads nothing, so entities may then be null.
const NabroClientPortalEntity* NDNabroClientPlugIn::FindConferenceEntity(
    const NabroClientPortalEntity* entities, uint32_t count) const
{
    for (uint32_t i = 0; i < count; ++i)
    {
        const NabroClientPortalEntity& entity = entities[i];
        if (NDGetText(entity.entityID, NDTextEncoding::Utf8) != conferenceEntityId)
            continue;
        // The display name narrows the match when it is known. With an empty conferenceDisplayName
        // the first entity with the right ID wins.
        if (!conferenceDisplayName.isEmpty() &&
            NDGetText(entity.displayName, NDTextEncoding::Utf8) != conferenceDisplayName)
            continue;
        return &entity;
    }
    return nullptr;
}

// Turns a search answer into a room-lock response for the current conference. It sends one
// response for each payload that reaches the entities, even when the conference is not among them.
void NDNabroClientPlugIn::SendRoomLockFromSearch(const char* param, NabroUint size)
{
    constexpr size_t kFirst = offsetof(NabroClientPrivateSoapOutEventSearch, entities);
    if (size < kFirst)
        return;  // the callers have logged it
    // As many records as the count says, and as many as the payload holds.
    uint32_t count = 0;
    std::memcpy(&count, param + offsetof(NabroClientPrivateSoapOutEventSearch, count),
                sizeof count);
    // The smallest of three limits wins: a count of 12 with room for 3 whole records gives 3, and
    // a count of 12 with room for 20 gives 10. The division drops a partial record at the end.
    count = std::min<uint32_t>(
        {count, 10u, static_cast<uint32_t>((size - kFirst) / sizeof(NabroClientPortalEntity))});
    // The records are copied out of the raw payload, which carries no promise of alignment, before
    // their fields are read. The pointer found below points into this vector, so it must not
    // outlive the method.
    std::vector<NabroClientPortalEntity> entities(count);
    if (count > 0)
        std::memcpy(entities.data(), param + kFirst, count * sizeof(NabroClientPortalEntity));
    const NabroClientPortalEntity* found = FindConferenceEntity(entities.data(), count);
    auto* lock = new NDRequestResponseRoomLock();
    // The state is the conference room's: the answer names it.
    lock->SetRoomId(conferenceEntityId);
    lock->SetLockOperation(0);
    // A conference that the search did not return is reported as unlocked, the same as one whose
    // isLocked is anything but 1.
    lock->SetLocked(found != nullptr && found->isLocked == 1);
    SendResponse(lock);
}

void NDNabroClientPlugIn::OnOutEventPortalService(const char* param, NabroUint size)
{
    // Both leading words, 4 bytes each, are read below whatever the service type is, so a payload
    // under 8 bytes is dropped first.
    if (size < 8)
    {
        ND_LOG(ND_LOG_WARNING,
               QStringLiteral("Short payload for out-event %1 (%2 bytes)").arg(3000).arg(size));
        return;
    }
    uint32_t serviceType = 0;
    uint32_t result = 0;
    std::memcpy(&serviceType, param, 4);
    std::memcpy(&result, param + 4, 4);
    switch (serviceType)
    {
        case 0:
            ND_LOG(ND_LOG_INFO, QStringLiteral("ND <- NABRO_CLIENT_OUT_EVENT_PORTAL_SERVICE("
                                               "NABRO_CLIENT_SERVICE_TYPE_DIRECT_CALL)"));
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("NABRO_CLIENT_OUT_EVENT_PORTAL_SERVICE/"
                                                "NABRO_CLIENT_SERVICE_TYPE_DIRECT_CALL result: %1")
                                     .arg(result));
            // Result 1000 leaves the pending attempt as it is. Any other result ends it as failed,
            // and a result with no attempt pending has nobody to answer.
            if (pendingCallJoinInvite == nullptr || result == 1000)
                break;
            ND_LOG(ND_LOG_WARNING,
                   QStringLiteral("NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP/"
                                  "NABRO_CLIENT_PRIVATE_SOAP_DIRECT_CALL result: %1")
                       .arg(result));
            pendingCallJoinInvite->SetErrorCode(14);
            pendingCallJoinInvite->SetStatus(2);
            pendingCallJoinInvite->SetOutcomeType(2);
            SendResponse(pendingCallJoinInvite);
            // The request has been handed to SendResponse, so the pointer is dropped; a later
            // result would otherwise answer the same request again.
            pendingCallJoinInvite = nullptr;
            break;
        case 1:
            // The portal's search answer with the service and its result in place of its head's
            // first two words.
            ND_LOG(ND_LOG_INFO, QStringLiteral("ND <- NABRO_CLIENT_OUT_EVENT_PORTAL_SERVICE("
                                               "NABRO_CLIENT_SERVICE_SEARCH)"));
            if (size < offsetof(NabroClientPrivateSoapOutEventSearch, entities))
            {
                ND_LOG(ND_LOG_WARNING, QStringLiteral("Short payload for out-event %1 (%2 bytes)")
                                           .arg(3000)
                                           .arg(size));
                break;
            }
            SendRoomLockFromSearch(param, size);
            break;
        default:
            ND_LOG(ND_LOG_WARNING,
                   QStringLiteral("ND <- NABRO_CLIENT_OUT_EVENT_PORTAL_SERVICE(UNKNOWN EVENT)"));
            break;
    }
}

// Takes ownership of the request and deletes it once the event has been tried. No response is sent
// from here, and a refused event is just logged.
void NDNabroClientPlugIn::HandleScheduleMeetingRequest(NDRequestResponseInviteContent* request)
{
    if (request == nullptr)
        return;
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Handle request to Create scheduled room meeting"));
    NDAlertsScheduledRoomRecord record = NDZeroedRecord<NDAlertsScheduledRoomRecord>();
    record.requestCode = 50;
    record.requestId = static_cast<uint32_t>(NDNextRequestId());
    record.withPin = request->IsWithPin() ? 1 : 0;
    // sendEvent returns true when the event was taken, whereas sendRequest returns 0 for success.
    // The two tests must not be swapped.
    if (api.sendEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &record, sizeof record))
        ND_LOG(ND_LOG_INFO, QStringLiteral("Create scheduled room meeting request by "
                                           "NabroClientPrivateSoapInEventCreateScheduledRoom"));
    else
        ND_LOG(ND_LOG_WARNING,
               QStringLiteral("Create scheduled room meeting request not successful"));
    delete request;
}

// Reports the download as ended with state 4 and then stops the watchdog.
void NDNabroClientPlugIn::OnFileDownloadTimerTimeout()
{
    auto* update = new NDRequestResponseSoftwareUpdate();
    update->SetOperation(2);
    update->SetDownloadState(4);
    SendResponse(update);
    // A repeating QTimer is still active during its timeout and would report again after the next
    // interval. A single-shot one is already inactive here and skips the stop.
    if (fileDownloadTimer != nullptr && fileDownloadTimer->isActive())
    {
        ND_LOG(ND_LOG_DEBUG,
               QStringLiteral("Upgrade/downgrade file download timer timeout so stop it."));
        fileDownloadTimer->stop();
    }
}
