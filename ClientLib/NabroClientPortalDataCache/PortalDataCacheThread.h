#pragma once
// The portal data cache's thread "NabroClientPortalCacheThread" and the client interface that
// feeds it. The client core hands in every portal data cache in-event and its own START and STOP
// requests; the portal workers hand back search pages through PortalDataCacheEventCallBack. Both
// reach the thread only through its queue of 10 events, whose elements carry copies: senders keep
// their records. All handling, and every answer but the immediate failures, runs on the thread.
//
// Ownership: the thread object lives in the client core's portal-data-cache slot (the seam) from
// the first START until PortalDataCacheDestroyAll, which the core runs on its event thread once the
// thread asked for it (or at stop). Pushers find the object under the core's portal-data-cache
// lock and push while holding it, so DestroyAll, which takes the object out of the slot under that
// lock, never frees an object a pusher still uses; it stops and joins the thread outside the lock,
// then destroys the caches, so no cache goes while the thread may still touch it.
//
// The seam's lock is never held while the seam is called (its slots may take the core's own
// locks). Log category "App".

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "NabroClientPortalDataCacheRecords.h"
#include "NabroClientSoapCore.h"
#include "RuxInterruptableSleeper.h"
#include "RuxQueue.h"
#include "RuxThread.h"

#define PORTAL_DATA_CACHE_QUEUE_CAPACITY 10
#define PORTAL_DATA_CACHE_THREAD_NAME "NabroClientPortalCacheThread"

enum PortalDataCacheEventSource : uint32_t
{
    PORTAL_DATA_CACHE_EVENT_APPLICATION = 1,
    PORTAL_DATA_CACHE_EVENT_PORTAL_RESPONSE = 2,
};

struct PortalDataCacheThread
{
    RuxAllocator* allocator;
    RuxThread thread;
    RuxQueue queue;
    std::atomic<bool> terminated;
    AppLogic* core;
    void* pendingStart;  // the START that created the thread, handled first
    size_t pendingStartSize;
    // The thread sleeps on it while the queue is empty, until a push or a stop wakes it or the
    // earliest outstanding search times out (on the monotonic clock).
    RuxInterruptableSleeper wake;
    bool wakeBuilt;
};

struct PortalDataCacheEvent
{
    uint32_t source;
    void* payload;
    size_t size;
};

// ---- Entry points of the client core (its threads) ----
// One NABRO_CLIENT_PRIVATE_IN_EVENT_PORTAL_DATA_CACHE record of `size` bytes (a shorter record
// reads as zero-filled). Answers at once with status 2 what it cannot queue.
void PortalDataCacheProcessEvent(AppLogic* core, const void* record, size_t size);
// START of cache 3 (request id 0, empty text) and STOP of caches 0 to 3.
void PortalDataCacheSendRequest(AppLogic* core, uint32_t action, uint32_t cacheId);
// After a successful add to (1) or remove from (2) my contacts, with cache id 3.
void PortalDataCacheManageCacheRequest(AppLogic* core, uint32_t operation, uint32_t cacheId,
                                       const char* entityId);
// The sender of every search the cache makes (a NabroClientSoapSender); any thread.
void PortalDataCacheEventCallBack(AppLogic* core, uint32_t event, const void* payload, size_t size);
// Stops, joins and frees the thread, then destroys every cache object; on the core's event thread.
void PortalDataCacheDestroyAll(AppLogic* core);

// ---- Internal operations ----
// Queues a copy of the payload; three tries 10 ms apart, none more once the queue is stopped.
bool PushEventOnPortalDataCacheThreadQueue(PortalDataCacheThread* thread, uint32_t source,
                                           const void* payload, size_t size);
intptr_t PortalDataCacheThreadEntry(RuxThread* thread, void* argument);

// ---- Answers (through the core's SendOutEvent, event 201000) ----
void PortalDataCacheSendStartResponse(AppLogic* core, uint32_t requestId, uint32_t status,
                                      uint32_t cacheId,
                                      const NabroClientPrivatePortalDataCacheCounts& counts);
void PortalDataCacheSendDataSyncCompleteResponse(
    AppLogic* core, uint32_t requestId, uint32_t cacheId, uint32_t status,
    const NabroClientPrivatePortalDataCacheCounts& counts);
// REFRESH (4), RANGE_REFRESH (5) and SHIFT (8): the COMPLETED layout with that action.
void PortalDataCacheSendActivityResponse(AppLogic* core, uint32_t action, uint32_t requestId,
                                         uint32_t cacheId, uint32_t status,
                                         const NabroClientPrivatePortalDataCacheCounts& counts);
void PortalDataCacheSendRefreshResponse(AppLogic* core, uint32_t requestId, uint32_t cacheId,
                                        uint32_t status,
                                        const NabroClientPrivatePortalDataCacheCounts& counts);
void PortalDataCacheSendShiftResponse(AppLogic* core, uint32_t requestId, uint32_t cacheId,
                                      uint32_t status,
                                      const NabroClientPrivatePortalDataCacheCounts& counts);
void PortalDataCacheSendClearResponse(AppLogic* core, uint32_t cacheId, uint32_t status);
void PortalDataCacheSendStopResponse(AppLogic* core, uint32_t cacheId, uint32_t status);
void PortalDataCacheSendPauseResponse(AppLogic* core, uint32_t cacheId, uint32_t status,
                                      uint32_t requestId);
void PortalDataCacheSendResumeResponse(AppLogic* core, uint32_t cacheId, uint32_t status,
                                       uint32_t requestId);
void PortalDataCacheSendRetrieveResponse(
    AppLogic* core, const NabroClientPrivateInEventPortalDataCacheRetrieve* request,
    uint32_t status);
