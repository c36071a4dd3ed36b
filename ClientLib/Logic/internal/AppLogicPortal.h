#pragma once
// The portal data cache's entries that the core calls. The portal data cache library defines them
// (the unit tests' portal stand-in does in their program).

#include <stdint.h>

struct AppLogic;

// Queues a cache request (1 start caching, 7 stop) for a cache id (0-3) to the cache thread.
void PortalDataCacheSendRequest(AppLogic* logic, uint32_t request, uint32_t cacheId);
// Adds (operation 1) or removes (2) an entity id in a cache while the cache thread runs (the
// portal worker's contact changes, through the seam).
void PortalDataCacheManageCacheRequest(AppLogic* logic, uint32_t operation, uint32_t cacheId,
                                       const char* entityId);
// Under portalDataCacheMutex destroys every cache and, when it exists, the cache thread.
void PortalDataCacheDestroyAll(AppLogic* logic);
