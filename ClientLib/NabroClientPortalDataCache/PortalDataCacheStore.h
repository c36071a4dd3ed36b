#pragma once
// The storage of the portal data cache: rings of 512 records (all contacts, my contacts, my
// rooms), the list of my contacts' entity ids, and the process-wide set of the seven objects.
//
// Threads: only the cache thread places records, edits the list, creates, swaps and destroys
// objects. The synchronous page read and the summary run on the caller's thread: they take the
// set's lock, then the cache's lock, and keep the set's lock until they release the cache's, so an
// object is never destroyed while a reader is inside it or about to enter it. The cache thread
// takes the set's lock before it takes an object out of its slot and reads its own caches without
// any lock (it is their only writer). A cache's counts, indices and SyncStatus change under its
// lock; OtherActivity, ActivityType, AppResp, AppReqId and PortalReqId belong to the cache thread.
//
// Memory: every object comes from the allocator it is constructed with and goes back to it.
// Log category "App".

#include <stddef.h>
#include <stdint.h>

#include <mutex>

#include "NabroClientPortalDataCacheRecords.h"
#include "NabroClientSoapCore.h"
#include "RuxLog.h"
#include "RuxMutex.h"
#include "RuxStringVector.h"

#define PORTAL_DATA_CACHE_MAX 512

struct PortalDataCache
{
    RuxMutex lock;
    RuxAllocator* allocator;
    uint32_t Max;
    uint32_t CacheRec;
    uint32_t PortalRec;
    uint32_t SIndex;
    uint32_t EIndex;
    uint32_t SyncStatus;
    uint32_t OtherActivity;
    uint8_t AppResp;
    uint32_t AppReqId;
    uint32_t PortalReqId;
    uint32_t ActivityType;
    uint32_t NumEntries;
    uint32_t NextIndex;
    char SearchString[NABRO_CLIENT_PORTAL_DATA_CACHE_SEARCH_SIZE];
    PortalDataCacheRecord records[PORTAL_DATA_CACHE_MAX];
};

struct PortalDataCacheEntityId
{
    RuxMutex lock;
    RuxAllocator* allocator;
    uint32_t SyncStatus;  // 0 idle, 1 synchronising, 2 complete, 3 failed
    uint32_t CacheRec;
    uint32_t PortalRec;
    uint32_t AppReqId;
    uint32_t PortalReqId;
    char SearchString[NABRO_CLIENT_PORTAL_DATA_CACHE_SEARCH_SIZE];
    RuxStringVector ids;
};

enum PortalDataCacheSyncStatus : uint32_t
{
    PORTAL_DATA_CACHE_IDLE = 0,
    PORTAL_DATA_CACHE_SYNCING = 1,
    PORTAL_DATA_CACHE_COMPLETE = 2,
    PORTAL_DATA_CACHE_FAILED = 3,
    PORTAL_DATA_CACHE_SHADOW_FILLING = 4,
    PORTAL_DATA_CACHE_PAUSE_REQUESTED = 5,
    PORTAL_DATA_CACHE_PAUSED = 6,
};

enum PortalDataCacheActivityType : uint32_t
{
    PORTAL_DATA_CACHE_ACTIVITY_INITIAL_SYNC = 0,
    PORTAL_DATA_CACHE_ACTIVITY_SHIFT_FORWARD = 1,
    PORTAL_DATA_CACHE_ACTIVITY_SHIFT_BACKWARD = 2,
    PORTAL_DATA_CACHE_ACTIVITY_REFRESH = 3,
    PORTAL_DATA_CACHE_ACTIVITY_RANGE_REFRESH = 4,
};

// The seven objects of the process, and one search-id counter per cache id from which a main
// cache and its shadow both take their ids, so an answer matches only the object that asked.
struct PortalDataCacheSet
{
    std::mutex lock;  // guards the slots against readers; taken before any object's lock
    PortalDataCache* main[3];
    PortalDataCache* shadow[3];
    PortalDataCacheEntityId* entityIds;
    uint32_t searchCounter[4];  // the cache thread's only
};

PortalDataCacheSet* PortalDataCacheObjects(void);
// Cache ids 0 and 1 are themselves; every other value means my rooms.
uint32_t PortalDataCacheSlot(uint32_t cacheId);

// ---- Lifecycle ----
PortalDataCache* PortalDataCacheConstruct(RuxAllocator* allocator);
void PortalDataCacheDestruct(RuxAllocator* allocator, PortalDataCache* cache);
void PortalDataCacheSetDefault(PortalDataCache* cache);
void PortalDataCacheCopyCache(const PortalDataCache* main, PortalDataCache* shadow);
PortalDataCacheEntityId* PortalDataCacheEntityIdConstruct(RuxAllocator* allocator);
void PortalDataCacheEntityIdDestruct(RuxAllocator* allocator, PortalDataCacheEntityId* list);
void PortalDataCacheEntityIdSetDefault(PortalDataCacheEntityId* list);

// ---- Placing and editing (cache thread) ----
void PortalDataCacheCopyDataFromResponse(PortalDataCache* cache, uint32_t cacheId,
                                         uint32_t startIndex, uint32_t portalTotal, uint32_t count,
                                         const NabroClientPortalEntity* entities);
void PortalDataCacheCopyDataFromResponseSorted(PortalDataCache* cache, uint32_t cacheId,
                                               uint32_t startIndex, uint32_t portalTotal,
                                               uint32_t count,
                                               const NabroClientPortalEntity* entities);
// Appends the page's ids that the list does not hold yet, up to PORTAL_DATA_CACHE_MAX ids;
// answers how many it added.
uint32_t PortalDataCacheEntityIdCopyDataFromResponse(PortalDataCacheEntityId* list,
                                                     uint32_t startIndex, uint32_t portalTotal,
                                                     uint32_t count,
                                                     const NabroClientPortalEntity* entities);
bool PortalDataCacheEntityIdFind(PortalDataCacheEntityId* list, const char* id);
void PortalDataCacheAddEntity(PortalDataCacheEntityId* list, uint32_t cacheId, const char* id);
void PortalDataCacheDeleteEntity(PortalDataCacheEntityId* list, uint32_t cacheId, const char* id);
void PortalDataCacheEntityIdAddSelf(AppLogic* core, PortalDataCacheEntityId* list);

// Fields the readers see, set under the cache's lock.
void PortalDataCacheSetSyncStatus(PortalDataCache* cache, uint32_t status);
void PortalDataCacheSetPortalRec(PortalDataCache* cache, uint32_t portalRec);

// ---- Reading ----
// The client's synchronisation state (page answers) and the summary's narrower one.
uint32_t PortalDataCacheClientSyncState(uint32_t syncStatus);
uint32_t PortalDataCacheSummarySyncState(uint32_t syncStatus);
// The five counts of a cache; all zero for a null cache.
NabroClientPrivatePortalDataCacheCounts PortalDataCacheCounts(PortalDataCache* cache);

struct PortalDataCacheReadRequest
{
    uint32_t cacheId;
    uint32_t status;
    uint32_t firstIndex;
    uint32_t numEntries;
    bool noLock;
    bool excludeMyContacts;
    bool excludeMyRooms;
    bool excludeDisabled;
};
// Fills the head and slots of a RETRIEVE answer from the main cache of the request's id.
void PortalDataCacheCreateRetrieveResponse(AppLogic* core, const PortalDataCacheReadRequest* read,
                                           NabroClientPrivateOutEventPortalDataCacheRetrieve* out);
// Request 302100 and 302102, on the caller's thread.
void PortalDataCacheRetrieveUserData(AppLogic* core, NabroClientPrivatePortalDataCachePage* page);
void PortalDataCacheRetrieveCacheSummay(AppLogic* core,
                                        NabroClientPrivatePortalDataCacheSummary* summary);

// ---- Dumps (DEBUG, only while the dump flag is on) ----
void PortalDataCacheToggleDump(void);
bool PortalDataCacheDumpEnabled(void);
void PortalDataCacheDumpCache(uint32_t cacheId, PortalDataCache* cache);
void PortalDataCacheEntityIdDumpCache(uint32_t cacheId, PortalDataCacheEntityId* list);
void PortalDataCacheDumpShiftRequest(const NabroClientPrivateInEventPortalDataCacheShift* shift);
void PortalDataCacheDumpSoapSearchResponse(uint32_t cacheId,
                                           const NabroClientPrivateSoapOutEventSearch* response);
void PortalDataCacheDumpSoapRequest(uint32_t cacheId, uint32_t startIndex, uint32_t count,
                                    const char* searchString);

RuxLogCategory PortalDataCacheCategory(void);
