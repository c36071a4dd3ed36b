// The bridge's contact roads: the favourites listing and the directory search filled page by
// page from the client library's portal data cache, the rooms of a contact, favourite edits, the
// owner of a room, the ownership notice, and the conversion of a portal entity record into a
// contact.
//
// Everything runs on the bridge thread; the cache's answers arrive there too, so the pending
// members need no lock. The lists' own locks are held while entries are appended, because a
// window may read a list as soon as it has been sent.

#include <QDateTime>
#include <QTimer>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "NDContact.h"
#include "NDCustomizationManager.h"
#include "NDLog.h"
#include "NDNabroClientPlugIn.h"
#include "NDRequestResponseAddRemoveFromFavorites.h"
#include "NDRequestResponseBuddyList.h"
#include "NDRequestResponseContactSearch.h"
#include "NDRequestResponseGetContactOwner.h"
#include "NDRequestResponseRoomList.h"
#include "NDRequestResponseUpdateConferenceInfo.h"
#include "NDSettings.h"
#include "NabroClientPortalDataCacheRecords.h"
#include "NabroClientPortalRecords.h"
#include "NabroClientPortalRequestRecords.h"

std::vector<NDPendingRoomLocks*>* NDBridgePendingRoomLocks();

namespace
{
// Every retrieval the bridge computes asks for at most one answer's worth of entries.
constexpr int kCachePage = NABRO_CLIENT_PORTAL_DATA_CACHE_PAGE_RECORDS;

const char* NDCacheName(uint32_t cacheId)
{
    switch (cacheId)
    {
        case NABRO_CLIENT_PRIVATE_CACHE_ALL_CONTACTS:
            return "NABRO_CLIENT_PRIVATE_CACHE_ALL_CONTACTS";
        case NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS:
            return "NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS";
        case NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS:
            return "NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS";
        default:
            return "UNKNOWN CACHE";
    }
}

// The record of the type from the payload, zero-filled past its end; false when the payload
// does not reach the fields the reader needs.
template <typename Record>
bool NDContactsReadRecord(const char* param, NabroUint size, size_t needed, Record* record)
{
    if (size < needed)
    {
        ND_LOG(ND_LOG_WARNING,
               QStringLiteral("Short portal data cache answer (%1 bytes)").arg(size));
        return false;
    }
    std::memset(record, 0, sizeof *record);
    std::memcpy(record, param, std::min<size_t>(size, sizeof *record));
    return true;
}

void NDSendCacheOperation(const NDClientApi& api, const void* record, size_t size)
{
    api.sendEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_PORTAL_DATA_CACHE, record,
                  static_cast<NabroUint>(size));
}

void NDRefreshCache(const NDClientApi& api, uint32_t cacheId)
{
    auto record = NDZeroedRecord<NabroClientPrivateInEventPortalDataCacheRefresh>();
    record.action = NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH;
    record.cacheId = cacheId;
    NDSendCacheOperation(api, &record, sizeof record);
}

void NDStartCache(const NDClientApi& api, uint32_t cacheId, uint32_t requestId,
                  const QString& filter)
{
    auto record = NDZeroedRecord<NabroClientPrivateInEventPortalDataCacheStart>();
    record.action = NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START;
    record.requestId = requestId;
    record.cacheId = cacheId;
    NDPutText(record.searchString, filter, NDTextEncoding::Utf8);
    NDSendCacheOperation(api, &record, sizeof record);
}
}  // namespace

void NDNabroClientPlugIn::FillContactFromEntity(NDContact& contact,
                                                const NabroClientPortalEntity& entity)
{
    contact.SetEntityID(NDGetText(entity.entityID, NDTextEncoding::Latin1));
    contact.SetParticipantID(NDGetText(entity.participantID, NDTextEncoding::Latin1));
    switch (entity.entityType)
    {
        case 1:
        case 2:
        case 3:
        case 6:
            contact.SetEntityType(static_cast<int>(entity.entityType));
            break;
        case 4:
            contact.SetEntityType(ND_ENTITY_TYPE_OTHER_PORTAL_ROOM);
            break;
        default:
            break;
    }
    contact.SetOwnerID(NDGetText(entity.ownerID, NDTextEncoding::Latin1));
    contact.SetDisplayName(NDGetText(entity.displayName, NDTextEncoding::Utf8));
    contact.SetExtension(NDGetText(entity.extension, NDTextEncoding::Latin1));
    contact.SetEmailAddress(NDGetText(entity.emailAddress, NDTextEncoding::Latin1));
    contact.SetTenant(NDGetText(entity.tenant, NDTextEncoding::Utf8));
    contact.SetLanguage(NDGetText(entity.language, std::min<size_t>(5, sizeof entity.language),
                                  NDTextEncoding::Latin1));
    if (entity.memberStatus >= 1 && entity.memberStatus <= 10)
        contact.SetMemberStatus(static_cast<int>(entity.memberStatus));
    if (entity.memberMode >= 1 && entity.memberMode <= 3)
        contact.SetMemberMode(static_cast<int>(entity.memberMode));
    contact.SetCanCallDirect(entity.canCallDirect != 0);
    contact.SetCanJoinMeeting(entity.canJoinMeeting != 0);
    if (entity.roomStatus >= 1 && entity.roomStatus <= 3)
        contact.SetRoomStatus(static_cast<int>(entity.roomStatus));
    contact.SetRoomURL(NDGetText(entity.roomURL, NDTextEncoding::Latin1));
    contact.SetIsLocked(entity.isLocked != 0);
    contact.SetHasPIN(entity.hasPIN != 0);
    contact.SetRoomPIN(NDGetText(entity.roomPIN, NDTextEncoding::Latin1));
    contact.SetHasModeratorPIN(entity.hasModeratorPIN != 0);
    contact.SetModeratorPIN(NDGetText(entity.moderatorPIN, NDTextEncoding::Latin1));
    contact.SetCanControl(entity.canControl != 0);
    contact.SetIsInMyContacts(entity.isInMyContacts != 0);
    contact.SetAudio(entity.audio != 0);
    contact.SetVideo(entity.video != 0);
    contact.SetAppShare(entity.appshare != 0);
    contact.SetIsMyRoom(false);
    contact.SetSpecialAttributes(ND_SPECIAL_NONE);
    contact.SetPendingRoomLocks(NDBridgePendingRoomLocks());
    contact.UpdateStatusPresentation();
}

// ---- Favourites ----

void NDNabroClientPlugIn::InitialBuddyRequest(NDRequestResponseBuddyList* request)
{
    if (request != nullptr && request->IsAbandonEarlier() && pendingInitialBuddyRequest != nullptr)
    {
        // The earlier listing is answered with what it holds and takes its timer along: left
        // running, that timer would answer the new listing early with a partial list.
        ND_LOG(ND_LOG_INFO, QStringLiteral("SRCH-- Time to abandon the earlier search"));
        FinishInitialBuddyRequest();
    }
    if (request == nullptr || pendingInitialBuddyRequest != nullptr)
    {
        // A refresh while the first listing is still under way is the usual case (the favourites
        // window asks as it comes up); only a missing request is wrong.
        ND_LOG(request == nullptr ? ND_LOG_WARNING : ND_LOG_INFO,
               QStringLiteral("NULL paramter, or pending initial buddy request in "
                              "progress. aborting"));
        if (pendingInitialBuddyRequest != nullptr)
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("pendingInitialBuddyRequest timestamp - %1")
                                     .arg(pendingInitialBuddyRequest->GetCreationTime().toString(
                                         QStringLiteral("hh:mm:ss:zzz"))));
        else
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("pendingInitialBuddyRequest is NULL suddenly"));
        if (request != nullptr)
        {
            request->SetStatus(2);
            request->SetErrorCode(10);
            SendResponse(request);
        }
        return;
    }
    // The favourites refresh after every call and window show: its steps are DEBUG lines.
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("SRCH-- InitialBuddyRequest initiated"));
    const QString self = GetLoggedEntityID();
    if (!self.isEmpty())
        Q_EMIT RetainLoggedEntityID(self);
    NDRefreshCache(api, NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS);
    NDRefreshCache(api, NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS);

    const int id = request->GetRequestId();
    myRoomsRequestId = id;
    pendingInitialBuddyRequest = request;
    if (request->IsFavoritesRequest())
    {
        // Released on this thread with deleteLater: the expiry itself may end the listing.
        QSharedPointer<QTimer> timer(new QTimer(),
                                     [](QTimer* t)
                                     {
                                         t->stop();
                                         t->deleteLater();
                                     });
        timer->setSingleShot(true);
        timer->setInterval(options.timings.favoritesMs);
        connect(timer.data(), &QTimer::timeout, this,
                &NDNabroClientPlugIn::OnFavoriteRequestTimedout);
        request->SetTimeoutTimer(timer);
        timer->start();
    }
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("SRCH-- Request my contacts ID %1").arg(id));
    NDStartCache(api, NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS, static_cast<uint32_t>(id), QString());
    myContactsRequestId = id;
    // START and COMPLETE answers are matched by cache id; both caches' pages carry the
    // request's own id, so this one is not kept.
    const int roomsStartId = NDNextRequestId();
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("SRCH-- Request my rooms ID %1").arg(roomsStartId));
    NDStartCache(api, NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS, static_cast<uint32_t>(roomsStartId),
                 QString());
}

void NDNabroClientPlugIn::FinishInitialBuddyRequest()
{
    NDRequestResponseBuddyList* request = pendingInitialBuddyRequest;
    pendingInitialBuddyRequest = nullptr;
    myContactsRequestId = 0;
    myRoomsRequestId = 0;
    if (request == nullptr)
        return;
    request->SetStatus(1);
    request->SetTimeoutTimer({});
    SendResponse(request);
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("SRCH-- InitialBuddyRequest ENDED"));
}

void NDNabroClientPlugIn::OnFavoriteRequestTimedout()
{
    ND_LOG(ND_LOG_WARNING, QStringLiteral("SRCH-- Request is timedout"));
    if (pendingInitialBuddyRequest == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL pendingInitialBuddyRequest"));
        strandedFavoritesTimer.reset();
        return;
    }
    FinishInitialBuddyRequest();
}

// ---- Search ----

void NDNabroClientPlugIn::ContactSearchRequest(NDRequestResponseContactSearch* request)
{
    if (request == nullptr)
        return;
    NDRefreshCache(api, NABRO_CLIENT_PRIVATE_CACHE_ALL_CONTACTS);
    NDStartCache(api, NABRO_CLIENT_PRIVATE_CACHE_ALL_CONTACTS,
                 static_cast<uint32_t>(request->GetRequestId()), request->GetSearchText());
    delete pendingContactSearch;
    contactSearchRequestId = request->GetRequestId();
    pendingContactSearch = request;
    ND_LOG(ND_LOG_INFO, QStringLiteral("SRCH-- Search request. String [") +
                            request->GetSearchText() + QStringLiteral("] id:") +
                            QString::number(request->GetRequestId()));
}

// ---- Rooms of a contact, favourites edits, owner ----

void NDNabroClientPlugIn::RoomsForContactRequest(NDRequestResponseRoomList* request)
{
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("null parameter"));
        return;
    }
    const QString entityId = request->GetContactEntityId();
    if (entityId.isEmpty())
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Unknown room id"));
    else
        HandleGetRoomListing(entityId, 3, static_cast<unsigned int>(request->GetRequestId()));
    delete request;
}

void NDNabroClientPlugIn::AddOrRemoveFromFavorites(NDRequestResponseAddRemoveFromFavorites* request)
{
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("Null request passed"));
        return;
    }
    if (request->GetOperation() == 0)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("Request mode is NONE"));
        delete request;
        return;
    }
    auto record = NDZeroedRecord<NabroClientPrivateSoapInEventEntityId>();
    record.head.requestCode = request->GetOperation() == 1 ? 21 : 22;
    record.head.requestId = static_cast<uint32_t>(NDNextRequestId());
    NDPutText(record.entityID, 129, request->GetEntityId(), NDTextEncoding::Latin1);
    const bool queued = api.sendEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &record, sizeof record);
    request->SetStatus(queued ? 1 : 2);
    SendResponse(request);
}

void NDNabroClientPlugIn::HandleGetContactOwner(NDRequestResponseGetContactOwner* request)
{
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL request"));
        return;
    }
    ND_LOG(ND_LOG_DEBUG,
           QStringLiteral("Get contact owner %1").arg(request->GetContact().GetOwnerID()));
    auto record = NDZeroedRecord<NabroClientPrivateSoapInEventEntityId>();
    record.head.requestCode = 15;
    record.head.requestId = static_cast<uint32_t>(request->GetRequestId());
    NDPutText(record.entityID, 129, request->GetContact().GetOwnerID(), NDTextEncoding::Latin1);
    // A second request with the same id replaces the first, which is answered as failed.
    auto& slot = pendingOwnerRequests[request->GetRequestId()];
    if (slot != nullptr && slot != request)
    {
        slot->SetStatus(2);
        SendResponse(slot);
    }
    slot = request;
    if (!api.sendEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &record, sizeof record))
    {
        pendingOwnerRequests.erase(request->GetRequestId());
        request->SetStatus(2);
        SendResponse(request);
    }
}

void NDNabroClientPlugIn::OnContactOwnerResult(const char* param, NabroUint size)
{
    NabroClientPrivateSoapOutEventSearch answer;
    std::memset(&answer, 0, sizeof answer);
    std::memcpy(&answer, param, std::min<size_t>(size, sizeof answer));
    if (answer.head.requestId == 0)
        return;
    const auto found = pendingOwnerRequests.find(static_cast<int>(answer.head.requestId));
    if (found == pendingOwnerRequests.end())
    {
        ND_LOG(ND_LOG_DEBUG,
               QStringLiteral("No pending owner request %1").arg(answer.head.requestId));
        return;
    }
    NDRequestResponseGetContactOwner* request = found->second;
    pendingOwnerRequests.erase(found);
    constexpr size_t kFirst = offsetof(NabroClientPrivateSoapOutEventSearch, entities);
    if (answer.head.pluginResult != 0 || answer.count == 0 ||
        size < kFirst + sizeof(NabroClientPortalEntity))
    {
        request->SetStatus(2);
        request->SetErrorCode(12);
        SendResponse(request);
        return;
    }
    NDContact owner;
    FillContactFromEntity(owner, answer.entities[0]);
    request->SetOwner(owner);
    request->SetStatus(1);
    SendResponse(request);
}

void NDNabroClientPlugIn::InformIAmOwner(bool owner)
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("Informing I am the owner"));
    auto* info = new NDRequestResponseUpdateConferenceInfo();
    info->SetInfoKind(4);
    info->SetFlag(owner);
    SendResponse(info);
}

// ---- The portal data cache's answers ----

void NDNabroClientPlugIn::OnPortalDataCacheEvent(const char* param, NabroUint size)
{
    uint32_t subCode = 0;
    std::memcpy(&subCode, param, sizeof subCode);
    // Every refresh of the favourites brings four of these: a reader needs none of them.
    ND_LOG(ND_LOG_DEBUG,
           QStringLiteral("NABRO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE %1").arg(subCode));
    switch (subCode)
    {
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START:
            onClientOutPrivateEventDataCacheStart(param, size);
            break;
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_COMPLETED:
            onClientOutPrivateEventDataCacheComplete(param, size);
            break;
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE:
            onClientOutPrivateEventDataCacheRetrieve(param, size);
            break;
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP:
            onClientOutPrivateEventDataCacheStop();
            break;
        default:
        {
            uint32_t third = 0;
            if (size >= 12)
                std::memcpy(&third, param + 8, sizeof third);
            ND_LOG(ND_LOG_DEBUG,
                   QStringLiteral("Unprocessed NABRO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE: "
                                  "%1  %2")
                       .arg(subCode)
                       .arg(third));
            break;
        }
    }
}

void NDNabroClientPlugIn::SubmitDataCacheRetrieveEvent(uint32_t requestId, uint32_t cacheId,
                                                       int startIndex, int numEntries)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("*****SubmitDataCacheRetrieveEvent: cacheId = (%1),"
                                        "requestId = (%2), startIndex = (%3), numEntries = (%4) ")
                             .arg(cacheId)
                             .arg(requestId)
                             .arg(startIndex)
                             .arg(numEntries));
    auto record = NDZeroedRecord<NabroClientPrivateInEventPortalDataCacheRetrieve>();
    record.action = NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE;
    record.cacheId = cacheId;
    record.requestId = requestId;
    record.firstIndex = static_cast<uint32_t>(startIndex);
    record.numEntries = static_cast<uint32_t>(numEntries);
    NDSendCacheOperation(api, &record, sizeof record);
}

void NDNabroClientPlugIn::onClientOutPrivateEventDataCacheStart(const char* param, NabroUint size)
{
    NabroClientPrivateOutEventPortalDataCacheStart answer;
    if (!NDContactsReadRecord(param, size, sizeof answer, &answer))
        return;
    if (pendingInitialBuddyRequest == nullptr && pendingContactSearch == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("Received CacheStart without pending requset!"));
        return;
    }
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("SRCH-- START RECEIVED"));
    const QString name = QLatin1String(NDCacheName(answer.cacheId));
    const auto& counts = answer.counts;
    // The entries the first retrieval asks for: those the cache holds from the start on, at most
    // one page.
    const auto firstCount = [&](int start)
    { return std::clamp(static_cast<int>(counts.lastIndex) - start + 1, 0, kCachePage); };
    switch (answer.cacheId)
    {
        case NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS:
        case NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS:
        {
            NDRequestResponseBuddyList* request = pendingInitialBuddyRequest;
            if (request == nullptr)
                return;
            const bool contacts = answer.cacheId == NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS;
            request->SetCacheMaximum(static_cast<int>(counts.Max));
            const int start = contacts ? request->GetContactsCursor() : request->GetRoomsCursor();
            const int count = firstCount(start);
            if (contacts)
            {
                request->SetContactsCursor(start + count);
                request->SetContactsOnPortal(static_cast<int>(counts.PortalRec));
            }
            else
            {
                request->SetRoomsCursor(start + count);
                request->SetRoomsOnPortal(static_cast<int>(counts.PortalRec));
            }
            ND_LOG(ND_LOG_DEBUG,
                   QStringLiteral("SRCH-- %1. TrueStartIndex=%2").arg(name).arg(start));
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("SRCH-- %1. NumEntries=%2").arg(name).arg(count));
            ND_LOG(ND_LOG_DEBUG,
                   QStringLiteral("SRCH-- %1. TotalPortal=%2").arg(name).arg(counts.PortalRec));
            SubmitDataCacheRetrieveEvent(
                static_cast<uint32_t>(contacts ? myContactsRequestId : myRoomsRequestId),
                answer.cacheId, start, count);
            break;
        }
        case NABRO_CLIENT_PRIVATE_CACHE_ALL_CONTACTS:
        {
            NDRequestResponseContactSearch* search = pendingContactSearch;
            if (search == nullptr)
                return;
            ND_LOG(ND_LOG_DEBUG,
                   QStringLiteral("SRCH-- %1. TotalPortal=%2").arg(name).arg(counts.PortalRec));
            ND_LOG(ND_LOG_DEBUG,
                   QStringLiteral("SRCH-- Asking to fetch %1 entries").arg(counts.CacheRec));
            search->SetTotalOnPortal(static_cast<int>(counts.PortalRec));
            search->SetFetchCount(std::min(static_cast<int>(counts.PortalRec),
                                           NDCustomizationManager::GetMaxSearchResults()));
            search->SetCacheMaximum(static_cast<int>(counts.Max));
            const int start = search->GetRetrieveCursor();
            const int count = firstCount(start);
            search->SetRetrieveCursor(start + count);
            ND_LOG(ND_LOG_DEBUG,
                   QStringLiteral("SRCH-- %1. TrueStartIndex=%2").arg(name).arg(start));
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("SRCH-- %1. NumEntries=%2").arg(name).arg(count));
            SubmitDataCacheRetrieveEvent(static_cast<uint32_t>(contactSearchRequestId),
                                         answer.cacheId, start, count);
            break;
        }
        default:
            break;
    }
}

void NDNabroClientPlugIn::onClientOutPrivateEventDataCacheComplete(const char* param,
                                                                   NabroUint size)
{
    NabroClientPrivateOutEventPortalDataCacheCompleted answer;
    if (!NDContactsReadRecord(param, size, sizeof answer, &answer))
        return;
    const auto& counts = answer.counts;
    ND_LOG(ND_LOG_DEBUG,
           QStringLiteral("SRCH-- COMPLETE RECEIVED (%1-%2 Entities Range now can be retrieved)")
               .arg(counts.firstIndex)
               .arg(counts.lastIndex));
    const int total = static_cast<int>(counts.PortalRec);
    switch (answer.cacheId)
    {
        case NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS:
        case NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS:
        {
            const bool contacts = answer.cacheId == NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS;
            ND_LOG(ND_LOG_DEBUG,
                   QStringLiteral("SRCH-- %1").arg(QLatin1String(NDCacheName(answer.cacheId))));
            NDRequestResponseBuddyList* request = pendingInitialBuddyRequest;
            if (request == nullptr)
            {
                ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL pendingInitialBuddyRequest"));
                return;
            }
            int next = contacts ? request->GetContactsCursor() : request->GetRoomsCursor();
            if (next >= total)
                return;
            const int added = contacts ? request->GetContactsAdded() : request->GetRoomsAdded();
            ND_LOG(ND_LOG_DEBUG, QString::fromLatin1(contacts ? "SRCH-- We need %1 More CONTACTS"
                                                              : "SRCH-- We need %1 More ROOMS")
                                     .arg(static_cast<int>(counts.lastIndex) - added + 1));
            // The cache delivers at most one page per order, so the rest of a long list goes out
            // as pages from the next index on; a single order for the whole total would leave
            // the list incomplete for ever.
            const int end = counts.Max > 0 ? std::min(total, static_cast<int>(counts.Max)) : total;
            const uint32_t id =
                static_cast<uint32_t>(contacts ? myContactsRequestId : myRoomsRequestId);
            while (next < end)
            {
                const int count = std::min(kCachePage, end - next);
                SubmitDataCacheRetrieveEvent(id, answer.cacheId, next, count);
                next += count;
            }
            if (contacts)
                request->SetContactsCursor(next);
            else
                request->SetRoomsCursor(next);
            break;
        }
        case NABRO_CLIENT_PRIVATE_CACHE_ALL_CONTACTS:
        {
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("SRCH-- NABRO_CLIENT_PRIVATE_CACHE_ALL_CONTACTS"));
            NDRequestResponseContactSearch* search = pendingContactSearch;
            if (search == nullptr || search->GetRetrieveCursor() >= total)
                return;
            int cursor = search->GetRetrieveCursor();
            int remaining = total - cursor;
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("SRCH-- We need %1 More CONTACTS").arg(remaining));
            if (static_cast<int>(counts.Max) < cursor + remaining)
                remaining = static_cast<int>(counts.Max) - cursor;
            while (remaining >= 1)
            {
                const int count = std::min(kCachePage, remaining);
                SubmitDataCacheRetrieveEvent(static_cast<uint32_t>(contactSearchRequestId),
                                             answer.cacheId, cursor, count);
                ND_LOG(ND_LOG_DEBUG,
                       QStringLiteral("SRCH-- Shooting complete request (offset=%1, requested=%2)")
                           .arg(cursor)
                           .arg(count));
                remaining -= count;
                cursor += count;
            }
            search->SetRetrieveCursor(cursor);
            break;
        }
        default:
            break;
    }
}

void NDNabroClientPlugIn::onClientOutPrivateEventDataCacheRetrieve(const char* param,
                                                                   NabroUint size)
{
    constexpr size_t kHead = offsetof(NabroClientPrivateOutEventPortalDataCacheRetrieve, records);
    if (param == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL event"));
        return;
    }
    NabroClientPrivateOutEventPortalDataCacheRetrieve head;
    if (!NDContactsReadRecord(param, size, kHead, &head))
        return;
    // As many entries as the answer says, one page at most, and only those the payload holds.
    const size_t held = (size - kHead) / sizeof(PortalDataCacheRecord);
    const size_t count = std::min<size_t>({head.numEntries, static_cast<size_t>(kCachePage), held});
    std::vector<NabroClientPortalEntity> entities(count);
    for (size_t i = 0; i < count; ++i) entities[i] = head.records[i].entity;

    const uint32_t cacheId = head.cacheId;
    const uint32_t requestId = head.requestId;
    if (pendingContactSearch != nullptr && cacheId == NABRO_CLIENT_PRIVATE_CACHE_ALL_CONTACTS &&
        requestId == static_cast<uint32_t>(contactSearchRequestId))
    {
        onRetrievedAllContacts(cacheId, requestId, head.firstIndex, entities);
        return;
    }
    if (pendingInitialBuddyRequest != nullptr &&
        ((cacheId == NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS &&
          requestId == static_cast<uint32_t>(myContactsRequestId)) ||
         (cacheId == NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS &&
          requestId == static_cast<uint32_t>(myRoomsRequestId))))
    {
        onRetrievedMyContacts(cacheId, requestId, head.firstIndex, entities);
        return;
    }
    if (pendingInitialBuddyRequest != nullptr)
        ND_LOG(ND_LOG_INFO,
               QStringLiteral("IGNORING cache response for pendingInitialBuddyRequest "
                              "(event->dataCache.cacheId=%1), (requestId=%2), (was expecting=%3)")
                   .arg(cacheId)
                   .arg(requestId)
                   .arg(myContactsRequestId));
    else if (pendingContactSearch != nullptr)
        ND_LOG(ND_LOG_INFO,
               QStringLiteral("IGNORING cache response for pendingContactSearchRequest "
                              "(event->dataCache.cacheId=%1), (requestId=%2), (was expecting=%3)")
                   .arg(cacheId)
                   .arg(requestId)
                   .arg(contactSearchRequestId));
    else
        ND_LOG(ND_LOG_DEBUG,
               QStringLiteral("IGNORING cache response as we were not expecting this  "
                              "(event->dataCache.cacheId=%1), (requestId=%2")
                   .arg(cacheId)
                   .arg(requestId));
}

void NDNabroClientPlugIn::onRetrievedAllContacts(
    uint32_t cacheId, uint32_t requestId, uint32_t firstIndex,
    const std::vector<NabroClientPortalEntity>& entities)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("SRCH-- RETRIEVE RECEIVED (starting at index %1, %2 "
                                        "Entities)")
                             .arg(firstIndex)
                             .arg(entities.size()));
    NDRequestResponseContactSearch* search = pendingContactSearch;
    if (search == nullptr)
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("NULL pendingContactSearchRequest"));
        return;
    }
    if (cacheId != NABRO_CLIENT_PRIVATE_CACHE_ALL_CONTACTS)
    {
        ND_LOG(ND_LOG_WARNING,
               QStringLiteral(
                   "CacheID Mismatch, looking for NABRO_CLIENT_PRIVATE_CACHE_ALL_CONTACTS"));
        return;
    }
    if (requestId != static_cast<uint32_t>(contactSearchRequestId))
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Request ID mismatch. Aboring."));
        return;
    }
    auto* page = new NDRequestResponseContactSearch(search);
    ND_LOG(ND_LOG_DEBUG,
           QStringLiteral("SRCH-- Adding All Contacts (%1 contacts)").arg(entities.size()));
    // A search ends at its maximum: entries past the fetch count are not delivered, whatever
    // the page boundaries.
    const int room = std::max(0, search->GetFetchCount() - search->GetAddedCount());
    const size_t take = std::min(entities.size(), static_cast<size_t>(room));
    {
        QMutexLocker lock(page->GetBatchMutex());
        for (size_t i = 0; i < take; ++i)
        {
            NDContact contact;
            FillContactFromEntity(contact, entities[i]);
            contact.SetDefaultRoomIfItIs();
            if (!search->IsForCallWindow())
                contact.SetIsInMyContacts(
                    search->GetRequesterEntityIds().contains(contact.GetEntityID()));
            page->AddContact(contact);
            search->SetAddedCount(search->GetAddedCount() + 1);
        }
    }
    ND_LOG(ND_LOG_DEBUG,
           QStringLiteral("SRCH-- DONE Adding All Contacts (%1 contacts). now total added %2 ")
               .arg(take)
               .arg(search->GetAddedCount()));
    const bool last = search->GetAddedCount() >= search->GetFetchCount() ||
                      search->GetAddedCount() >= search->GetCacheMaximum();
    page->SetFirstBatch(firstIndex == 0);
    page->SetLastBatch(last);
    page->SetAddedCount(search->GetAddedCount());
    page->SetTotalOnPortal(search->GetTotalOnPortal());
    page->SetFetchCount(search->GetFetchCount());
    page->SetStatus(1);
    SendResponse(page);
    if (last)
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("SRCH-- This is the last bunch. Deleting request"));
        delete pendingContactSearch;
        pendingContactSearch = nullptr;
        contactSearchRequestId = 0;
    }
}

void NDNabroClientPlugIn::onRetrievedMyContacts(
    uint32_t cacheId, uint32_t requestId, uint32_t firstIndex,
    const std::vector<NabroClientPortalEntity>& entities)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("SRCH-- RETRIEVE RECEIVED (starting at index %1, %2 "
                                        "Entities)")
                             .arg(firstIndex)
                             .arg(entities.size()));
    NDRequestResponseBuddyList* request = pendingInitialBuddyRequest;
    const bool contacts = cacheId == NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS;
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL pendingInitialBuddyRequest"));
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("SRCH-- RETRIEVE ENDED"));
        return;
    }
    if (!(contacts && requestId == static_cast<uint32_t>(myContactsRequestId)) &&
        !(cacheId == NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS &&
          requestId == static_cast<uint32_t>(myRoomsRequestId)))
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("ID Mismatch. Ignoring retrieved entities"));
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("SRCH-- RETRIEVE ENDED"));
        return;
    }
    ND_LOG(ND_LOG_DEBUG, QString::fromLatin1(contacts ? "SRCH-- Adding My Contacts (%1 contacts)"
                                                      : "SRCH-- Adding My Rooms (%1 contacts)")
                             .arg(entities.size()));
    {
        QMutexLocker lock(request->GetContactsMutex());
        for (const NabroClientPortalEntity& entity : entities)
        {
            NDContact contact;
            FillContactFromEntity(contact, entity);
            contact.SetIsInMyContacts(true);
            contact.SetDefaultRoomIfItIs();
            if (contacts && contact.IsMyself())
            {
                request->SetContactsOnPortal(request->GetContactsOnPortal() - 1);
                continue;
            }
            if (contact.GetEntityType() == ND_ENTITY_TYPE_ROOM)
                ND_LOG(ND_LOG_DEBUG,
                       QStringLiteral("SRCH-- Adding room: %1").arg(contact.GetDisplayName()));
            for (const NDContact& earlier : request->GetContacts())
                if (earlier.GetEntityID() == contact.GetEntityID())
                    contact.SetHasDuplicateDisplayName(earlier.GetHasDuplicateDisplayName());
            request->AddContact(contact);
            if (contacts)
                request->SetContactsAdded(request->GetContactsAdded() + 1);
            else
                request->SetRoomsAdded(request->GetRoomsAdded() + 1);
        }
    }
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("SRCH-- DONE Adding (%1 contacts). now total added %2 ")
                             .arg(entities.size())
                             .arg(request->GetContactsAdded()));
    if (request->IsComplete())
    {
        ND_LOG(ND_LOG_DEBUG,
               QString::fromLatin1(contacts ? "SRCH-- This is the last MY_CONTACT retrieve"
                                            : "SRCH-- This is the last MY_ROOM retreive"));
        FinishInitialBuddyRequest();
    }
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("SRCH-- RETRIEVE ENDED"));
}

void NDNabroClientPlugIn::onClientOutPrivateEventDataCacheStop()
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("SRCH-- InitialBuddyRequest ENDED prematurely"));
    // The listing ends unanswered. Its timer runs on without it and finds no listing when it
    // fires; the listing itself is the bridge's and is freed here rather than lost.
    if (pendingInitialBuddyRequest != nullptr)
    {
        strandedFavoritesTimer = pendingInitialBuddyRequest->GetTimeoutTimer();
        pendingInitialBuddyRequest->SetTimeoutTimer({});
        delete pendingInitialBuddyRequest;
    }
    pendingInitialBuddyRequest = nullptr;
    myContactsRequestId = 0;
    myRoomsRequestId = 0;
}
