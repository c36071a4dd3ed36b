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

// ---- Portal responses and portal data (AppLogicPortal.cpp) ----
// The response callbacks run on the portal client's request threads (its NabroClientSoapSender
// form: the core, the event number 200900, the response record and its size); they check the
// record's size, then post internal events or send out-events. A record of another size is
// ignored.
void AppLogicSetMyAccountData(AppLogic* logic, uint32_t event, const void* record, size_t size);
void AppLogicGenerateAuthenticationTokenResponse(AppLogic* logic, uint32_t event,
                                                 const void* record, size_t size);
void AppLogicGetPortalPrefixResponse(AppLogic* logic, uint32_t event, const void* record,
                                     size_t size);
void AppLogicSetEndpointDetailsResponse(AppLogic* logic, uint32_t event, const void* record,
                                        size_t size);
void AppLogicGetPortalFeaturesResponse(AppLogic* logic, uint32_t event, const void* record,
                                       size_t size);
void AppLogicLinkEndPointResponse(AppLogic* logic, uint32_t event, const void* record, size_t size);
void AppLogicLockRoomResponse(AppLogic* logic, uint32_t event, const void* record, size_t size);
void AppLogicUnlockRoomResponse(AppLogic* logic, uint32_t event, const void* record, size_t size);
void AppLogicConferenceControlResponse(AppLogic* logic, uint32_t event, const void* record,
                                       size_t size);
void AppLogicPortalServiceResponse(AppLogic* logic, uint32_t event, const void* record,
                                   size_t size);
// Applies the saved cookie sign-in only when the portal linked the endpoint (result 1000).
void AppLogicBrowserBasedLinkEndpointResponse(AppLogic* logic, uint32_t event, const void* record,
                                              size_t size);

// The portal client's entries: the feature lists it received (any thread).
struct NabroClientPortalFeatureList;
void AppLogicSetPortalFeatures(AppLogic* logic, const NabroClientPortalFeatureList* list);
void AppLogicSetGuestPortalFeatures(AppLogic* logic, const NabroClientPortalFeatureList* list);
// Which list: 1 the user's, 2 the guest's, other the session's own. 2 when CDR_VERSION_2_1 is
// enabled there, else 1 (also while the list was not received).
uint32_t LogicGetCdrVersionState(AppLogic* logic, uint32_t list);
bool LogicIsEndpointDetailsEnabled(AppLogic* logic, uint32_t list);
// A feature number as the desktop program knows it: numbers above 15 become 16.
uint32_t PortalFeatureToUi(uint32_t feature);
void LogPortalFeatures(const NabroClientPortalFeatureList* list, int guest);

// Internal events 13, 17, 20 and 22 (event thread) with their queued records.
void LogicProcessSelfAccountData(AppLogic* logic, const void* record, size_t size);
void LogicProcessUpdatePortalHistory(AppLogic* logic, const void* record, size_t size);
void LogicProcessPortalCommunicationStatus(AppLogic* logic, const void* record, size_t size);
void LogicProcessLinkEndPointStatus(AppLogic* logic, const void* record, size_t size);

// In-events 3240, 3260 and 4000 (event thread).
void OnGuiControlConferenceRoomSettings(AppLogic* logic, const void* record, size_t size);
void OnGuiConferenceControlAllParticipants(AppLogic* logic, const void* record, size_t size);
void OnGuiPortalService(AppLogic* logic, const void* record, size_t size);
// After every private portal in-event: the join and call requests carry the user's privacy and
// mute choices.
void LogicHandleSoapRequestForConference(AppLogic* logic, const void* record, size_t size);

// Synchronous requests (caller's thread): 0 done, 2 wrong size.
uint32_t GetPortalHistory(AppLogic* logic, void* record, size_t size);
uint32_t SetPortalHistory(AppLogic* logic, void* record, size_t size);
uint32_t GetSecureConnection(AppLogic* logic, void* record, size_t size);
uint32_t OnGuiGetEndPointStatus(AppLogic* logic, void* record, size_t size);
uint32_t LogicBuildUiPortalFeatures(AppLogic* logic, void* record, size_t size);
uint32_t OnGuiGetServerCommunicationStatus(AppLogic* logic, void* record, size_t size);
// Private request 302150: the flag byte, then the account record while one is held.
void GetSelfAccountData(AppLogic* logic, void* record, size_t size);

// The portal history record of requests 100700 and 100701.
#define APP_PORTAL_HISTORY_ENTRIES 5u
#define APP_PORTAL_HISTORY_ENTRY_SIZE 392u
struct AppPortalHistory
{
    char entries[APP_PORTAL_HISTORY_ENTRIES][APP_PORTAL_HISTORY_ENTRY_SIZE];
    uint32_t count;
};
static_assert(sizeof(AppPortalHistory) == 1964);
