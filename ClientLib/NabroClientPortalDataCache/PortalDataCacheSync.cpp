/*
 * Fills paged copies of portal searches: a search asks for up to ten entries, and its answer, fed
 * to PortalDataCacheProcessSoapEvent, is copied into the object that asked and triggers the next
 * page. A START fills the main cache directly, while refreshes and shifts fill a shadow cache that
 * replaces the main one in a single swap once complete. The main cache's OtherActivity picks which
 * of the two gets an answer, and PortalReqId tells whether that answer is still awaited.
 * Unanswered searches are asked again after a deadline, then fed in as failures. The set's lock is
 * taken before a cache's lock.
 */
#include "PortalDataCacheSync.h"

#include <openssl/crypto.h>
#include <string.h>

#include <algorithm>

#include "NabroClientSoapDispatch.h"
#include "PortalDataCacheThread.h"
#include "RuxLog.h"
#include "RuxStdCLib.h"

namespace
{
// Upper bound for one request, and also the test for the last page: an answer with fewer entries
// than this ends a sync.
constexpr uint32_t kPageSize = 10;
// The one result treated as success; the answer handlers take every other value as a failed page.
constexpr uint32_t kResultSuccess = 1000;
// The result of a search that never came back (as of a request that failed before its worker
// answered).
constexpr uint32_t kResultNoAnswer = 1001;

RuxLogCategory Category()
{
    return PortalDataCacheCategory();
}

const NabroClientSoapCoreServices* Services()
{
    return NabroClientSoapInterfaceCoreServices();
}

PortalDataCacheSet* Set()
{
    return PortalDataCacheObjects();
}

// Holds a mutex for the length of a scope, so that every way out of the scope unlocks it. It
// cannot be copied, since a second holder would unlock the same mutex again.
class Locked
{
public:
    explicit Locked(RuxMutex* mutex) : mutex_(mutex) { RuxMutexLock(mutex_); }
    ~Locked() { RuxMutexUnlock(mutex_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    RuxMutex* mutex_;
};

// Indexed by cache id for the log, so an id must be checked against
// NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS before it is used here.
const char* const kCacheNames[3] = {"all contacts", "my contacts", "my rooms"};

// Zero and anything above a page become a full page: 0 gives 10, 25 gives 10, 7 stays 7.
uint32_t PageCount(uint32_t wanted)
{
    return wanted == 0 || wanted > kPageSize ? kPageSize : wanted;
}

// The next id of a cache id's counter; 0 is never handed out.
uint32_t NextSearchId(uint32_t cacheId)
{
    // The counter belongs to the cache id, not to the object, so a main cache and its shadow draw
    // from one sequence. An answer meant for one therefore does not match the PortalReqId of the
    // other, short of the counter going all the way round.
    uint32_t& counter = Set()->searchCounter[cacheId];
    // After 4294967295 the increment wraps to 0 and the second one moves on to 1.
    if (++counter == 0)
        ++counter;
    return counter;
}

// The outstanding search of each object (main caches, shadows, the entity-id list), keyed by the
// object's PortalReqId field: what to ask again, and when. Touched on the cache thread only (and
// by PortalDataCacheDestroyAll once that thread has been joined).
struct OutstandingSearch
{
    // Points into the object itself, so the entry must be forgotten before the object is freed:
    // the time-out check reads through it.
    const uint32_t* key;  // null: a free entry
    uint32_t cacheId;
    uint32_t first;
    uint32_t number;
    uint32_t requestId;  // the search's id: a different *key means it was superseded
    uint32_t asks;       // times asked again
    RuxTime deadline;
    char searchString[NABRO_CLIENT_PORTAL_DATA_CACHE_SEARCH_SIZE];
};
// Static storage starts zeroed, so every entry begins free. Three main caches, three shadows and
// the entity-id list need seven entries at the most.
OutstandingSearch g_outstanding[8];

// Calling this with null finds a free entry, because free entries are the ones whose key is null.
// Remember relies on that.
OutstandingSearch* OutstandingOf(const uint32_t* key)
{
    for (OutstandingSearch& o : g_outstanding)
        if (o.key == key)
            return &o;
    return nullptr;
}

void Remember(const uint32_t* key, uint32_t cacheId, uint32_t first, uint32_t number,
              const char* searchString, uint32_t asks)
{
    // An object has one entry at a time: a new page reuses the entry of the previous one, and a
    // free entry is taken only when there is none.
    OutstandingSearch* o = OutstandingOf(key);
    if (!o)
        o = OutstandingOf(nullptr);
    if (!o)
        return;  // more objects than the cache has: never reached
    o->key = key;
    o->cacheId = cacheId;
    o->first = first;
    o->number = number;
    // Reads the id through the key, so the caller must have stored the new id in the object before
    // calling.
    o->requestId = *key;
    o->asks = asks;
    o->deadline = RuxTimeGetCurrentMonotonicTime() +
                  RuxTimeFromSeconds(PORTAL_DATA_CACHE_SEARCH_TIMEOUT_SECONDS);
    RuxStrLCpy(o->searchString, searchString ? searchString : "", sizeof o->searchString);
}

// The outstanding search of the object has gone unanswered for a whole time-out already.
bool Stalled(const uint32_t* key)
{
    // The first time-out makes asks 1, and from then on the object counts as stalled until an
    // answer arrives or a new search with asks 0 replaces the entry. The id comparison keeps the
    // entry of a superseded search from counting.
    const OutstandingSearch* o = OutstandingOf(key);
    return o && o->requestId == *key && o->asks > 0;
}

// One page search of the cache id's kind; its answer comes back to PortalDataCacheEventCallBack.
void SendSearchAsked(AppLogic* core, uint32_t cacheId, uint32_t first, uint32_t number,
                     const char* searchString, uint32_t* portalReqId, uint32_t asks)
{
    // Sends one page request and records it. The object's PortalReqId gets the new id, which makes
    // the answer to any earlier search of that object stale.
    const NabroClientSoapCoreServices* s = Services();
    const uint32_t id = NextSearchId(cacheId);
    *portalReqId = id;
    // Recorded before the checks below, so a search that cannot be sent for want of a core or
    // services still has a deadline and ends as a failure instead of leaving its object waiting
    // for good.
    Remember(portalReqId, cacheId, first, number, searchString, asks);
    const uint32_t n = PageCount(number);
    if (!core || !s)
        return;
    char address[385] = {}, user[128] = {}, password[257] = {};
    s->GetCurrentPortalAddress(core, address, sizeof address);
    s->GetCurrentUserId(core, user, sizeof user);
    s->GetCurrentPassword(core, password, sizeof password);
    // Rooms use another request layout, with a filter field and their own request code; the other
    // ids share the plain search layout.
    if (cacheId == NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS)
    {
        NabroClientPrivateSoapInEventEntitySearch in{};
        in.head = {NABRO_CLIENT_PRIVATE_SOAP_SEARCH_BY_MY_ENTITY_ID, id};
        in.filter = 1;
        in.start = static_cast<int32_t>(first);
        in.limit = static_cast<int32_t>(n);
        RuxStrLCpy(in.query, searchString ? searchString : "",
                   NABRO_CLIENT_PORTAL_DATA_CACHE_SEARCH_SIZE);
        NabroClientSoapInterfaceMakeSoapRequest(core, &in, sizeof in, address, user, password,
                                                PortalDataCacheEventCallBack);
    }
    else
    {
        // Indexed by cache id. The third entry is a filler, as the rooms id takes the branch
        // above.
        static const uint32_t kCodes[4] = {NABRO_CLIENT_PRIVATE_SOAP_SEARCH,
                                           NABRO_CLIENT_PRIVATE_SOAP_SEARCH_MY_CONTACTS, 0,
                                           NABRO_CLIENT_PRIVATE_SOAP_SEARCH_MY_CONTACTS_SYNC};
        NabroClientPrivateSoapInEventSearch in{};
        in.head = {kCodes[cacheId], id};
        in.start = static_cast<int32_t>(first);
        in.limit = static_cast<int32_t>(n);
        RuxStrLCpy(in.query, searchString ? searchString : "",
                   NABRO_CLIENT_PORTAL_DATA_CACHE_SEARCH_SIZE);
        NabroClientSoapInterfaceMakeSoapRequest(core, &in, sizeof in, address, user, password,
                                                PortalDataCacheEventCallBack);
    }
    // OPENSSL_cleanse is used because a plain memset of a buffer that is not read again may be
    // dropped by the optimiser, leaving the password on the stack.
    OPENSSL_cleanse(password, sizeof password);
    PortalDataCacheDumpSoapRequest(cacheId, first, n, searchString);
}

// A first try: asks starts at 0, so the object does not count as stalled. Only the time-out check
// passes a higher number.
void SendSearch(AppLogic* core, uint32_t cacheId, uint32_t first, uint32_t number,
                const char* searchString, uint32_t* portalReqId)
{
    SendSearchAsked(core, cacheId, first, number, searchString, portalReqId, 0);
}

// The request code a search of the cache id is answered under.
uint32_t AnswerCode(uint32_t cacheId)
{
    // Lets a time-out build an answer that PortalDataCacheProcessSoapEvent maps back to the same
    // cache id. For rooms this differs from the code the request is sent with, so the two tables
    // cannot be merged.
    static const uint32_t kCodes[4] = {NABRO_CLIENT_PRIVATE_SOAP_SEARCH,
                                       NABRO_CLIENT_PRIVATE_SOAP_SEARCH_MY_CONTACTS,
                                       NABRO_CLIENT_PRIVATE_SOAP_SEARCH_BY_ENTITY_ID,
                                       NABRO_CLIENT_PRIVATE_SOAP_SEARCH_MY_CONTACTS_SYNC};
    return kCodes[cacheId];
}

NabroClientPrivatePortalDataCacheCounts Counts(PortalDataCache* cache)
{
    return PortalDataCacheCounts(cache);
}

// Portal index of the first entry in the held window. SIndex is a position in the ring, while
// RecIndex is the entry's place in the portal's whole result.
uint32_t FirstHeld(const PortalDataCache* cache)
{
    return cache->records[cache->SIndex].RecIndex;
}

// Portal index of the last entry in the held window. The window is inclusive, so it spans LastHeld
// - FirstHeld + 1 entries.
uint32_t LastHeld(const PortalDataCache* cache)
{
    return cache->records[cache->EIndex].RecIndex;
}

// The answer a shadow activity owes, by the main cache's OtherActivity.
void AnswerOtherActivity(AppLogic* core, uint32_t otherActivity, uint32_t requestId,
                         uint32_t cacheId, uint32_t status,
                         const NabroClientPrivatePortalDataCacheCounts& counts)
{
    // OtherActivity is the index: 1 is a refresh, 2 a range refresh, 3 a shift. Index 0 means that
    // no activity runs and is refused below.
    static const uint32_t kActions[4] = {0, NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH,
                                         NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RANGE_REFRESH,
                                         NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT};
    if (otherActivity < 1 || otherActivity > 3)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Unexpected on going activity code in cache");
        return;
    }
    PortalDataCacheSendActivityResponse(core, kActions[otherActivity], requestId, cacheId, status,
                                        counts);
}

// The answer an object owes while AppResp is 1, by its ActivityType.
void AnswerOwed(AppLogic* core, PortalDataCache* cache, uint32_t cacheId, uint32_t status)
{
    // Sent with empty counts, as this is used for requests that failed or were replaced. The
    // caller must clear AppResp or drop the object afterwards, or the same request could be
    // answered twice.
    const NabroClientPrivatePortalDataCacheCounts none{};
    switch (cache->ActivityType)
    {
        case PORTAL_DATA_CACHE_ACTIVITY_INITIAL_SYNC:
            PortalDataCacheSendStartResponse(core, cache->AppReqId, status, cacheId, none);
            break;
        case PORTAL_DATA_CACHE_ACTIVITY_REFRESH:
            PortalDataCacheSendRefreshResponse(core, cache->AppReqId, cacheId, status, none);
            break;
        case PORTAL_DATA_CACHE_ACTIVITY_RANGE_REFRESH:
            PortalDataCacheSendActivityResponse(
                core, NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RANGE_REFRESH, cache->AppReqId,
                cacheId, status, none);
            break;
        // Both shift directions end here, since they share one response.
        default:
            PortalDataCacheSendShiftResponse(core, cache->AppReqId, cacheId, status, none);
            break;
    }
}

// Stores the pointer only; whatever was in the slot must have been answered and destroyed before,
// or be this same shadow. ShadowFor sees to that.
void PutShadow(uint32_t slot, PortalDataCache* shadow)
{
    std::lock_guard<std::mutex> lock(Set()->lock);
    Set()->shadow[slot] = shadow;
}

// The shadow of a new shadow activity: a new cache, or the one in the slot (reset when `reset`).
PortalDataCache* ShadowFor(AppLogic* core, uint32_t cacheId, bool keepExisting)
{
    const uint32_t slot = PortalDataCacheSlot(cacheId);
    PortalDataCache* main = Set()->main[slot];
    // An activity without a shadow cannot finish, as it is the shadow's completion that clears
    // OtherActivity. Clearing it here lets the new activity begin from a consistent state.
    if (main->OtherActivity != 0 && !Set()->shadow[slot])
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Cache activity is ongoing with no shadow cache");
        main->OtherActivity = 0;
    }
    // The running activity's shadow is handed back with its AppResp and AppReqId untouched, so the
    // caller can still answer the request it replaces before overwriting them.
    if (keepExisting && main->OtherActivity != 0 && Set()->shadow[slot])
        return Set()->shadow[slot];
    // Reached when the caller wants a fresh shadow or when one is left over without an activity.
    // Abandoning it answers the request it still owes.
    if (Set()->shadow[slot])
        PortalDataCacheAbandonShadow(core, cacheId);
    const NabroClientSoapCoreServices* s = Services();
    // The new shadow is not in the set yet: the caller puts it there with PutShadow, and gets null
    // if the construction failed.
    PortalDataCache* shadow = PortalDataCacheConstruct(s && core ? s->GetAllocator(core) : nullptr);
    if (!shadow)
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "PortalDataCacheConstruct() failed");
    return shadow;
}
// A stalled initial sync of a main cache ends as a failed page would end it.
void EndStalledSync(AppLogic* core, PortalDataCache* cache, uint32_t cacheId)
{
    RUX_LOG(RUX_LOG_WARNING, Category(),
            "Data sync for cache %u stalled on an unanswered page: it ends as failed", cacheId);
    // Takes the entry out of the table, so the time-out check does not end the same sync a second
    // time.
    PortalDataCacheForgetSearch(&cache->PortalReqId);
    // The START itself is answered only if it is still owed; the completion below is sent in
    // either case, so the requester learns that the sync has ended.
    if (cache->AppResp == 1)
    {
        AnswerOwed(core, cache, cacheId, 2);
        cache->AppResp = 0;
    }
    PortalDataCacheSetSyncStatus(cache, PORTAL_DATA_CACHE_FAILED);
    PortalDataCacheSendDataSyncCompleteResponse(core, cache->AppReqId, cacheId, 2, Counts(cache));
}
}  // namespace

// ---- Searches without an answer ----

RuxTime PortalDataCacheNextSearchDeadline(void)
{
    // Infinite when nothing is outstanding. Entries of superseded searches count too, so the check
    // that follows may find an expired entry and have nothing to do but free it.
    RuxTime next = RUX_TIME_INFINITE;
    for (const OutstandingSearch& o : g_outstanding)
        if (o.key && o.deadline < next)
            next = o.deadline;
    return next;
}

// Does nothing for an object without an entry. The null test matters because looking up null would
// return a free entry. Call it when an answer has been accepted and before the object is freed.
void PortalDataCacheForgetSearch(const uint32_t* portalReqId)
{
    if (OutstandingSearch* o = OutstandingOf(portalReqId); o && portalReqId)
        o->key = nullptr;
}

void PortalDataCacheCheckSearchTimeouts(AppLogic* core)
{
    // The due searches first, then what they cause (asking again changes the table).
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    // Copies, not pointers: asking again writes to the table, and the search string passed on must
    // not lie in the entry being rewritten.
    OutstandingSearch due[sizeof g_outstanding / sizeof g_outstanding[0]];
    size_t count = 0;
    for (OutstandingSearch& o : g_outstanding)
    {
        if (!o.key || o.deadline > now)
            continue;
        // A reset, a clear or a newer search replaced it: nothing is owed.
        if (*o.key == o.requestId)
            due[count++] = o;
        // Freed whether or not the search is still current. Asking again takes an entry anew, with
        // a new deadline.
        o.key = nullptr;
    }
    for (size_t i = 0; i < count; ++i)
    {
        const OutstandingSearch& o = due[i];
        // With a limit of 2, for instance, asks runs 0, 1, 2: the original and two repeats are
        // sent, and the third time-out ends the search.
        if (o.asks < PORTAL_DATA_CACHE_SEARCH_ASKS_AGAIN)
        {
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "No answer to the search of cache %u at %u within %u s: asked again (%u of %u)",
                    o.cacheId, o.first,
                    static_cast<uint32_t>(PORTAL_DATA_CACHE_SEARCH_TIMEOUT_SECONDS), o.asks + 1,
                    static_cast<uint32_t>(PORTAL_DATA_CACHE_SEARCH_ASKS_AGAIN));
            // The repeat has a new id, written through the key into the object, so a late answer
            // to the earlier try is dropped as a mismatch. Page start, size and text stay the
            // same.
            SendSearchAsked(core, o.cacheId, o.first, o.number, o.searchString,
                            const_cast<uint32_t*>(o.key), o.asks + 1);
            continue;
        }
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "No answer to the search of cache %u at %u after %u tries: the sync ends",
                o.cacheId, o.first, static_cast<uint32_t>(PORTAL_DATA_CACHE_SEARCH_ASKS_AGAIN + 1));
        // The failure takes the road of a failed page, to whichever object asked.
        NabroClientPrivateSoapOutEventSearch failed{};
        failed.head.requestCode = AnswerCode(o.cacheId);
        // Must be the id the object is waiting for, or the handler would discard this failure as a
        // stale answer.
        failed.head.requestId = o.requestId;
        failed.result = kResultNoAnswer;
        PortalDataCacheProcessSoapEvent(core, &failed, sizeof failed);
    }
}

// ---- Objects ----

void PortalDataCacheDestroyMain(uint32_t slot)
{
    PortalDataCache* cache;
    {
        // The pointer is cleared under the set's lock and the cache's own, so a thread that holds
        // the cache's lock finishes first and one that looks it up afterwards finds null. Both
        // locks are released before the object, which contains its mutex, is destroyed.
        std::lock_guard<std::mutex> lock(Set()->lock);
        cache = Set()->main[slot];
        if (!cache)
            return;
        Locked cacheLock(&cache->lock);
        Set()->main[slot] = nullptr;
    }
    // The table points at this field, so the entry has to go before the memory does.
    PortalDataCacheForgetSearch(&cache->PortalReqId);
    PortalDataCacheDestruct(cache->allocator, cache);
}

void PortalDataCacheDestroyShadow(uint32_t slot)
{
    PortalDataCache* cache;
    {
        std::lock_guard<std::mutex> lock(Set()->lock);
        cache = Set()->shadow[slot];
        if (!cache)
            return;
        // Same order as for a main cache: set first, then the cache. Taking them the other way
        // round elsewhere could deadlock.
        Locked cacheLock(&cache->lock);
        Set()->shadow[slot] = nullptr;
    }
    PortalDataCacheForgetSearch(&cache->PortalReqId);
    PortalDataCacheDestruct(cache->allocator, cache);
}

void PortalDataCacheDestroyEntityIdList(void)
{
    PortalDataCacheEntityId* list;
    {
        std::lock_guard<std::mutex> lock(Set()->lock);
        list = Set()->entityIds;
        if (!list)
            return;
        // Held until the slot is null, so whoever is using the list under its lock is done before
        // it is freed below.
        Locked listLock(&list->lock);
        Set()->entityIds = nullptr;
    }
    PortalDataCacheForgetSearch(&list->PortalReqId);
    PortalDataCacheEntityIdDestruct(list->allocator, list);
}

// Ends a shadow activity early: the request it owes is answered with status 2, the shadow is
// destroyed and the main cache keeps its data. It may be called without a shadow, and then only
// clears the activity.
void PortalDataCacheAbandonShadow(AppLogic* core, uint32_t cacheId)
{
    const uint32_t slot = PortalDataCacheSlot(cacheId);
    PortalDataCache* shadow = Set()->shadow[slot];
    if (shadow && shadow->AppResp == 1)
        AnswerOwed(core, shadow, cacheId, 2);
    PortalDataCacheDestroyShadow(slot);
    // While OtherActivity is not 0, answers are routed to the shadow, so leaving it set would cut
    // the main cache off from its own.
    if (Set()->main[slot])
        Set()->main[slot]->OtherActivity = 0;
}

// ---- Starting ----

void ProcessPortalDataCacheStartEvent(AppLogic* core,
                                      const NabroClientPrivateInEventPortalDataCacheStart* start)
{
    if (!start)
        return;
    if (start->action != NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START)
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(), "Invalid request type %d",
                static_cast<int>(start->action));
        return;
    }
    const uint32_t id = start->cacheId;
    const NabroClientSoapCoreServices* s = Services();
    RuxAllocator* allocator = s && core ? s->GetAllocator(core) : nullptr;
    char text[NABRO_CLIENT_PORTAL_DATA_CACHE_SEARCH_SIZE];
    // The text is copied whole and terminated by hand, so a search string that fills its field
    // without a terminator cannot be read past its end.
    memcpy(text, start->searchString, sizeof text);
    text[sizeof text - 1] = '\0';
    if (id <= NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS)
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(), "Received initial data sync start event for %s",
                kCacheNames[id]);
        // An existing main cache is kept, because StartSyncContacts may answer from what it
        // already holds.
        if (!Set()->main[id])
        {
            PortalDataCache* cache = PortalDataCacheConstruct(allocator);
            if (!cache)
            {
                RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "PortalDataCacheConstruct() failed");
                PortalDataCacheSendStartResponse(core, start->requestId, 2, id, {});
                return;
            }
            std::lock_guard<std::mutex> lock(Set()->lock);
            Set()->main[id] = cache;
        }
        PortalDataCacheStartSyncContacts(core, text, Set()->main[id], id, start->requestId);
        return;
    }
    if (id == NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS_ENTITY_ID)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(),
                     "Received initial data sync start event for my contacts entity id");
        // Unlike the contact caches, the id list is rebuilt on every START. Destroying it also
        // forgets its outstanding search, and a late answer fails to match the new list's id.
        PortalDataCacheDestroyEntityIdList();
        PortalDataCacheEntityId* list = PortalDataCacheEntityIdConstruct(allocator);
        if (!list)
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "PortalDataCacheMyContactsEntityIdConstruct() failed");
            return;
        }
        {
            std::lock_guard<std::mutex> lock(Set()->lock);
            Set()->entityIds = list;
        }
        PortalDataCacheStartSyncEntityId(core, text, list, id, start->requestId);
        return;
    }
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Unknown cache id %d", static_cast<int>(id));
}

// Answers a START from the cache, joins a first page still on its way, or resets the cache and
// searches from 0. The refresh path calls it as well, with the shadow as the cache. The search
// string must not be the cache's own SearchString, which is reset and written here.
void PortalDataCacheStartSyncContacts(AppLogic* core, const char* searchString,
                                      PortalDataCache* cache, uint32_t cacheId, uint32_t requestId)
{
    if (!cache || !searchString)
        return;
    if (cacheId > NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS)
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(), "Start PortalDataCache for cacheid = %u is invalid",
                cacheId);
        PortalDataCacheSendStartResponse(core, requestId, 2, cacheId, {});
        return;
    }
    // Read once, as the status is changed below while the later tests need the value from before
    // the change.
    const uint32_t status = cache->SyncStatus;
    // A sync that failed, or whose page has gone unanswered for a whole time-out, starts afresh:
    // answering from what it holds would leave the START without its COMPLETED.
    const bool stalled = status == PORTAL_DATA_CACHE_FAILED || Stalled(&cache->PortalReqId);
    // Case is ignored, so "Anna" after "anna" counts as the same search and can be served from the
    // cache.
    const bool sameText = RuxStrCaseCmp(searchString, cache->SearchString) == 0 && !stalled;
    if (sameText && (status == PORTAL_DATA_CACHE_COMPLETE || cache->CacheRec != 0))
    {
        PortalDataCacheSendStartResponse(core, requestId, 1, cacheId, Counts(cache));
        if (status == PORTAL_DATA_CACHE_COMPLETE)
            PortalDataCacheSendDataSyncCompleteResponse(core, requestId, cacheId, 1, Counts(cache));
        // A sync that is still running reports its later pages and its completion under the newest
        // request.
        cache->AppReqId = requestId;
        if (status == PORTAL_DATA_CACHE_PAUSE_REQUESTED || status == PORTAL_DATA_CACHE_PAUSED)
        {
            PortalDataCacheSetSyncStatus(cache, PORTAL_DATA_CACHE_SYNCING);
            // A page still outstanding continues the sync when it arrives.
            if (status == PORTAL_DATA_CACHE_PAUSED)
                PortalDataCacheContinueSync(cache, core, cacheId);
        }
        return;
    }
    // The first page is still awaited and nothing is held yet. The new request takes over the
    // pending one, and the first page is reported under the new id; no second search is sent.
    if (sameText && cache->AppResp == 1)
    {
        cache->AppReqId = requestId;
        if (status == PORTAL_DATA_CACHE_PAUSE_REQUESTED || status == PORTAL_DATA_CACHE_PAUSED)
            PortalDataCacheSetSyncStatus(cache, PORTAL_DATA_CACHE_SYNCING);
        return;
    }
    // Another text, or a cache that holds nothing and waits for nothing (a new or cleared one,
    // whose text is empty like the text of the caches that start without one, or one whose first
    // page failed): start afresh, so that every START is answered.
    const uint32_t slot = PortalDataCacheSlot(cacheId);
    // The comparison with the main cache is needed because a refresh passes its own shadow,
    // already in the slot: abandoning it here would destroy the cache being started.
    if (cache == Set()->main[slot] && (cache->OtherActivity != 0 || Set()->shadow[slot]))
        PortalDataCacheAbandonShadow(core, cacheId);
    PortalDataCacheSetDefault(cache);
    // Comes after the reset, so that the new search id is what the object ends up holding.
    SendSearch(core, cacheId, 0, kPageSize, searchString, &cache->PortalReqId);
    Locked lock(&cache->lock);
    // Marks the START, or the refresh when this is a shadow, as still to be answered. The answer
    // handler and the abandoning code look at this flag.
    cache->AppResp = 1;
    cache->SyncStatus = PORTAL_DATA_CACHE_SYNCING;
    RuxStrLCpy(cache->SearchString, searchString, sizeof cache->SearchString);
    cache->AppReqId = requestId;
}

void PortalDataCacheStartSyncEntityId(AppLogic* core, const char* searchString,
                                      PortalDataCacheEntityId* list, uint32_t cacheId,
                                      uint32_t requestId)
{
    if (!list || !searchString)
        return;
    if (cacheId != NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS_ENTITY_ID)
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "Start PortalDataCacheEntityId for cacheid = %u is invalid", cacheId);
        return;
    }
    {
        Locked lock(&list->lock);
        list->SyncStatus = PORTAL_DATA_CACHE_SYNCING;
        RuxStrLCpy(list->SearchString, searchString, sizeof list->SearchString);
        list->AppReqId = requestId;
    }
    SendSearch(core, cacheId, 0, kPageSize, searchString, &list->PortalReqId);
}

// ---- Continuing ----

void PortalDataCacheContinueSync(PortalDataCache* cache, AppLogic* core, uint32_t cacheId)
{
    if (!cache)
        return;
    // A pause takes effect here, between two pages: the page that was under way has been kept and
    // the next one is not requested.
    if (cache->SyncStatus == PORTAL_DATA_CACHE_PAUSE_REQUESTED)
    {
        PortalDataCacheSetSyncStatus(cache, PORTAL_DATA_CACHE_PAUSED);
        RUX_LOG(RUX_LOG_DEBUG, Category(), "Data sync for cache %u is paused.", cacheId);
        return;
    }
    // Initial syncs and refreshes run as SYNCING, shifts and range refreshes as SHADOW_FILLING.
    if (cache->SyncStatus != PORTAL_DATA_CACHE_SYNCING &&
        cache->SyncStatus != PORTAL_DATA_CACHE_SHADOW_FILLING)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(),
                     "Portal Data Sync is complete or failed. Not need to continue");
        return;
    }
    uint32_t first = 0, n = kPageSize;
    switch (cache->ActivityType)
    {
        case PORTAL_DATA_CACHE_ACTIVITY_INITIAL_SYNC:
        case PORTAL_DATA_CACHE_ACTIVITY_REFRESH:
            if (cache->CacheRec == cache->PortalRec || cache->CacheRec >= cache->Max)
                return;
            // With 20 entries held, the next page starts at portal index 20.
            first = cache->CacheRec;  // the slot after EIndex: the ring starts at slot 0
            break;
        case PORTAL_DATA_CACHE_ACTIVITY_SHIFT_FORWARD:
        case PORTAL_DATA_CACHE_ACTIVITY_SHIFT_BACKWARD:
        case PORTAL_DATA_CACHE_ACTIVITY_RANGE_REFRESH:
        {
            // NumEntries is what remains to be requested, not what remains to arrive. For 25
            // entries the event handler requests 10 and leaves 15 here; the next pages take 10 and
            // 5.
            if (cache->NumEntries == 0)
                return;
            n = std::min(cache->NumEntries, kPageSize);
            if (cache->ActivityType == PORTAL_DATA_CACHE_ACTIVITY_RANGE_REFRESH)
            {
                first = cache->NextIndex;
                // NextIndex is needed because a range refresh rewrites entries inside the window,
                // so the ends of the window do not show how far it has come.
                cache->NextIndex += n;
            }
            else if (cache->ActivityType == PORTAL_DATA_CACHE_ACTIVITY_SHIFT_FORWARD)
            {
                // Follows the window: each page copied in moves its end forward, and the next page
                // begins just after it.
                first = LastHeld(cache) + 1;
            }
            else
            {
                // Pages are requested from the window backwards. With the first held entry at 20
                // and 10 wanted, the page starts at 10; with it at 4, n shrinks to 4 and the page
                // starts at 0, which also keeps the subtraction from wrapping.
                const uint32_t held = FirstHeld(cache);
                if (held < n)
                    n = held;
                first = held - n;
            }
            cache->NumEntries -= std::min(cache->NumEntries, n);
            // The window already begins at portal index 0, so there is nothing before it to
            // request.
            if (n == 0)
                return;
            break;
        }
        default:
            return;
    }
    SendSearch(core, cacheId, first, n, cache->SearchString, &cache->PortalReqId);
}

// The list has no pausing and no window: the next page starts at the number of ids held, as long
// as the list is SYNCING.
void PortalDataCacheEntityIdContinueSync(PortalDataCacheEntityId* list, AppLogic* core,
                                         uint32_t cacheId)
{
    if (!list)
        return;
    if (cacheId != NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS_ENTITY_ID)
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(), "Unknown chache id = %u", cacheId);
        return;
    }
    if (list->SyncStatus != PORTAL_DATA_CACHE_SYNCING)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(),
                     "Portal Data Cache for entity id Sync is complete or failed. Not need to "
                     "continue");
        return;
    }
    SendSearch(core, cacheId, list->CacheRec, kPageSize, list->SearchString, &list->PortalReqId);
}

// ---- Answers from the portal ----

void PortalDataCacheProcessSoapEvent(AppLogic* core, const void* payload, size_t size)
{
    // The head is the least that can be handled, since the request code and id are read from it;
    // anything shorter is dropped.
    if (!payload || size < sizeof(NabroClientPrivateSoapOutEvent))
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "Unexpected message from SOAP thread");
        return;
    }
    NabroClientPrivateSoapOutEvent head;
    // Copied instead of cast, so the payload needs no particular alignment.
    memcpy(&head, payload, sizeof head);
    uint32_t cacheId;
    switch (head.requestCode)
    {
        case NABRO_CLIENT_PRIVATE_SOAP_SEARCH:
            cacheId = NABRO_CLIENT_PRIVATE_CACHE_ALL_CONTACTS;
            break;
        case NABRO_CLIENT_PRIVATE_SOAP_SEARCH_MY_CONTACTS:
            cacheId = NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS;
            break;
        case NABRO_CLIENT_PRIVATE_SOAP_SEARCH_BY_ENTITY_ID:
            cacheId = NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS;
            break;
        case NABRO_CLIENT_PRIVATE_SOAP_SEARCH_MY_CONTACTS_SYNC:
            cacheId = NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS_ENTITY_ID;
            break;
        default:
            RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Unexpected message from SOAP thread");
            return;
    }
    // A payload shorter than its layout (a refusal's head) reads as zero-filled; the count never
    // reaches past the ten entities it can hold.
    auto* answer = new (std::nothrow) NabroClientPrivateSoapOutEventSearch();
    if (!answer)
        return;
    // Copies the smaller of the two sizes, so a short payload is not read past its end and a long
    // one does not overrun the answer.
    memcpy(answer, payload, std::min(size, sizeof *answer));
    answer->count = std::min<uint32_t>(answer->count, kPageSize);
    PortalDataCacheDumpSoapSearchResponse(cacheId, answer);
    PortalDataCacheSet* set = Set();
    if (cacheId == NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS_ENTITY_ID)
    {
        if (set->entityIds)
            ProcessPortalDataCacheSearchResponseEntityId(core, answer, set->entityIds, cacheId);
        else
            RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(),
                         "My Contacts search response for entity id received after cache is "
                         "released.");
        delete answer;
        return;
    }
    PortalDataCache* main = set->main[cacheId];
    if (!main)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(),
                     cacheId == NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS
                         ? "My Contacts search response received after cache is released"
                         : "Search response received after main cache is released");
    }
    else if (main->OtherActivity != 0)
    {
        if (set->shadow[cacheId])
            ProcessPortalDataCacheSearchResponse(core, answer, set->shadow[cacheId], cacheId, true);
        else
            RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(),
                         "Search response received after shadow cache is released");
    }
    else
    {
        ProcessPortalDataCacheSearchResponse(core, answer, main, cacheId, false);
    }
    delete answer;
}

// Takes in one page for a main or shadow cache and decides whether to ask for more. An answer with
// any other id than the awaited one changes nothing.
void ProcessPortalDataCacheSearchResponse(AppLogic* core,
                                          const NabroClientPrivateSoapOutEventSearch* answer,
                                          PortalDataCache* cache, uint32_t cacheId, bool shadow)
{
    if (answer->head.requestId != cache->PortalReqId)
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "Unexpected search response received for cacheId %u - request id missmatch",
                cacheId);
        return;
    }
    // The answer has arrived, so its deadline goes, before a next page may take a new entry for
    // the same object.
    PortalDataCacheForgetSearch(&cache->PortalReqId);
    const uint32_t type = cache->ActivityType;
    if (answer->result != kResultSuccess)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "Search response received with result = %d for cacheID = %u",
                static_cast<int>(answer->result), cacheId);
        // On a shadow this answers the request that started the activity, which is why the
        // shadow's completion need not answer it again.
        if (cache->AppResp == 1)
        {
            AnswerOwed(core, cache, cacheId, 2);
            if (type != PORTAL_DATA_CACHE_ACTIVITY_INITIAL_SYNC)
                cache->NumEntries = 0;
            cache->AppResp = 0;
        }
        // Must precede the shadow's completion, which swaps the caches unless the status says the
        // shadow did not complete.
        PortalDataCacheSetSyncStatus(cache, PORTAL_DATA_CACHE_FAILED);
        PortalDataCacheDumpCache(cacheId, cache);
        // Destroys the failed shadow, so the cache pointer must not be used after this call.
        if (shadow)
            PortalDataCacheProcessShadowDataSyncComplete(core, cacheId);
        else
            PortalDataCacheSendDataSyncCompleteResponse(core, cache->AppReqId, cacheId, 2,
                                                        Counts(cache));
        return;
    }
    // Rooms go through the sorted copy, the contact caches through the plain one.
    if (cacheId == NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS)
        PortalDataCacheCopyDataFromResponseSorted(cache, cacheId, answer->start, answer->total,
                                                  answer->count, answer->entities);
    else
        PortalDataCacheCopyDataFromResponse(cache, cacheId, answer->start, answer->total,
                                            answer->count, answer->entities);
    bool done;
    bool startSent = false;
    if (type == PORTAL_DATA_CACHE_ACTIVITY_INITIAL_SYNC ||
        type == PORTAL_DATA_CACHE_ACTIVITY_REFRESH)
    {
        // Only the first page of a START finds AppResp at 1. A refresh keeps its flag, as its
        // answer is sent when the shadow is swapped in.
        if (type == PORTAL_DATA_CACHE_ACTIVITY_INITIAL_SYNC && cache->AppResp == 1)
        {
            PortalDataCacheSendStartResponse(core, cache->AppReqId, 1, cacheId, Counts(cache));
            cache->AppResp = 0;
            startSent = true;
        }
        // A portal total of 23 ends at the third page, which has 3 entries. A total of 20 ends at
        // the second, a full page, because 20 are held. The last test stops at the cache's
        // capacity when the portal has more.
        done = answer->count < kPageSize || cache->CacheRec == answer->total ||
               cache->CacheRec >= cache->Max;
        if (done)
        {
            PortalDataCacheSetSyncStatus(cache, PORTAL_DATA_CACHE_COMPLETE);
            // A short page can end the sync below the announced total: with 23 announced and 21
            // held, the total becomes 21. This comes before the counts for the completion are
            // taken. A full cache is left alone, since there the portal really may have more, and
            // shifting depends on that difference.
            if (cacheId == NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS &&
                cache->CacheRec != answer->total && cache->CacheRec != cache->Max)
                PortalDataCacheSetPortalRec(cache, cache->CacheRec);
            if (!shadow)
                PortalDataCacheSendDataSyncCompleteResponse(core, cache->AppReqId, cacheId, 1,
                                                            Counts(cache));
        }
    }
    else
    {
        // Nothing is left to request, or the portal returned less than a full page. Both mean this
        // was the last answer.
        done = answer->count < kPageSize || cache->NumEntries == 0;
        if (done)
        {
            Locked lock(&cache->lock);
            cache->SyncStatus = PORTAL_DATA_CACHE_COMPLETE;
            // The answer is not lost: the swap sends it, by the main cache's OtherActivity.
            cache->AppResp = 0;
            cache->NumEntries = 0;
        }
    }
    PortalDataCacheDumpCache(cacheId, cache);
    if (done)
    {
        // The swap makes this shadow the main cache and frees the old one. The dump above
        // therefore comes first, and nothing follows but the return.
        if (shadow)
            PortalDataCacheProcessShadowDataSyncComplete(core, cacheId);
        return;
    }
    // Each further page of an initial sync that is not the last repeats the start response with
    // the counts grown so far. The first page has sent its own above, which startSent records.
    if (type == PORTAL_DATA_CACHE_ACTIVITY_INITIAL_SYNC && !startSent)
        PortalDataCacheSendStartResponse(core, cache->AppReqId, 1, cacheId, Counts(cache));
    PortalDataCacheContinueSync(cache, core, cacheId);
}

void ProcessPortalDataCacheSearchResponseEntityId(
    AppLogic* core, const NabroClientPrivateSoapOutEventSearch* answer,
    PortalDataCacheEntityId* list, uint32_t cacheId)
{
    if (answer->head.requestId != list->PortalReqId)
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "Unexpected search response received for cacheId %u - request id missmatch",
                cacheId);
        return;
    }
    PortalDataCacheForgetSearch(&list->PortalReqId);
    if (answer->result != kResultSuccess)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "Search response received with result = %d for cacheID = %u",
                static_cast<int>(answer->result), cacheId);
        {
            Locked lock(&list->lock);
            list->SyncStatus = PORTAL_DATA_CACHE_FAILED;
        }
        PortalDataCacheEntityIdDumpCache(cacheId, list);
        // Done after a failed sync as well as a completed one, so the list gets this step however
        // its paging ends.
        PortalDataCacheEntityIdAddSelf(core, list);
        return;
    }
    // The number of ids that were new to the list, used below to notice a portal that repeats
    // itself.
    const uint32_t added = PortalDataCacheEntityIdCopyDataFromResponse(
        list, answer->start, answer->total, answer->count, answer->entities);
    // With 20 ids announced, the second full page ends the sync because 20 are held. Uses >= so
    // that holding more than announced ends it too.
    bool done = answer->count < kPageSize || list->CacheRec >= answer->total;
    // A portal that ignores the paging answers the same page for ever: the sync also ends when a
    // page brings nothing new, and at the list's bound.
    if (!done && added == 0)
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "Entity id sync ended: the page at %u brought no new id (%u held, portal total %u)",
                answer->start, list->CacheRec, answer->total);
        done = true;
    }
    else if (!done && list->CacheRec >= PORTAL_DATA_CACHE_MAX)
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "Entity id sync ended at the list's bound of %u ids (portal total %u)",
                static_cast<uint32_t>(PORTAL_DATA_CACHE_MAX), answer->total);
        done = true;
    }
    if (done)
    {
        {
            Locked lock(&list->lock);
            list->SyncStatus = PORTAL_DATA_CACHE_COMPLETE;
        }
        PortalDataCacheEntityIdAddSelf(core, list);
    }
    PortalDataCacheEntityIdDumpCache(cacheId, list);
    if (!done)
        PortalDataCacheEntityIdContinueSync(list, core, cacheId);
}

// Ends a shadow activity: a complete shadow takes the main cache's place, any other is destroyed
// and the main cache stays as it was. Either way one of the two objects is freed, so callers must
// not keep pointers to both.
void PortalDataCacheProcessShadowDataSyncComplete(AppLogic* core, uint32_t cacheId)
{
    const uint32_t slot = PortalDataCacheSlot(cacheId);
    PortalDataCacheSet* set = Set();
    PortalDataCache* shadow = set->shadow[slot];
    PortalDataCache* main = set->main[slot];
    if (!shadow)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Shadow cache is freed - can not swap cache");
        return;
    }
    if (!main)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Main cache is freed - can not swap cache");
        PortalDataCacheDestroyShadow(slot);
        return;
    }
    if (shadow->SyncStatus != PORTAL_DATA_CACHE_COMPLETE)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(),
                     "Failed to complete operation on shadow cache - can not swap cache");
        PortalDataCacheDestroyShadow(slot);
        if (main->AppResp == 1)
            AnswerOtherActivity(core, main->OtherActivity, main->AppReqId, cacheId, 2, {});
        // Hands answers back to the main cache and lets another activity begin.
        main->OtherActivity = 0;
        return;
    }
    // The shadow is about to serve as the main cache, so the traces of the activity are cleared.
    // Its AppReqId stays, as the answer below needs it.
    shadow->AppResp = 0;
    shadow->OtherActivity = 0;
    shadow->ActivityType = 0;
    shadow->NumEntries = 0;
    shadow->NextIndex = 0;
    // Saved before the swap, as the new main cache has OtherActivity 0.
    const uint32_t activity = main->OtherActivity;
    {
        // All three locks are held for the exchange, so no holder of any of them sees the slot
        // half changed. The order is set, main, shadow.
        std::lock_guard<std::mutex> lock(set->lock);
        Locked mainLock(&main->lock);
        Locked shadowLock(&shadow->lock);
        set->main[slot] = shadow;
        set->shadow[slot] = nullptr;
    }
    // Sent after the swap, so an application that reads the cache on receiving it finds the new
    // data.
    AnswerOtherActivity(core, activity, shadow->AppReqId, cacheId, 1, Counts(shadow));
    // The old main cache may still have a search outstanding, for example from a paused sync, and
    // the table must not point into freed memory.
    PortalDataCacheForgetSearch(&main->PortalReqId);
    PortalDataCacheDestruct(main->allocator, main);
}

// ---- Activities ----

void ProcessPortalDataCachePauseEvent(AppLogic* core,
                                      const NabroClientPrivateInEventPortalDataCachePause* pause)
{
    const uint32_t id = pause->cacheId;
    // Starts as a refusal; the branches that accept the pause set 1.
    uint32_t status = 2;
    if (id > NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS)
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(), "Pause event is not valid for cache id = %u", id);
        PortalDataCacheSendPauseResponse(core, id, status, pause->requestId);
        return;
    }
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Received cache pause event for %s", kCacheNames[id]);
    PortalDataCache* cache = Set()->main[id];
    if (!cache || cache->SyncStatus == PORTAL_DATA_CACHE_IDLE)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Pause event is not valid for a null cache");
    }
    else if (cache->OtherActivity != 0)
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "Pause event is not valid when a shadow activity (%d) is ongoing",
                static_cast<int>(cache->OtherActivity));
    }
    else if (cache->SyncStatus == PORTAL_DATA_CACHE_COMPLETE ||
             cache->SyncStatus == PORTAL_DATA_CACHE_FAILED ||
             cache->SyncStatus == PORTAL_DATA_CACHE_PAUSE_REQUESTED)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(),
                     "Pause event is not valid when sync is completed or another pause request "
                     "is pending");
        status = 1;
    }
    else if (cache->SyncStatus == PORTAL_DATA_CACHE_SYNCING)
    {
        // Only a request: a page is still on its way, and ContinueSync turns this into PAUSED once
        // that page has been stored.
        PortalDataCacheSetSyncStatus(cache, PORTAL_DATA_CACHE_PAUSE_REQUESTED);
        status = 1;
    }
    else
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Pause event is not valid when no sync is ongoing");
    }
    PortalDataCacheSendPauseResponse(core, id, status, pause->requestId);
}

void ProcessPortalDataCacheResumeEvent(AppLogic* core,
                                       const NabroClientPrivateInEventPortalDataCachePause* resume)
{
    const uint32_t id = resume->cacheId;
    if (id > NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS)
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(), "Resume event is not valid for cache id = %u", id);
        PortalDataCacheSendResumeResponse(core, id, 2, resume->requestId);
        return;
    }
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Received cache resume event for %s", kCacheNames[id]);
    PortalDataCache* cache = Set()->main[id];
    if (!cache || (cache->SyncStatus != PORTAL_DATA_CACHE_PAUSE_REQUESTED &&
                   cache->SyncStatus != PORTAL_DATA_CACHE_PAUSED))
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(),
                     "Resume event is not valid for a null cache or when sync was not paused");
        PortalDataCacheSendResumeResponse(core, id, 2, resume->requestId);
        return;
    }
    // Tells the two pause states apart. When PAUSED, no page is on its way and the next must be
    // requested. When the pause was merely requested, the awaited page will carry the sync on, and
    // a search sent now would make that page stale.
    const bool wasPaused = cache->SyncStatus == PORTAL_DATA_CACHE_PAUSED;
    // Must come before continuing, because ContinueSync requests nothing while the status is
    // PAUSED.
    PortalDataCacheSetSyncStatus(cache, PORTAL_DATA_CACHE_SYNCING);
    if (wasPaused)
        PortalDataCacheContinueSync(cache, core, id);
    PortalDataCacheSendResumeResponse(core, id, 1, resume->requestId);
}

// Loads the whole search again into a new shadow while the main cache keeps serving its old data.
// It needs a main cache that has been started and is not syncing. A running refresh of either kind
// refuses the request, but a running shift is replaced.
void ProcessPortalDataCacheRefreshEvent(
    AppLogic* core, const NabroClientPrivateInEventPortalDataCacheRefresh* refresh)
{
    const uint32_t id = refresh->cacheId;
    if (id > NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS)
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(), "Refresh event is not valid for cache id = %u", id);
        PortalDataCacheSendRefreshResponse(core, refresh->requestId, id, 2, {});
        return;
    }
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Received cache refresh event for %s", kCacheNames[id]);
    PortalDataCache* main = Set()->main[id];
    // A sync whose page has gone unanswered for a whole time-out ends as failed, and the refresh
    // runs in its place.
    if (main && main->SyncStatus == PORTAL_DATA_CACHE_SYNCING && main->OtherActivity == 0 &&
        Stalled(&main->PortalReqId))
        EndStalledSync(core, main, id);
    // A stalled sync was just set to FAILED above, so it passes this test.
    if (!main || main->SyncStatus == PORTAL_DATA_CACHE_IDLE ||
        main->SyncStatus == PORTAL_DATA_CACHE_SYNCING)
    {
        PortalDataCacheSendRefreshResponse(core, refresh->requestId, id, 2, {});
        return;
    }
    if (main->OtherActivity == 1 || main->OtherActivity == 2)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(),
                     "Another refresh is ongoing - ignoring new request");
        PortalDataCacheSendRefreshResponse(core, refresh->requestId, id, 2, {});
        return;
    }
    // Passing false asks for an empty shadow: a shift in progress is abandoned and answered with
    // status 2.
    PortalDataCache* shadow = ShadowFor(core, id, false);
    if (!shadow)
    {
        PortalDataCacheSendRefreshResponse(core, refresh->requestId, id, 2, {});
        return;
    }
    PutShadow(id, shadow);
    // The shadow holds nothing yet, so this resets it and searches from index 0 with the main
    // cache's text.
    PortalDataCacheStartSyncContacts(core, main->SearchString, shadow, id, refresh->requestId);
    // From here on answers reach the shadow. Without it they would go to the main cache and be
    // dropped for their id.
    main->OtherActivity = 1;
    // Set after the start, which resets the shadow. It makes the request be answered as a refresh,
    // not as a START.
    shadow->ActivityType = PORTAL_DATA_CACHE_ACTIVITY_REFRESH;
}

// Reloads part of the held window: the shadow begins as a copy of the main cache, the requested
// entries are overwritten page by page, and the swap publishes the result. The start index must
// lie inside the window.
void ProcessPortalDataCacheRangeRefreshEvent(
    AppLogic* core, const NabroClientPrivateInEventPortalDataCacheRangeRefresh* refresh)
{
    const uint32_t id = refresh->cacheId;
    // The single refusal for this event, with status 2 and empty counts.
    auto reject = [&]
    {
        PortalDataCacheSendActivityResponse(core,
                                            NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RANGE_REFRESH,
                                            refresh->requestId, id, 2, {});
    };
    if (id > NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS)
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(), "Range refresh event is not valid for cache id = %u",
                id);
        reject();
        return;
    }
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "Received cache range refresh event for %s. Start Index = %u & numEntries = %u",
            kCacheNames[id], refresh->firstIndex, refresh->numEntries);
    PortalDataCache* main = Set()->main[id];
    if (refresh->numEntries == 0)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(),
                     "Range refresh for zero number of entries is not valid");
        reject();
        return;
    }
    if (!main)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Range refresh cache is not present");
        reject();
        return;
    }
    const uint32_t firstHeld = FirstHeld(main), lastHeld = LastHeld(main);
    if (refresh->firstIndex < firstHeld || refresh->firstIndex > lastHeld)
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "Start index for range refresh is not valid. Cache startIndex = %u & refresh "
                "startIndex = %u",
                firstHeld, refresh->firstIndex);
        reject();
        return;
    }
    if (main->SyncStatus == PORTAL_DATA_CACHE_IDLE || main->SyncStatus == PORTAL_DATA_CACHE_SYNCING)
    {
        reject();
        return;
    }
    if (main->OtherActivity == 1 || main->OtherActivity == 2)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(),
                     "Another refresh is ongoing - ignoring new request");
        reject();
        return;
    }
    // Cut to the end of the window. With 0 to 99 held, a request for 50 entries from 70 gives 30,
    // fetched at 70, 80 and 90.
    const uint32_t number = std::min(refresh->numEntries, lastHeld - refresh->firstIndex + 1);
    const uint32_t n = std::min(number, kPageSize);
    PortalDataCache* shadow = ShadowFor(core, id, true);
    if (!shadow)
    {
        reject();
        return;
    }
    // A replaced shift owes its answer: it is not coming.
    if (shadow == Set()->shadow[id] && shadow->AppResp == 1)
        AnswerOwed(core, shadow, id, 2);
    shadow->AppResp = 0;
    shadow->AppReqId = refresh->requestId;
    PutShadow(id, shadow);
    const uint32_t keptReqId = shadow->PortalReqId;
    // Entries outside the range are carried over from the main cache, so the swap does not lose
    // them.
    PortalDataCacheCopyCache(main, shadow);
    shadow->PortalReqId = keptReqId;
    SendSearch(core, id, refresh->firstIndex, n, shadow->SearchString, &shadow->PortalReqId);
    main->OtherActivity = 2;
    Locked lock(&shadow->lock);
    // What ContinueSync still has to request: for 30 entries from 70, the search above asked for
    // 10, leaving 20 to start at 80.
    shadow->NumEntries = number - n;
    shadow->NextIndex = refresh->firstIndex + n;
    shadow->ActivityType = PORTAL_DATA_CACHE_ACTIVITY_RANGE_REFRESH;
    shadow->AppResp = 1;
    // SHADOW_FILLING is what lets ContinueSync go on with the remaining pages.
    shadow->SyncStatus = PORTAL_DATA_CACHE_SHADOW_FILLING;
}

// Moves the held window along the portal's result, in a shadow that starts as a copy of the main
// cache. Status 3 means that the cache is not in a state or position to shift, status 2 that the
// request is refused or has failed.
void ProcessPortalDataCacheShiftEvent(AppLogic* core,
                                      const NabroClientPrivateInEventPortalDataCacheShift* shift)
{
    PortalDataCacheDumpShiftRequest(shift);
    const uint32_t id = shift->cacheId;
    if (id > NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS)
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(), "Cache shift is invalid for cache id = %u.", id);
        PortalDataCacheSendShiftResponse(core, shift->requestId, id, 2, {});
        return;
    }
    PortalDataCache* main = Set()->main[id];
    if (!main)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Cache shift is invalid when cache is empty.");
        PortalDataCacheSendShiftResponse(core, shift->requestId, id, 2, {});
        return;
    }
    // A window can move only if the cache is full and the portal has more than it holds; otherwise
    // everything is held already or still being loaded.
    if (main->CacheRec != main->Max || main->PortalRec <= main->CacheRec)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Cache shift is invalid when cache is not full.");
        PortalDataCacheSendShiftResponse(core, shift->requestId, id, 3, {});
        return;
    }
    if (main->SyncStatus == PORTAL_DATA_CACHE_IDLE || main->SyncStatus == PORTAL_DATA_CACHE_SYNCING)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(),
                     "Cache shift is invalid when cache sync is ongoing or sync never started.");
        PortalDataCacheSendShiftResponse(core, shift->requestId, id, 3, {});
        return;
    }
    // Any type other than 1 is taken as backward.
    const bool forward = shift->shiftType == 1;
    const uint32_t type = forward ? PORTAL_DATA_CACHE_ACTIVITY_SHIFT_FORWARD
                                  : PORTAL_DATA_CACHE_ACTIVITY_SHIFT_BACKWARD;
    PortalDataCache* running = Set()->shadow[id];
    // A repeated shift in the same direction is dropped without a response; the running one
    // answers under its own id. The opposite direction, or a refresh, is replaced further down.
    if (main->OtherActivity == 3 && running && running->ActivityType == type)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(),
                     "Another cache shift is ongoing - Ignoring new request while waiting "
                     "previous request to complete");
        return;
    }
    // The window is the held one: a shift under way has not moved it yet.
    const uint32_t firstHeld = FirstHeld(main), lastHeld = LastHeld(main);
    uint32_t wanted, first;
    if (forward)
    {
        // Entries beyond the window. With 0 to 99 held of 250, 150 are available; with 145 to 244
        // held, 5 are. The comparison keeps the unsigned subtraction from wrapping when the window
        // reaches the end.
        const uint32_t available =
            main->PortalRec > lastHeld + 1 ? main->PortalRec - (lastHeld + 1) : 0;
        wanted = std::min(shift->numEntries, available);
        if (wanted == 0)
        {
            RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Cache shift is not possible");
            PortalDataCacheSendShiftResponse(core, shift->requestId, id, 2, {});
            return;
        }
        first = lastHeld + 1;
    }
    else
    {
        if (firstHeld == 0)
        {
            RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Cache shift is not possible");
            PortalDataCacheSendShiftResponse(core, shift->requestId, id, 3, {});
            return;
        }
        // No more than lies before the window can be fetched: with the first held entry at 6, a
        // request for 25 becomes 6.
        wanted = std::min(shift->numEntries, firstHeld);
        if (wanted == 0)
        {
            RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Cache shift is not possible");
            PortalDataCacheSendShiftResponse(core, shift->requestId, id, 2, {});
            return;
        }
        // The page nearest the window comes first. For 25 entries before index 30, this asks for
        // 20 to 29, and ContinueSync then asks for 10 to 19 and 5 to 9.
        first = firstHeld - std::min(wanted, kPageSize);
    }
    const uint32_t n = std::min(wanted, kPageSize);
    PortalDataCache* shadow = ShadowFor(core, id, true);
    if (!shadow)
    {
        PortalDataCacheSendShiftResponse(core, shift->requestId, id, 2, {});
        return;
    }
    // A replaced activity owes its answer: it is not coming.
    if (shadow == Set()->shadow[id] && shadow->AppResp == 1)
        AnswerOwed(core, shadow, id, 2);
    PutShadow(id, shadow);
    const uint32_t keptReqId = shadow->PortalReqId;
    // Discards whatever the replaced activity had loaded: the window starts again from the main
    // cache, which is where the first index was worked out.
    PortalDataCacheCopyCache(main, shadow);
    shadow->PortalReqId = keptReqId;
    SendSearch(core, id, first, n, shadow->SearchString, &shadow->PortalReqId);
    main->OtherActivity = 3;
    Locked lock(&shadow->lock);
    // The rest after the first page, 15 for a shift of 25. It has to be set after the copy from
    // the main cache, like the other fields here.
    shadow->NumEntries = wanted - n;
    shadow->ActivityType = type;
    shadow->AppResp = 1;
    shadow->SyncStatus = PORTAL_DATA_CACHE_SHADOW_FILLING;
    shadow->AppReqId = shift->requestId;
}
