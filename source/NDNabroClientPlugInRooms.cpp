// The bridge's room roads: locking and unlocking a room, asking whether the current conference's
// room is locked, and looking a room up on the portal by its entity id (for its link, its PINs,
// or all rooms of a contact). Lock changes the user makes are kept as pending room locks, so that
// contacts built from portal data right afterwards show the new state before the portal's lists
// do. Everything runs on the bridge thread.

#include <QDateTime>
#include <QRandomGenerator>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "NDContact.h"
#include "NDLog.h"
#include "NDNabroClientPlugIn.h"
#include "NDPendingRequests.h"
#include "NDRequestResponseRoomList.h"
#include "NDRequestResponseRoomLock.h"
#include "NDRequestResponseRoomModeratorPinSetting.h"
#include "NDRequestResponseRoomPinSetting.h"
#include "NDRequestResponseRoomUrlSetting.h"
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
    auto* message = new NDRequestResponseRoomLock();
    message->SetRoomId(roomId);
    if (!refused)
    {
        message->SetLockOperation(0);
        message->SetLocked(lock);
        SendResponse(message);
        return;
    }
    // The windows show the asked state at once; without this answer a room would stay shown
    // locked while it is open (or the other way round).
    ND_LOG(ND_LOG_WARNING,
           QString::fromLatin1(lock ? "Room lock failed: %1" : "Room unlock failed: %1")
               .arg(answer.head.pluginResult != 0 ? answer.head.pluginResult : answer.result));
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
            setting->SetUrl(NDGetText(found->roomURL, NDTextEncoding::Latin1));
            lastRoomLink = setting->GetUrl();
            SendResponse(setting);
            break;
        }
        case 1:
        {
            auto* setting = new NDRequestResponseRoomPinSetting();
            setting->SetOperation(2);
            setting->SetErrorCode(errorCode);
            setting->SetRoomId(entry->GetKey());
            setting->SetValue(found->roomPIN[0] != '\0' ? NDRoomsPinMask() : QString());
            SendResponse(setting);
            break;
        }
        case 2:
        {
            auto* setting = new NDRequestResponseRoomModeratorPinSetting();
            setting->SetOperation(2);
            setting->SetErrorCode(errorCode);
            setting->SetRoomId(entry->GetKey());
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
