#pragma once
// The synchronisation of the portal data cache with the portal, on the cache thread only: the
// page-wise searches (at most 10 records, one outstanding per cache or shadow), the initial sync
// with pause and resume, and refresh, range refresh and shift, each run in a shadow cache that
// takes the main cache's place when it completes while the main cache keeps serving reads.
//
// Search ids: every search of a main cache or of its shadow takes the next id of its cache id's
// counter, and the object keeps the id of its own outstanding search, so an answer matches only
// the object that asked, also after a copy, a reset or a clear.

#include <stddef.h>
#include <stdint.h>

#include "PortalDataCacheStore.h"
#include "RuxTime.h"

// A page search that has not been answered within the time-out is asked again, at most this many
// times; the next time-out ends the sync as a failed page would. The time-out is longer than a
// portal exchange may take with its proxy retry (two attempts of at most 67 s each), so only a
// lost answer (one the full queue refused) or a portal that never answers reaches it.
#define PORTAL_DATA_CACHE_SEARCH_TIMEOUT_SECONDS 150
#define PORTAL_DATA_CACHE_SEARCH_ASKS_AGAIN 3

void ProcessPortalDataCacheStartEvent(AppLogic* core,
                                      const NabroClientPrivateInEventPortalDataCacheStart* start);
void PortalDataCacheStartSyncContacts(AppLogic* core, const char* searchString,
                                      PortalDataCache* cache, uint32_t cacheId, uint32_t requestId);
void PortalDataCacheStartSyncEntityId(AppLogic* core, const char* searchString,
                                      PortalDataCacheEntityId* list, uint32_t cacheId,
                                      uint32_t requestId);
void PortalDataCacheContinueSync(PortalDataCache* cache, AppLogic* core, uint32_t cacheId);
void PortalDataCacheEntityIdContinueSync(PortalDataCacheEntityId* list, AppLogic* core,
                                         uint32_t cacheId);

void ProcessPortalDataCacheRefreshEvent(
    AppLogic* core, const NabroClientPrivateInEventPortalDataCacheRefresh* refresh);
void ProcessPortalDataCacheRangeRefreshEvent(
    AppLogic* core, const NabroClientPrivateInEventPortalDataCacheRangeRefresh* refresh);
void ProcessPortalDataCacheShiftEvent(AppLogic* core,
                                      const NabroClientPrivateInEventPortalDataCacheShift* shift);
void ProcessPortalDataCachePauseEvent(AppLogic* core,
                                      const NabroClientPrivateInEventPortalDataCachePause* pause);
void ProcessPortalDataCacheResumeEvent(AppLogic* core,
                                       const NabroClientPrivateInEventPortalDataCachePause* resume);

// A search page handed back by a portal worker (size bytes), routed by its request code.
void PortalDataCacheProcessSoapEvent(AppLogic* core, const void* payload, size_t size);
void ProcessPortalDataCacheSearchResponse(AppLogic* core,
                                          const NabroClientPrivateSoapOutEventSearch* answer,
                                          PortalDataCache* cache, uint32_t cacheId, bool shadow);
void ProcessPortalDataCacheSearchResponseEntityId(
    AppLogic* core, const NabroClientPrivateSoapOutEventSearch* answer,
    PortalDataCacheEntityId* list, uint32_t cacheId);
void PortalDataCacheProcessShadowDataSyncComplete(AppLogic* core, uint32_t cacheId);

// ---- Searches without an answer (cache thread) ----
// The monotonic instant at which the earliest outstanding search times out (RUX_TIME_INFINITE
// without one).
RuxTime PortalDataCacheNextSearchDeadline(void);
// Asks again, or ends the sync of, every search whose time-out has passed.
void PortalDataCacheCheckSearchTimeouts(AppLogic* core);
// The object whose search id lives at portalReqId goes: its outstanding search is forgotten.
void PortalDataCacheForgetSearch(const uint32_t* portalReqId);

// Destroys a main cache's shadow after answering its owed request with status 2; the main
// cache's OtherActivity becomes 0.
void PortalDataCacheAbandonShadow(AppLogic* core, uint32_t cacheId);
// Takes an object out of its slot under the set's lock (and the object's own) and destroys it.
void PortalDataCacheDestroyMain(uint32_t slot);
void PortalDataCacheDestroyShadow(uint32_t slot);
void PortalDataCacheDestroyEntityIdList(void);
