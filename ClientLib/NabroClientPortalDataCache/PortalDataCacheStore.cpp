#include "PortalDataCacheStore.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "RuxAllocator.h"
#include "RuxLog.h"
#include "RuxStdCLib.h"

namespace
{
// Gates every dump; the debug request inverts it.
std::atomic<bool> g_dump{true};

PortalDataCacheSet g_set{};

class CacheLock
{
public:
    explicit CacheLock(RuxMutex* mutex, bool take = true) : mutex_(take ? mutex : nullptr)
    {
        if (mutex_)
            RuxMutexLock(mutex_);
    }
    ~CacheLock()
    {
        if (mutex_)
            RuxMutexUnlock(mutex_);
    }
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;

private:
    RuxMutex* mutex_;
};

const NabroClientSoapCoreServices* Services()
{
    return NabroClientSoapInterfaceCoreServices();
}

// The caller's entity record may fill its text unterminated; the copy never is.
void SelfEntityId(AppLogic* core, char (&out)[129])
{
    out[0] = '\0';
    const NabroClientSoapCoreServices* services = Services();
    if (!core || !services || !services->GetSelfAccountData)
        return;
    NabroClientPortalEntity self;
    memset(&self, 0, sizeof self);
    services->GetSelfAccountData(core, &self);
    memcpy(out, self.entityID, sizeof out - 1);
    out[sizeof out - 1] = '\0';
}

// An entity id of a page, cut to its field.
void EntityIdOf(const NabroClientPortalEntity& entity, char (&out)[129])
{
    memcpy(out, entity.entityID, sizeof out - 1);
    out[sizeof out - 1] = '\0';
}

void WriteSlot(PortalDataCache* cache, uint32_t cacheId, uint32_t slot, uint32_t index,
               const NabroClientPortalEntity& entity)
{
    PortalDataCacheRecord& record = cache->records[slot];
    record.RecIndex = index;
    record.entity = entity;
    if (cacheId != NABRO_CLIENT_PRIVATE_CACHE_ALL_CONTACTS)
        return;
    PortalDataCacheEntityId* list = g_set.entityIds;
    char id[129];
    EntityIdOf(entity, id);
    record.entity.isInMyContacts = list && PortalDataCacheEntityIdFind(list, id) ? 1 : 0;
}

void IndexError()
{
    RUX_LOG_TEXT(RUX_LOG_ERROR, PortalDataCacheCategory(),
                 "Portal data cache index error can crash client. Ignoring message");
}

bool PageArgumentsValid(const void* object, uint32_t count, const void* entities)
{
    if (!object || (count && !entities))
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, PortalDataCacheCategory(), "Invalid paramters");
        return false;
    }
    if (count == 0)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, PortalDataCacheCategory(),
                     "Number of entries to be added is 0.");
        return false;
    }
    return true;
}

// The count an initial sync or refresh places, or false for an index error or nothing to place.
// A page never reaches past the portal's total nor past the ring's last slot.
bool ClampInitialPage(const PortalDataCache* cache, uint32_t start, uint32_t total, uint32_t* count)
{
    if (start >= cache->Max)
    {
        IndexError();
        return false;
    }
    const uint32_t remaining = total > start ? total - start : 0;
    *count = std::min({*count, remaining, cache->Max - start});
    return *count != 0;
}

void FinishInitialPage(PortalDataCache* cache, uint32_t start, uint32_t total, uint32_t count)
{
    cache->EIndex = start + count - 1;
    cache->CacheRec = start + count;
    cache->PortalRec = total;
}

uint32_t FirstHeld(const PortalDataCache* cache)
{
    return cache->records[cache->SIndex].RecIndex;
}

uint32_t LastHeld(const PortalDataCache* cache)
{
    return cache->records[cache->EIndex].RecIndex;
}

void ConstructFailed(const char* text)
{
    RUX_LOG_TEXT(RUX_LOG_ERROR, PortalDataCacheCategory(), text);
}

bool DumpOn()
{
    return g_dump.load(std::memory_order_relaxed) &&
           RuxLogIsEnabled(RUX_LOG_DEBUG, PortalDataCacheCategory());
}
}  // namespace

RuxLogCategory PortalDataCacheCategory(void)
{
    static const RuxLogCategory category = RuxLogRegisterCategory("App", "Main Application");
    return category;
}

PortalDataCacheSet* PortalDataCacheObjects(void)
{
    return &g_set;
}

uint32_t PortalDataCacheSlot(uint32_t cacheId)
{
    return cacheId <= NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS ? cacheId
                                                             : NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS;
}

// ---- Lifecycle ----

PortalDataCache* PortalDataCacheConstruct(RuxAllocator* allocator)
{
    if (!allocator)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, PortalDataCacheCategory(), "Invalid parameter - alloc");
        return nullptr;
    }
    void* block = RuxAllocatorAllocate(allocator, sizeof(PortalDataCache));
    if (!block)
    {
        ConstructFailed("Failed to allocate memmory");
        return nullptr;
    }
    memset(block, 0, sizeof(PortalDataCache));
    auto* cache = static_cast<PortalDataCache*>(block);
    if (!RuxMutexConstruct(&cache->lock))
    {
        ConstructFailed("Failed to contruct mutex");
        RuxAllocatorDeallocate(allocator, block, sizeof(PortalDataCache));
        return nullptr;
    }
    cache->allocator = allocator;
    cache->Max = PORTAL_DATA_CACHE_MAX;
    return cache;
}

void PortalDataCacheDestruct(RuxAllocator* allocator, PortalDataCache* cache)
{
    if (!allocator || !cache)
        return;
    RuxMutexDestruct(&cache->lock);
    RuxAllocatorDeallocate(allocator, cache, sizeof(PortalDataCache));
}

void PortalDataCacheSetDefault(PortalDataCache* cache)
{
    if (!cache)
        return;
    CacheLock lock(&cache->lock);
    memset(cache->records, 0, sizeof cache->records);
    cache->CacheRec = cache->PortalRec = cache->SIndex = cache->EIndex = 0;
    cache->SyncStatus = PORTAL_DATA_CACHE_IDLE;
    cache->AppResp = 0;
    memset(cache->SearchString, 0, sizeof cache->SearchString);
    cache->PortalReqId = cache->AppReqId = cache->ActivityType = 0;
    cache->OtherActivity = cache->NumEntries = cache->NextIndex = 0;
    cache->Max = PORTAL_DATA_CACHE_MAX;
}

void PortalDataCacheCopyCache(const PortalDataCache* main, PortalDataCache* shadow)
{
    if (!main || !shadow)
        return;
    CacheLock lock(&shadow->lock);
    shadow->AppResp = main->AppResp;
    shadow->SyncStatus = main->SyncStatus;
    shadow->OtherActivity = main->OtherActivity;
    shadow->PortalReqId = main->PortalReqId;
    shadow->Max = main->Max;
    shadow->CacheRec = main->CacheRec;
    shadow->PortalRec = main->PortalRec;
    shadow->SIndex = main->SIndex;
    shadow->EIndex = main->EIndex;
    shadow->ActivityType = main->ActivityType;
    shadow->NumEntries = main->NumEntries;
    shadow->NextIndex = main->NextIndex;
    memcpy(shadow->SearchString, main->SearchString, sizeof shadow->SearchString);
    memcpy(shadow->records, main->records, sizeof shadow->records);
}

PortalDataCacheEntityId* PortalDataCacheEntityIdConstruct(RuxAllocator* allocator)
{
    if (!allocator)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, PortalDataCacheCategory(), "Invalid parameter - alloc");
        return nullptr;
    }
    void* block = RuxAllocatorAllocate(allocator, sizeof(PortalDataCacheEntityId));
    if (!block)
    {
        ConstructFailed("Failed to allocate memmory");
        return nullptr;
    }
    memset(block, 0, sizeof(PortalDataCacheEntityId));
    auto* list = static_cast<PortalDataCacheEntityId*>(block);
    if (!RuxMutexConstruct(&list->lock))
    {
        ConstructFailed("Failed to contruct mutex");
        RuxAllocatorDeallocate(allocator, block, sizeof(PortalDataCacheEntityId));
        return nullptr;
    }
    RuxStringVectorConstruct(&list->ids, allocator);
    list->allocator = allocator;
    return list;
}

void PortalDataCacheEntityIdDestruct(RuxAllocator* allocator, PortalDataCacheEntityId* list)
{
    if (!allocator || !list)
        return;
    RuxStringVectorDestruct(&list->ids);
    RuxMutexDestruct(&list->lock);
    RuxAllocatorDeallocate(allocator, list, sizeof(PortalDataCacheEntityId));
}

void PortalDataCacheEntityIdSetDefault(PortalDataCacheEntityId* list)
{
    if (!list)
        return;
    CacheLock lock(&list->lock);
    list->SyncStatus = list->CacheRec = list->PortalRec = 0;
    list->AppReqId = list->PortalReqId = 0;
    memset(list->SearchString, 0, sizeof list->SearchString);
    RuxStringVectorClear(&list->ids);
}

// ---- Placing ----

void PortalDataCacheCopyDataFromResponse(PortalDataCache* cache, uint32_t cacheId,
                                         uint32_t startIndex, uint32_t portalTotal, uint32_t count,
                                         const NabroClientPortalEntity* entities)
{
    if (!PageArgumentsValid(cache, count, entities))
        return;
    CacheLock lock(&cache->lock);
    const uint32_t max = cache->Max;
    count = std::min<uint32_t>(count, max);
    switch (cache->ActivityType)
    {
        case PORTAL_DATA_CACHE_ACTIVITY_INITIAL_SYNC:
        case PORTAL_DATA_CACHE_ACTIVITY_REFRESH:
        {
            if (!ClampInitialPage(cache, startIndex, portalTotal, &count))
                return;
            for (uint32_t k = 0; k < count; ++k)
                WriteSlot(cache, cacheId, startIndex + k, startIndex + k, entities[k]);
            FinishInitialPage(cache, startIndex, portalTotal, count);
            return;
        }
        case PORTAL_DATA_CACHE_ACTIVITY_SHIFT_FORWARD:
        {
            uint32_t s = cache->EIndex + 1;
            if (s > max)
            {
                IndexError();
                return;
            }
            for (uint32_t k = 0; k < count; ++k)
            {
                if (s == max)
                    s = 0;
                WriteSlot(cache, cacheId, s, startIndex + k, entities[k]);
                ++s;
            }
            cache->EIndex = s - 1;
            cache->SIndex = s == max ? 0 : s;
            return;
        }
        case PORTAL_DATA_CACHE_ACTIVITY_SHIFT_BACKWARD:
        {
            const uint32_t first = (cache->SIndex + max - count) % max;
            cache->EIndex = first == 0 ? max - 1 : first - 1;
            for (uint32_t k = 0; k < count; ++k)
                WriteSlot(cache, cacheId, (first + k) % max, startIndex + k, entities[k]);
            cache->SIndex = first;
            return;
        }
        case PORTAL_DATA_CACHE_ACTIVITY_RANGE_REFRESH:
        {
            // Only records the ring holds are written, so the run of indices stays intact.
            const uint32_t firstHeld = FirstHeld(cache), lastHeld = LastHeld(cache);
            if (cache->CacheRec == 0 || startIndex < firstHeld || startIndex > lastHeld)
            {
                IndexError();
                return;
            }
            count = std::min(count, lastHeld - startIndex + 1);
            const uint32_t s = (cache->SIndex + (startIndex - firstHeld)) % max;
            for (uint32_t k = 0; k < count; ++k)
                WriteSlot(cache, cacheId, (s + k) % max, startIndex + k, entities[k]);
            return;
        }
        default:
            return;
    }
}

void PortalDataCacheCopyDataFromResponseSorted(PortalDataCache* cache, uint32_t cacheId,
                                               uint32_t startIndex, uint32_t portalTotal,
                                               uint32_t count,
                                               const NabroClientPortalEntity* entities)
{
    if (!PageArgumentsValid(cache, count, entities))
        return;
    CacheLock lock(&cache->lock);
    if (cache->ActivityType != PORTAL_DATA_CACHE_ACTIVITY_INITIAL_SYNC &&
        cache->ActivityType != PORTAL_DATA_CACHE_ACTIVITY_REFRESH)
    {
        RUX_LOG(RUX_LOG_ERROR, PortalDataCacheCategory(),
                "Function doesn't support parameter activityType = %u", cache->ActivityType);
        return;
    }
    count = std::min<uint32_t>(count, cache->Max);
    if (!ClampInitialPage(cache, startIndex, portalTotal, &count))
        return;
    uint32_t member = count;
    for (uint32_t k = 0; k < count && member == count; ++k)
        if (entities[k].entityType == 1)
            member = k;
    uint32_t slot = startIndex;
    auto write = [&](uint32_t k)
    {
        PortalDataCacheRecord& record = cache->records[slot];
        record.RecIndex = slot;
        record.entity = entities[k];
        ++slot;
    };
    if (member != count)
        write(member);
    for (uint32_t k = 0; k < count; ++k)
        if (k != member)
            write(k);
    (void)cacheId;
    FinishInitialPage(cache, startIndex, portalTotal, count);
}

void PortalDataCacheSetSyncStatus(PortalDataCache* cache, uint32_t status)
{
    if (!cache)
        return;
    CacheLock lock(&cache->lock);
    cache->SyncStatus = status;
}

void PortalDataCacheSetPortalRec(PortalDataCache* cache, uint32_t portalRec)
{
    if (!cache)
        return;
    CacheLock lock(&cache->lock);
    cache->PortalRec = portalRec;
}

// ---- The entity-id list ----

uint32_t PortalDataCacheEntityIdCopyDataFromResponse(PortalDataCacheEntityId* list,
                                                     uint32_t startIndex, uint32_t portalTotal,
                                                     uint32_t count,
                                                     const NabroClientPortalEntity* entities)
{
    (void)startIndex;
    if (!PageArgumentsValid(list, count, entities))
        return 0;
    CacheLock lock(&list->lock);
    uint32_t added = 0;
    for (uint32_t k = 0; k < count && RuxStringVectorSize(&list->ids) < PORTAL_DATA_CACHE_MAX; ++k)
    {
        char id[129];
        EntityIdOf(entities[k], id);
        // A portal that repeats records (one that ignores the paging) adds nothing twice.
        if (RuxStringVectorContainsCStr(&list->ids, id))
            continue;
        if (RuxStringVectorAddCStr(&list->ids, id, false))
            ++added;
        else
            RUX_LOG_TEXT(RUX_LOG_ERROR, PortalDataCacheCategory(),
                         "RuxVectorPushBack failed for entity Id list.");
    }
    list->PortalRec = portalTotal;
    list->CacheRec = static_cast<uint32_t>(RuxStringVectorSize(&list->ids));
    return added;
}

bool PortalDataCacheEntityIdFind(PortalDataCacheEntityId* list, const char* id)
{
    if (!list || !id)
        return false;
    CacheLock lock(&list->lock);
    return RuxStringVectorContainsCStr(&list->ids, id);
}

void PortalDataCacheAddEntity(PortalDataCacheEntityId* list, uint32_t cacheId, const char* id)
{
    if (!list || !id)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, PortalDataCacheCategory(), "Invalid paramters");
        return;
    }
    RUX_LOG(RUX_LOG_DEBUG, PortalDataCacheCategory(),
            "Received request to add entity %s to my contacts entity ID list.", id);
    {
        CacheLock lock(&list->lock);
        if (!RuxStringVectorContainsCStr(&list->ids, id))
        {
            // The counts follow the list: a failed append changes neither.
            if (RuxStringVectorAddCStr(&list->ids, id, false))
            {
                ++list->PortalRec;
                ++list->CacheRec;
            }
            else
            {
                RUX_LOG_TEXT(RUX_LOG_ERROR, PortalDataCacheCategory(),
                             "RuxVectorPushBack failed for entity Id list.");
            }
        }
    }
    PortalDataCacheEntityIdDumpCache(cacheId, list);
}

void PortalDataCacheDeleteEntity(PortalDataCacheEntityId* list, uint32_t cacheId, const char* id)
{
    if (!list || !id)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, PortalDataCacheCategory(), "Invalid paramters");
        return;
    }
    RUX_LOG(RUX_LOG_DEBUG, PortalDataCacheCategory(),
            "Received request to delete entity %s from my contacts entity ID list.", id);
    {
        CacheLock lock(&list->lock);
        if (RuxStringVectorRemoveCStr(&list->ids, id))
        {
            list->PortalRec = list->PortalRec ? list->PortalRec - 1 : 0;
            list->CacheRec = list->CacheRec ? list->CacheRec - 1 : 0;
        }
    }
    PortalDataCacheEntityIdDumpCache(cacheId, list);
}

void PortalDataCacheEntityIdAddSelf(AppLogic* core, PortalDataCacheEntityId* list)
{
    char self[129];
    SelfEntityId(core, self);
    if (self[0])
        PortalDataCacheAddEntity(list, NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS_ENTITY_ID, self);
}

// ---- Reading ----

uint32_t PortalDataCacheClientSyncState(uint32_t syncStatus)
{
    switch (syncStatus)
    {
        case PORTAL_DATA_CACHE_COMPLETE:
            return 3;
        case PORTAL_DATA_CACHE_SYNCING:
        case PORTAL_DATA_CACHE_PAUSE_REQUESTED:
            return 2;
        case PORTAL_DATA_CACHE_FAILED:
            return 4;
        case PORTAL_DATA_CACHE_PAUSED:
            return 5;
        default:
            return 1;
    }
}

uint32_t PortalDataCacheSummarySyncState(uint32_t syncStatus)
{
    switch (syncStatus)
    {
        case PORTAL_DATA_CACHE_COMPLETE:
            return 3;
        case PORTAL_DATA_CACHE_SYNCING:
            return 2;
        case PORTAL_DATA_CACHE_FAILED:
            return 4;
        default:
            return 1;
    }
}

NabroClientPrivatePortalDataCacheCounts PortalDataCacheCounts(PortalDataCache* cache)
{
    NabroClientPrivatePortalDataCacheCounts counts{};
    if (!cache)
        return counts;
    CacheLock lock(&cache->lock);
    counts.Max = cache->Max;
    counts.PortalRec = cache->PortalRec;
    counts.CacheRec = cache->CacheRec;
    counts.firstIndex = FirstHeld(cache);
    counts.lastIndex = LastHeld(cache);
    return counts;
}

void PortalDataCacheCreateRetrieveResponse(AppLogic* core, const PortalDataCacheReadRequest* read,
                                           NabroClientPrivateOutEventPortalDataCacheRetrieve* out)
{
    if (!read || !out)
        return;
    out->action = NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE;
    out->status = read->status;
    out->cacheId = read->cacheId;
    PortalDataCache* cache = g_set.main[PortalDataCacheSlot(read->cacheId)];
    if (read->status != 1 || !cache)
        return;

    // The own entity id is fetched before any lock: the core takes locks of its own.
    const bool filtered = read->excludeMyContacts || read->excludeMyRooms || read->excludeDisabled;
    char self[129] = {};
    bool roomsFilter = read->excludeMyRooms;
    if (filtered)
    {
        SelfEntityId(core, self);
        if (roomsFilter && !self[0])
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, PortalDataCacheCategory(),
                         "Invalid entityID - excluding my rooms from search result retrieve "
                         "will not work.");
            roomsFilter = false;
        }
    }

    uint32_t first = read->firstIndex;
    uint32_t count =
        std::min<uint32_t>(read->numEntries, NABRO_CLIENT_PORTAL_DATA_CACHE_PAGE_RECORDS);
    CacheLock lock(&cache->lock, !read->noLock);
    out->Max = cache->Max;
    out->PortalRec = cache->PortalRec;
    out->CacheRec = cache->CacheRec;
    out->syncState = PortalDataCacheClientSyncState(cache->SyncStatus);
    out->firstIndex = first;
    out->numEntries = 0;
    if (cache->CacheRec == 0)
        return;

    const uint32_t max = cache->Max;
    const uint32_t firstHeld = FirstHeld(cache), lastHeld = LastHeld(cache);
    first = std::max(first, firstHeld);
    count = first > lastHeld ? 0 : std::min(count, lastHeld - first + 1);
    out->firstIndex = first;
    uint32_t s = (cache->SIndex + (first - firstHeld)) % max;
    if (!filtered)
    {
        for (uint32_t k = 0; k < count; ++k) out->records[k] = cache->records[(s + k) % max];
        out->numEntries = count;
        return;
    }
    // The scan ends after the last held record in every case, so it never returns records from
    // before the requested start nor empty slots of a ring that is not full.
    const uint32_t stop = (cache->EIndex + 1) % max;
    uint32_t copied = 0;
    for (uint32_t looked = 0; copied < count; ++looked, s = (s + 1) % max)
    {
        if (s == stop && looked > 0)
            break;
        const NabroClientPortalEntity& entity = cache->records[s].entity;
        if (read->excludeMyContacts && entity.isInMyContacts)
        {
            RUX_LOG(RUX_LOG_DEBUG, PortalDataCacheCategory(),
                    "Skipping user %.128s from all contacts as it is in my contacts.",
                    entity.displayName);
            continue;
        }
        if (read->excludeDisabled && entity.canJoinMeeting == 0)
        {
            RUX_LOG(RUX_LOG_DEBUG, PortalDataCacheCategory(),
                    "Skipping user %.128s from all contacts as it is disabled.",
                    entity.displayName);
            continue;
        }
        if (roomsFilter && strncmp(entity.ownerID, self, sizeof entity.ownerID) == 0)
        {
            RUX_LOG(RUX_LOG_DEBUG, PortalDataCacheCategory(),
                    "Skipping user %.128s from all contacts as it is in my rooms.",
                    entity.displayName);
            continue;
        }
        out->records[copied++] = cache->records[s];
    }
    out->numEntries = copied;
}

void PortalDataCacheRetrieveUserData(AppLogic* core, NabroClientPrivatePortalDataCachePage* page)
{
    if (!page)
        return;
    if (!core)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, PortalDataCacheCategory(), "Invalid paramter");
        page->status = 2;
        page->numEntries = 0;
        return;
    }
    // The answer is large: it lives on the heap, not on the caller's stack.
    auto* answer = new (std::nothrow) NabroClientPrivateOutEventPortalDataCacheRetrieve();
    if (!answer)
    {
        page->status = 2;
        page->numEntries = 0;
        return;
    }
    PortalDataCacheReadRequest read{};
    read.cacheId = page->cacheId;
    read.status = 1;
    read.firstIndex = page->firstIndex;
    read.numEntries = page->numEntries;
    read.excludeDisabled = page->excludeDisabled;
    read.excludeMyContacts = page->excludeMyContacts;
    read.excludeMyRooms = page->excludeMyRooms;
    {
        std::lock_guard<std::mutex> setLock(g_set.lock);
        PortalDataCacheCreateRetrieveResponse(core, &read, answer);
    }
    page->firstIndex = answer->firstIndex;
    page->numEntries = answer->numEntries;
    page->status = answer->status;
    page->syncState = answer->syncState;
    page->Max = answer->Max;
    page->PortalRec = answer->PortalRec;
    page->CacheRec = answer->CacheRec;
    memcpy(page->records, answer->records, sizeof(PortalDataCacheRecord) * answer->numEntries);
    delete answer;
}

void PortalDataCacheRetrieveCacheSummay(AppLogic* core,
                                        NabroClientPrivatePortalDataCacheSummary* summary)
{
    if (!summary)
        return;
    if (!core)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, PortalDataCacheCategory(), "Invalid paramter");
        summary->status = 2;
        return;
    }
    if (summary->cacheId > NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS)
    {
        RUX_LOG(RUX_LOG_DEBUG, PortalDataCacheCategory(), "Invalid paramter cache id = %d",
                static_cast<int>(summary->cacheId));
        summary->status = 2;
        return;
    }
    std::lock_guard<std::mutex> setLock(g_set.lock);
    PortalDataCache* cache = g_set.main[summary->cacheId];
    summary->status = 1;
    if (!cache)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, PortalDataCacheCategory(), "No data in cache");
        memset(summary->searchString, 0, sizeof summary->searchString);
        summary->syncState = 1;
        summary->Max = PORTAL_DATA_CACHE_MAX;
        summary->PortalRec = summary->CacheRec = summary->firstIndex = summary->lastIndex = 0;
        return;
    }
    CacheLock lock(&cache->lock);
    memcpy(summary->searchString, cache->SearchString, sizeof summary->searchString);
    summary->searchString[sizeof summary->searchString - 1] = '\0';
    summary->syncState = PortalDataCacheSummarySyncState(cache->SyncStatus);
    summary->Max = cache->Max;
    summary->PortalRec = cache->PortalRec;
    summary->CacheRec = cache->CacheRec;
    summary->firstIndex = FirstHeld(cache);
    summary->lastIndex = LastHeld(cache);
}

// ---- Dumps ----

void PortalDataCacheToggleDump(void)
{
    g_dump.store(!g_dump.load());
}

bool PortalDataCacheDumpEnabled(void)
{
    return g_dump.load();
}

void PortalDataCacheDumpCache(uint32_t cacheId, PortalDataCache* cache)
{
    if (!cache || !DumpOn())
        return;
    const RuxLogCategory c = PortalDataCacheCategory();
    CacheLock lock(&cache->lock);
    RUX_LOG_TEXT(RUX_LOG_DEBUG, c, "PortalDataCache - Cache Dump Start");
    RUX_LOG(
        RUX_LOG_DEBUG, c, "Cache ID = %d, Max = %d, CacheRec = %d, PortalRec = %d, AppReqId = %d",
        static_cast<int>(cacheId), static_cast<int>(cache->Max), static_cast<int>(cache->CacheRec),
        static_cast<int>(cache->PortalRec), static_cast<int>(cache->AppReqId));
    RUX_LOG(RUX_LOG_DEBUG, c,
            "S-Index = %d, E-index = %d, SyncStatus = %d, AppResp = %d, Other Activity = %d",
            static_cast<int>(cache->SIndex), static_cast<int>(cache->EIndex),
            static_cast<int>(cache->SyncStatus), static_cast<int>(cache->AppResp),
            static_cast<int>(cache->OtherActivity));
    RUX_LOG(RUX_LOG_DEBUG, c,
            "PortalReqId= %d, ActivityType = %d, NumEntries = %d, SearchString = %.127s",
            static_cast<int>(cache->PortalReqId), static_cast<int>(cache->ActivityType),
            static_cast<int>(cache->NumEntries), cache->SearchString);
    const uint32_t held = std::min<uint32_t>(cache->CacheRec, cache->Max);
    for (uint32_t slot = 0; slot < held; ++slot)
    {
        const PortalDataCacheRecord& r = cache->records[slot];
        RUX_LOG(RUX_LOG_DEBUG, c, "Rec Index = %d, Entity = %.128s, Name = %.128s",
                static_cast<int>(r.RecIndex), r.entity.entityID, r.entity.displayName);
    }
    RUX_LOG_TEXT(RUX_LOG_DEBUG, c, "PortalDataCache - Cache Dump End");
}

void PortalDataCacheEntityIdDumpCache(uint32_t cacheId, PortalDataCacheEntityId* list)
{
    if (!list || !DumpOn())
        return;
    const RuxLogCategory c = PortalDataCacheCategory();
    CacheLock lock(&list->lock);
    const size_t size = RuxStringVectorSize(&list->ids);
    RUX_LOG_TEXT(RUX_LOG_DEBUG, c, "PortalDataCacheEntityId - Cache Dump Start");
    RUX_LOG(RUX_LOG_DEBUG, c, "Cache ID = %d, CacheRec = %d, PortalRec = %d, SyncStatus = %d",
            static_cast<int>(cacheId), static_cast<int>(size), static_cast<int>(list->PortalRec),
            static_cast<int>(list->SyncStatus));
    for (size_t i = 0; i < size; ++i)
        RUX_LOG(RUX_LOG_DEBUG, c, "Rec Index = %d, Entity Id = %s", static_cast<int>(i),
                RuxStringCStr(RuxVectorAtConst(&list->ids, i)));
    RUX_LOG_TEXT(RUX_LOG_DEBUG, c, "PortalDataCacheEntityId - Cache Dump End");
}

void PortalDataCacheDumpShiftRequest(const NabroClientPrivateInEventPortalDataCacheShift* shift)
{
    if (!shift || !DumpOn())
        return;
    const RuxLogCategory c = PortalDataCacheCategory();
    RUX_LOG_TEXT(RUX_LOG_DEBUG, c, "PortalDataCache - Shift Dump Start");
    RUX_LOG(RUX_LOG_DEBUG, c, "Cache ID = %d, Shift Type = %d, NumEntries = %d",
            static_cast<int>(shift->cacheId), static_cast<int>(shift->shiftType),
            static_cast<int>(shift->numEntries));
    RUX_LOG_TEXT(RUX_LOG_DEBUG, c, "PortalDataCache - Shift Dump End");
}

void PortalDataCacheDumpSoapSearchResponse(uint32_t cacheId,
                                           const NabroClientPrivateSoapOutEventSearch* response)
{
    if (!response || !DumpOn())
        return;
    static const char* const kFrames[4][2] = {
        {"PortalDataCache - All Contacts Soap Resp Dump Start",
         "PortalDataCache - All Contacts Soap Resp Dump End"},
        {"PortalDataCache - My Contacts Soap Resp Dump Start",
         "PortalDataCache - My Contacts Soap Resp Dump End"},
        {"PortalDataCache - My Rooms Soap Resp Dump Start",
         "PortalDataCache - My Rooms Soap Resp Dump End"},
        {"PortalDataCacheEnityId - Entity ID of My Contacts Soap Resp Dump Start",
         "PortalDataCacheEnityId - Entity ID of My Contacts Soap Resp Dump End"},
    };
    if (cacheId > 3)
        return;
    const RuxLogCategory c = PortalDataCacheCategory();
    RUX_LOG_TEXT(RUX_LOG_DEBUG, c, kFrames[cacheId][0]);
    RUX_LOG(RUX_LOG_DEBUG, c, "Total = %d, Start = %d, NumEntries = %d, result = %d",
            static_cast<int>(response->total), static_cast<int>(response->start),
            static_cast<int>(response->count), static_cast<int>(response->result));
    RUX_LOG_TEXT(RUX_LOG_DEBUG, c, kFrames[cacheId][1]);
}

void PortalDataCacheDumpSoapRequest(uint32_t cacheId, uint32_t startIndex, uint32_t count,
                                    const char* searchString)
{
    if (!DumpOn())
        return;
    const RuxLogCategory c = PortalDataCacheCategory();
    RUX_LOG_TEXT(RUX_LOG_DEBUG, c, "PortalDataCache - Soap Request Dump Start");
    RUX_LOG(RUX_LOG_DEBUG, c, "Cache ID = %d, Start = %d, NumEntries = %d, SearchString = %.127s",
            static_cast<int>(cacheId), static_cast<int>(startIndex), static_cast<int>(count),
            searchString ? searchString : "");
    RUX_LOG_TEXT(RUX_LOG_DEBUG, c, "PortalDataCache - Soap Request Dump End");
}
