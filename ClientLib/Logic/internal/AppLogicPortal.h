#pragma once
// The portal data cache's entries that the core calls. The portal data cache library defines them
// (the unit tests' portal stand-in does in their program).

#include <stddef.h>
#include <stdint.h>

struct AppLogic;
struct NabroClientPrivatePortalDataCachePage;
struct NabroClientPrivatePortalDataCacheSummary;

// Sizes of the two records the cache writes into a caller's record (the portal data cache's
// interface records).
#define APP_LOGIC_PORTAL_DATA_CACHE_PAGE_SIZE 58436u
#define APP_LOGIC_PORTAL_DATA_CACHE_SUMMARY_SIZE 160u

// Queues a cache request (1 start caching, 7 stop) for a cache id (0-3) to the cache thread.
void PortalDataCacheSendRequest(AppLogic* logic, uint32_t request, uint32_t cacheId);
// Adds (operation 1) or removes (2) an entity id in a cache while the cache thread runs (the
// portal worker's contact changes, through the seam).
void PortalDataCacheManageCacheRequest(AppLogic* logic, uint32_t operation, uint32_t cacheId,
                                       const char* entityId);
// Under portalDataCacheMutex destroys every cache and, when it exists, the cache thread.
void PortalDataCacheDestroyAll(AppLogic* logic);
// One portal data cache in-event record of size bytes (the desktop program's private in-event
// 201100); a shorter record reads as zero-filled.
void PortalDataCacheProcessEvent(AppLogic* logic, const void* record, size_t size);
// Private requests 302100 and 302102, on the caller's thread: a page of one cache, or its summary.
void PortalDataCacheRetrieveUserData(AppLogic* logic, NabroClientPrivatePortalDataCachePage* page);
void PortalDataCacheRetrieveCacheSummay(AppLogic* logic,
                                        NabroClientPrivatePortalDataCacheSummary* summary);
// Private request 302101: inverts the cache's dump switch.
void PortalDataCacheToggleDump(void);
