// The bridge's room roads: locking and unlocking a room, asking whether the current conference's
// room is locked, looking a room up on the portal by its entity id (for its link, its PINs, or
// all rooms of a contact), the room's settings on the portal (link, PIN, moderator PIN, webcast
// link and webcast PIN) and the text of an invitation to a room. Lock changes the user makes are
// kept as pending room locks, so that contacts built from portal data right afterwards show the
// new state before the portal's lists do. A PIN never comes back from the portal to a window:
// reads answer a mask of at signs. Everything runs on the bridge thread.

#include <QDateTime>
#include <QRandomGenerator>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "NDContact.h"
#include "NDCustomizationManager.h"
#include "NDLog.h"
#include "NDNabroClientPlugIn.h"
#include "NDPendingRequests.h"
#include "NDRequestResponseInviteContent.h"
#include "NDRequestResponseModeratorMode.h"
#include "NDRequestResponseRoomList.h"
#include "NDRequestResponseRoomLock.h"
#include "NDRequestResponseRoomModeratorPinSetting.h"
#include "NDRequestResponseRoomPinSetting.h"
#include "NDRequestResponseRoomUrlSetting.h"
#include "NDRequestResponseRoomWebcastPinSetting.h"
#include "NDRequestResponseRoomWebcastUrlSetting.h"
#include "NDSettings.h"
#include "NabroClientPortalRecords.h"
#include "NabroClientPortalRequestRecords.h"

// The process-wide pending room locks; only the bridge thread touches them.
std::vector<NDPendingRoomLocks*>* NDBridgePendingRoomLocks()
{
    static std::vector<NDPendingRoomLocks*> locks;
    return &locks;
}

namespace
{
// A text of at signs that says a PIN is set and carries nothing of it: 8 to 17 characters.
QString NDRoomsPinMask()
{
    return QString(8 + static_cast<int>(QRandomGenerator::global()->bounded(10)), QLatin1Char('@'));
}

}  // namespace

void NDNabroClientPlugIn::HandleRoomLock(NDRequestResponseRoomLock* request)
{
    if (request == nullptr)
        return;
    if (request->GetLockOperation() == 1)
    {
        const QString roomId = request->GetRoomId();
        if (!roomId.isEmpty())
        {
            lockRoomEntityId = roomId;
            std::vector<NDPendingRoomLocks*>* locks = NDBridgePendingRoomLocks();
            const bool known = std::any_of(locks->begin(), locks->end(),
                                           [&](const NDPendingRoomLocks* record)
                                           { return record && record->roomEntityId == roomId; });
            NDPendingRoomLocksNote(locks, roomId, request->IsLocked());
            ND_LOG(ND_LOG_DEBUG, (known ? QStringLiteral(" reset into pending locks %1")
                                        : QStringLiteral(" inserted into pending locks %1"))
                                     .arg(roomId));
        }
        else
        {
            lockRoomEntityId = conferenceEntityId;
        }
        if (request->IsLocked())
            HandleRoomLockLock(lockRoomEntityId);
        else
            HandleRoomUnlock(lockRoomEntityId);
    }
    else if (!conferenceEntityId.isEmpty())
    {
        HandleGetRoomLock();
    }
    else
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("Room lock query without a conference"));
    }
    delete request;
}

namespace
{
bool NDRoomsSendLockChange(const NDClientApi& api, uint32_t code, uint32_t requestId,
                           const QString& roomId)
{
    auto record = NDZeroedRecord<NabroClientPrivateSoapInEventRoomPin>();
    record.head.requestCode = code;
    record.head.requestId = requestId;
    NDPutText(record.roomID, 129, roomId, NDTextEncoding::Latin1);
    return api.sendEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &record, sizeof record);
}
}  // namespace

void NDNabroClientPlugIn::HandleRoomLockLock(const QString& roomEntityId)
{
    // Each change carries an id of its own, so that the portal's answer names the room and the
    // state asked for even while another change is under way.
    const auto id = static_cast<uint32_t>(NDNextRequestId());
    if (NDRoomsSendLockChange(api, 30, id, roomEntityId))
    {
        pendingLockChanges[id] = {roomEntityId, true};
        ND_LOG(ND_LOG_INFO, QStringLiteral("Room lock event"));
    }
    else
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Error locking room"));
        AnswerRoomLockRefused(roomEntityId, true);
    }
}

void NDNabroClientPlugIn::HandleRoomUnlock(const QString& roomEntityId)
{
    const auto id = static_cast<uint32_t>(NDNextRequestId());
    if (NDRoomsSendLockChange(api, 32, id, roomEntityId))
    {
        pendingLockChanges[id] = {roomEntityId, false};
        ND_LOG(ND_LOG_INFO, QStringLiteral("Room unlock event"));
    }
    else
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Error unlocking room"));
        AnswerRoomLockRefused(roomEntityId, false);
    }
}

void NDNabroClientPlugIn::OnRoomLockResult(uint32_t code, const char* param, NabroUint size)
{
    NabroClientPrivateSoapOutEventResult answer;
    std::memset(&answer, 0, sizeof answer);
    std::memcpy(&answer, param, std::min<size_t>(size, sizeof answer));
    const bool lock = code == 30;
    QString roomId = lockRoomEntityId;
    const auto change = pendingLockChanges.find(answer.head.requestId);
    if (change != pendingLockChanges.end())
    {
        roomId = change->second.first;
        pendingLockChanges.erase(change);
    }
    // A portal that refuses answers with an error, or with a result other than success.
    const bool refused = answer.head.pluginResult != 0 ||
                         (size >= sizeof answer && answer.result != 0 && answer.result != 1000);
    if (!refused)
    {
        auto* message = new NDRequestResponseRoomLock();
        message->SetRoomId(roomId);
        message->SetLockOperation(0);
        message->SetLocked(lock);
        SendResponse(message);
        return;
    }
    ND_LOG(ND_LOG_WARNING,
           QString::fromLatin1(lock ? "Room lock failed: %1" : "Room unlock failed: %1")
               .arg(answer.head.pluginResult != 0 ? answer.head.pluginResult : answer.result));
    AnswerRoomLockRefused(roomId, lock);
}

void NDNabroClientPlugIn::AnswerRoomLockRefused(const QString& roomId, bool lock)
{
    // The windows show the asked state at once; without this answer a room would stay shown
    // locked while it is open (or the other way round).
    std::vector<NDPendingRoomLocks*>* locks = NDBridgePendingRoomLocks();
    for (auto it = locks->begin(); it != locks->end(); ++it)
    {
        if (*it != nullptr && (*it)->roomEntityId == roomId)
        {
            delete *it;
            locks->erase(it);
            break;
        }
    }
    auto* message = new NDRequestResponseRoomLock();
    message->SetRoomId(roomId);
    message->SetLockOperation(1);
    message->SetLocked(!lock);
    message->SetStatus(2);
    message->SetErrorCode(12);
    SendResponse(message);
}

void NDNabroClientPlugIn::HandleGetRoomLock()
{
    // The portal service's search travels in the portal library's search record, its code word
    // naming the service.
    auto record = NDZeroedRecord<NabroClientPrivateSoapInEventSearch>();
    record.head.requestCode = 1;
    record.start = 0;
    record.limit = 5;
    NDPutText(record.query, 128, conferenceDisplayName, NDTextEncoding::Utf8);
    if (api.sendEvent(NABRO_CLIENT_IN_EVENT_PORTAL_SERVICE, &record, sizeof record))
        ND_LOG(ND_LOG_INFO, QStringLiteral("Room lock status search"));
    else
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Error Room lock status search"));
}

void NDNabroClientPlugIn::HandleGetRoomListing(const QString& entityId, unsigned int kind,
                                               unsigned int extra)
{
    auto record = NDZeroedRecord<NabroClientPrivateSoapInEventEntitySearch>();
    record.head.requestCode = 13;
    record.head.requestId = static_cast<uint32_t>(NDNextRequestId());
    NDPutText(record.entityID, 129, entityId, NDTextEncoding::Latin1);
    record.filter = 1;
    record.start = 0;
    record.limit = 5;
    registry->Add(13, static_cast<int32_t>(kind), static_cast<int32_t>(record.head.requestId),
                  entityId, static_cast<int32_t>(extra));
    if (api.sendEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &record, sizeof record))
        ND_LOG(ND_LOG_INFO, QStringLiteral("Room listing search"));
    else
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Error Room listing search"));
}

void NDNabroClientPlugIn::OnPendingRoomListing(const char* param, NabroUint size)
{
    NabroClientPrivateSoapOutEventSearch answer;
    std::memset(&answer, 0, sizeof answer);
    std::memcpy(&answer, param, std::min<size_t>(size, sizeof answer));
    const QSharedPointer<NDPendingRequest> entry =
        registry->Take(static_cast<int32_t>(answer.head.requestId));
    if (!entry)
        return;
    // As many records as the answer says and as the payload holds.
    constexpr size_t kFirst = offsetof(NabroClientPrivateSoapOutEventSearch, entities);
    const uint32_t count = std::min<uint32_t>(
        {answer.count, 10u,
         static_cast<uint32_t>(size > kFirst ? (size - kFirst) / sizeof(NabroClientPortalEntity)
                                             : 0)});
    if (entry->GetKind() == 3)
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("Response for GetAllRooms"));
        OnPendingAllRoomListing(answer, count, *entry);
        return;
    }
    const NabroClientPortalEntity* found = nullptr;
    for (uint32_t i = 0; i < count && found == nullptr; ++i)
        if (NDGetText(answer.entities[i].entityID, NDTextEncoding::Latin1) == entry->GetKey())
            found = &answer.entities[i];
    if (found == nullptr)
        return;
    const int errorCode = answer.head.pluginResult != 0 ? 12 : 0;
    switch (entry->GetKind())
    {
        case 0:
        {
            auto* setting = new NDRequestResponseRoomUrlSetting();
            setting->SetOperation(2);
            setting->SetErrorCode(errorCode);
            setting->SetRoomId(entry->GetKey());
            setting->SetRequestId(entry->GetExtra());
            setting->SetUrl(NDGetText(found->roomURL, NDTextEncoding::Latin1));
            lastRoomLink = setting->GetUrl();
            if (GetPendingInvitation())
                ContinueInviteContent(setting);
            SendResponse(setting);
            break;
        }
        case 1:
        {
            auto* setting = new NDRequestResponseRoomPinSetting();
            setting->SetOperation(2);
            setting->SetErrorCode(errorCode);
            setting->SetRoomId(entry->GetKey());
            setting->SetRequestId(entry->GetExtra());
            // A portal tells the owner that the room has a PIN, and seldom discloses it: either
            // shows the PIN as set (an empty field would remove it at the next Save).
            setting->SetValue(found->hasPIN != 0 || found->roomPIN[0] != '\0' ? NDRoomsPinMask()
                                                                              : QString());
            SendResponse(setting);
            break;
        }
        case 2:
        {
            auto* setting = new NDRequestResponseRoomModeratorPinSetting();
            setting->SetOperation(2);
            setting->SetErrorCode(errorCode);
            setting->SetRoomId(entry->GetKey());
            setting->SetRequestId(entry->GetExtra());
            setting->SetValue(found->hasModeratorPIN != 0 ? NDRoomsPinMask() : QString());
            SendResponse(setting);
            break;
        }
        default:
            break;
    }
}

void NDNabroClientPlugIn::OnPendingAllRoomListing(
    const NabroClientPrivateSoapOutEventSearch& answer, uint32_t count,
    const NDPendingRequest& entry)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("OnPendingAllRoomListing ( %1 Entities)").arg(count));
    auto* rooms = new NDRequestResponseRoomList();
    rooms->SetContactEntityId(entry.GetKey());
    rooms->SetRequestId(entry.GetExtra());
    {
        QMutexLocker lock(rooms->GetContactsMutex());
        for (uint32_t i = 0; i < count; ++i)
        {
            NDContact contact;
            FillContactFromEntity(contact, answer.entities[i]);
            contact.SetIsInMyContacts(false);
            contact.SetIsMyRoom(false);
            rooms->AddContact(contact);
            rooms->SetRoomsAdded(rooms->GetRoomsAdded() + 1);
        }
    }
    ND_LOG(ND_LOG_DEBUG,
           QStringLiteral("Added all rooms . now total added %1 ").arg(rooms->GetRoomsAdded()));
    rooms->SetStatus(1);
    SendResponse(rooms);
}

// ---- Room settings ----

namespace
{
// A portal operation failed when the library reports an error, or when the portal's own result
// (where the record carries one) is neither success nor unset: the windows must not show a
// refused change as done.
bool NDRoomsPortalFailed(const NabroClientPrivateSoapOutEvent& head, NabroUint size,
                         size_t resultOffset, uint32_t result)
{
    return head.pluginResult != 0 ||
           (size >= resultOffset + sizeof(uint32_t) && result != 0 && result != 1000);
}

// The portal answered that it does not know the operation (its "Operation not found" fault, which
// the library reports as 500): an older portal, not one that failed to carry the request out.
bool NDRoomsOperationUnknown(NabroUint size, size_t resultOffset, uint32_t result)
{
    constexpr uint32_t kOperationNotFound = 500;
    return size >= resultOffset + sizeof(uint32_t) && result == kOperationNotFound;
}

// What the setting handlers send and log for each operation (0 set, 1 remove, 2 read).
struct NDRoomsSettingRoad
{
    uint32_t codes[3];  // 0: not a portal request (a listing, or nothing)
    bool withPin;       // operation 0 carries the request's value as the PIN
    const char* sent;
    const char* refused;
};

// A setting answer of the class of the code.
NDRequestResponseRoomSetting* NDRoomsSettingAnswer(uint32_t code)
{
    switch (code)
    {
        case 27:
        case 28:
            return new NDRequestResponseRoomPinSetting();
        case 40:
        case 41:
            return new NDRequestResponseRoomUrlSetting();
        case 43:
        case 44:
        case 45:
            return new NDRequestResponseRoomWebcastUrlSetting();
        case 46:
        case 47:
            return new NDRequestResponseRoomWebcastPinSetting();
        case 48:
        case 49:
            return new NDRequestResponseRoomModeratorPinSetting();
        default:
            return nullptr;
    }
}

// The operation an answer of the code reports.
int NDRoomsSettingOperation(uint32_t code)
{
    switch (code)
    {
        case 28:
        case 41:
        case 44:
        case 47:
        case 49:
            return 1;
        case 45:
            return 2;
        default:
            return 0;
    }
}
}  // namespace

bool NDNabroClientPlugIn::SendRoomSettingEvent(uint32_t code, const QString& roomId,
                                               const QString* pin, uint32_t requestId)
{
    if (pin != nullptr)
    {
        auto record = NDZeroedRecord<NabroClientPrivateSoapInEventRoomPin>();
        record.head.requestCode = code;
        record.head.requestId = requestId;
        NDPutText(record.roomID, 129, roomId, NDTextEncoding::Latin1);
        NDPutText(record.PIN, 17, *pin, NDTextEncoding::Latin1);
        return api.sendEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &record, sizeof record);
    }
    auto record = NDZeroedRecord<NabroClientPrivateSoapInEventEntityId>();
    record.head.requestCode = code;
    record.head.requestId = requestId;
    NDPutText(record.entityID, 129, roomId, NDTextEncoding::Latin1);
    return api.sendEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &record, sizeof record);
}

namespace
{
// The common steps of the five setting handlers: an unknown room ends the road, a read of the
// link or a PIN is a room listing, the rest a portal request; the request is deleted.
template <typename Setting>
void NDRoomsHandleSetting(NDNabroClientPlugIn& bridge, Setting* request,
                          const NDRoomsSettingRoad& road, unsigned int listingKind,
                          const QString& pin)
{
    if (request == nullptr)
        return;
    const QString roomId = request->GetRoomId();
    const int operation = request->GetOperation();
    if (roomId.isEmpty())
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Unknown room id"));
        delete request;
        return;
    }
    if (operation < 0 || operation > 2)
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Unknown room setting operation %1").arg(operation));
        delete request;
        return;
    }
    const uint32_t code = road.codes[operation];
    bool sent = true;
    if (code != 0)
        sent = bridge.SendRoomSettingEvent(code, roomId,
                                           operation == 0 && road.withPin ? &pin : nullptr);
    else if (listingKind <= 2)
        bridge.HandleGetRoomListing(roomId, listingKind,
                                    static_cast<unsigned int>(request->GetRequestId()));
    if (code == 40 || code == 41)
        ND_LOG(ND_LOG_DEBUG,
               QStringLiteral("New link:(%1),(%2),(%3)").arg(code).arg(0).arg(roomId));
    if (code != 0 || listingKind <= 2)
    {
        if (sent)
            ND_LOG(ND_LOG_INFO, QString::fromLatin1(road.sent));
        else
            ND_LOG(ND_LOG_WARNING, QString::fromLatin1(road.refused));
    }
    delete request;
}

// The listing kind for operation 2 of each setting; 3 or more: no listing.
constexpr unsigned int kNoListing = 9;
}  // namespace

void NDNabroClientPlugIn::HandleRoomUrlSetting(NDRequestResponseRoomUrlSetting* request)
{
    static const NDRoomsSettingRoad road{
        {40, 41, 0}, false, "room url status search", "Error room url status search"};
    NDRoomsHandleSetting(*this, request, road, 0, QString());
}

void NDNabroClientPlugIn::HandleRoomWebcastUrl(NDRequestResponseRoomWebcastUrlSetting* request)
{
    static const NDRoomsSettingRoad road{
        {43, 44, 45}, false, "webcast url status search", "Error webcast url status search"};
    if (request != nullptr)
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("WebcastUrl:(%1)").arg(request->GetOperation()));
    if (request != nullptr && request->GetOperation() == 2 && !request->GetRoomId().isEmpty())
    {
        // The portal's answer names neither the room nor the read: the id sent with the read
        // finds both again (a refused send leaves the entry to age out).
        const auto id = static_cast<uint32_t>(NDNextRequestId());
        registry->Add(45, 0, static_cast<int32_t>(id), request->GetRoomId(),
                      request->GetRequestId());
        if (SendRoomSettingEvent(45, request->GetRoomId(), nullptr, id))
            ND_LOG(ND_LOG_INFO, QString::fromLatin1(road.sent));
        else
            ND_LOG(ND_LOG_WARNING, QString::fromLatin1(road.refused));
        delete request;
        return;
    }
    NDRoomsHandleSetting(*this, request, road, kNoListing, QString());
}

void NDNabroClientPlugIn::HandleRoomPin(NDRequestResponseRoomPinSetting* request)
{
    static const NDRoomsSettingRoad road{{27, 28, 0}, true, "room pin request", "Error room pin"};
    const QString pin = request != nullptr ? request->GetPin() : QString();
    NDRoomsHandleSetting(*this, request, road, 1, pin);
}

void NDNabroClientPlugIn::HandleRoomWebcastPin(NDRequestResponseRoomWebcastPinSetting* request)
{
    static const NDRoomsSettingRoad road{
        {46, 47, 0}, true, "webcast pin request", "Error webcast pin"};
    // The webcast PIN's state comes with the webcast link's answer.
    if (request != nullptr && request->GetOperation() == 2 && !request->GetRoomId().isEmpty())
    {
        ND_LOG(ND_LOG_DEBUG,
               QStringLiteral("Ensure webcast link request goes separately to get this data"));
        // Its answer, built from the link's, carries this read's id.
        webcastPinReads.insert(request->GetRoomId(), request->GetRequestId());
    }
    const QString pin = request != nullptr ? request->GetPin() : QString();
    NDRoomsHandleSetting(*this, request, road, kNoListing, pin);
}

void NDNabroClientPlugIn::HandleRoomModeratorPin(NDRequestResponseRoomModeratorPinSetting* request)
{
    static const NDRoomsSettingRoad road{
        {48, 49, 0}, true, "moderator pin request", "Error moderator pin"};
    const QString pin = request != nullptr ? request->GetPin() : QString();
    NDRoomsHandleSetting(*this, request, road, 2, pin);
}

void NDNabroClientPlugIn::HandleRoomModeratorMode(NDRequestResponseModeratorMode* request)
{
    // Not a portal setting of this client: the request ends here, unanswered.
    delete request;
}

void NDNabroClientPlugIn::OnRoomSettingResult(uint32_t code, const char* param, NabroUint size)
{
    auto answer = NDZeroedRecord<NabroClientPrivateSoapOutEventWebcastUrl>();
    std::memcpy(&answer, param, std::min<size_t>(size, sizeof answer));
    const bool failed = NDRoomsPortalFailed(
        answer.head, size, offsetof(NabroClientPrivateSoapOutEventWebcastUrl, result),
        answer.result);
    NDRequestResponseRoomSetting* setting = NDRoomsSettingAnswer(code);
    if (setting == nullptr)
        return;
    setting->SetOperation(NDRoomsSettingOperation(code));
    if (failed)
        setting->SetErrorCode(12);
    // The portal refused the PIN itself (a wrong or not acceptable PIN), not the request.
    constexpr uint32_t kWrongPin = 1004;
    constexpr uint32_t kInvalidArgument = 1008;
    const bool pinSet = code == 27 || code == 46 || code == 48;
    setting->SetValueRefused(failed && pinSet &&
                             size >= offsetof(NabroClientPrivateSoapOutEventWebcastUrl, result) +
                                         sizeof(uint32_t) &&
                             (answer.result == kWrongPin || answer.result == kInvalidArgument));
    if (code == 45)
    {
        // The read this answers: its room, and the id of the window's request.
        const QSharedPointer<NDPendingRequest> read =
            answer.head.requestId != 0 ? registry->Take(static_cast<int32_t>(answer.head.requestId))
                                       : QSharedPointer<NDPendingRequest>();
        const QString roomId = read ? read->GetKey() : QString();
        if (read)
        {
            setting->SetRoomId(roomId);
            setting->SetRequestId(read->GetExtra());
        }
        static_cast<NDRequestResponseRoomWebcastUrlSetting*>(setting)->SetUrl(
            NDGetText(answer.webcastURL, NDTextEncoding::Latin1));
        SendResponse(setting);
        ND_LOG(ND_LOG_INFO,
               QStringLiteral("response to NABRO_CLIENT_PRIVATE_SOAP_GET_WEBCAST_PIN"));
        auto* pin = new NDRequestResponseRoomWebcastPinSetting();
        pin->SetOperation(2);
        if (read)
        {
            pin->SetRoomId(roomId);
            if (webcastPinReads.contains(roomId))
                pin->SetRequestId(webcastPinReads.take(roomId));
        }
        if (failed)
            pin->SetErrorCode(12);
        pin->SetValue(answer.hasWebcastPIN != 0 ? NDRoomsPinMask() : QString());
        SendResponse(pin);
        return;
    }
    if (code == 40 && GetPendingInvitation())
        ContinueInviteContent(setting);
    SendResponse(setting);
}

// ---- Invitations ----

void NDNabroClientPlugIn::HandleRoomInviteContents(NDRequestResponseInviteContent* request)
{
    if (request == nullptr)
        return;
    switch (request->GetContentType())
    {
        case 1:
            SetPendingInvitation(QSharedPointer<NDRequestResponseInviteContent>(
                new NDRequestResponseInviteContent(*request)));
            HandleGetRoomListing(request->GetRoomId(), 0,
                                 static_cast<unsigned int>(request->GetRequestId()));
            delete request;
            return;
        case 2:
            SetPendingInvitation(QSharedPointer<NDRequestResponseInviteContent>(
                new NDRequestResponseInviteContent(*request)));
            if (!SendRoomSettingEvent(40, request->GetRoomId(), nullptr))
            {
                SetPendingInvitation({});
                ND_LOG(ND_LOG_WARNING, QStringLiteral("Could not create link"));
            }
            delete request;
            return;
        default:
            break;
    }
    invitationCaller = request->GetCaller();
    if (request->GetContentType() == 3)
    {
        HandleScheduleMeetingRequest(request);
        return;
    }
    QString roomId = request->GetRoomId();
    if (roomId.isEmpty())
        roomId = conferenceEntityId;
    if (roomId.isEmpty())
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Unknown room id"));
        delete request;
        return;
    }
    if (SendRoomSettingEvent(51, roomId, nullptr))
        ND_LOG(ND_LOG_INFO, QStringLiteral("Get Room invite content"));
    else
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Get Room invite content"));
    delete request;
}

void NDNabroClientPlugIn::ContinueInviteContent(NDRequestResponseRoomSetting* answer)
{
    const QSharedPointer<NDRequestResponseInviteContent> pending = GetPendingInvitation();
    if (!pending || answer == nullptr)
        return;
    auto* link = answer->GetRequestType() == ND_REQUEST_TYPE_ROOM_URL_SETTING
                     ? static_cast<NDRequestResponseRoomUrlSetting*>(answer)
                     : nullptr;
    const auto fetchText = [&]
    {
        auto* text = new NDRequestResponseInviteContent(*pending);
        text->SetContentType(0);
        HandleRoomInviteContents(text);
    };
    switch (pending->GetContentType())
    {
        case 1:
            if (link != nullptr && !link->GetUrl().isEmpty())
            {
                fetchText();
            }
            else if (link != nullptr)
            {
                auto* noLink = new NDRequestResponseInviteContent(*pending);
                noLink->SetReplyKind(1);
                SendResponse(noLink);
                lastRoomLink.clear();
            }
            SetPendingInvitation({});
            break;
        case 2:
            if (link != nullptr && link->GetErrorCode() == 0)
                fetchText();
            SetPendingInvitation({});
            break;
        default:
            break;
    }
}

void NDNabroClientPlugIn::OnInviteContentResult(const char* param, NabroUint size)
{
    using Record = NabroClientPrivateSoapOutEventInviteContent;
    auto answer = NDZeroedRecord<Record>();
    std::memcpy(&answer, param, std::min<size_t>(size, sizeof answer));
    auto* invitation = new NDRequestResponseInviteContent(invitationCaller);
    if (NDRoomsPortalFailed(answer.head, size, offsetof(Record, result), answer.result))
    {
        invitation->SetErrorCode(12);
        invitation->SetUnsupported(
            NDRoomsOperationUnknown(size, offsetof(Record, result), answer.result));
        SendResponse(invitation);
        return;
    }
    invitation->SetBody(NDGetText(answer.content, NDTextEncoding::Utf8));
    QString subject = NDGetText(answer.subject, NDTextEncoding::Utf8);
    if (subject.isEmpty())
        subject = NDCustomizationManager::GetText("APP_STRINGS_UND_INVITE_TITLE");
    invitation->SetSubject(subject);
    invitation->SetReplyKind(2);
    invitation->SetRoomUrl(lastRoomLink);
    SendResponse(invitation);
}
