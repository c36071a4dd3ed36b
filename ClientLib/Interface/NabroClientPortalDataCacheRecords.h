#pragma once
// The records of the portal data cache as the application sees them: the in-event records of
// NABRO_CLIENT_PRIVATE_IN_EVENT_PORTAL_DATA_CACHE (201100), the answers of
// NABRO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE (201000), and the page and summary records of
// the synchronous private requests 302100 and 302102. Every record begins with 32-bit words and is
// laid out with natural alignment; the application reads them by size and offset, which the
// asserts below pin.

#include <stddef.h>
#include <stdint.h>

#include "NabroClientPortalRecords.h"

enum NabroClientPrivatePortalDataCacheAction : uint32_t
{
    NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START = 1,
    NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_COMPLETED = 2,
    NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE = 3,
    NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH = 4,
    NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RANGE_REFRESH = 5,
    NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_CLEAR = 6,
    NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP = 7,
    NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT = 8,
    NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_MANAGE = 9,
    NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_PAUSE = 10,
    NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RESUME = 11,
};

enum NabroClientPrivatePortalDataCacheId : uint32_t
{
    NABRO_CLIENT_PRIVATE_CACHE_ALL_CONTACTS = 0,
    NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS = 1,
    NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS = 2,
    NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS_ENTITY_ID = 3,
};

#define NABRO_CLIENT_PORTAL_DATA_CACHE_SEARCH_SIZE 128
#define NABRO_CLIENT_PORTAL_DATA_CACHE_PAGE_RECORDS 50

// One slot of a cache: the record's position in the portal's result list and the entity.
struct PortalDataCacheRecord
{
    uint32_t RecIndex;
    NabroClientPortalEntity entity;
};

// ---- In-event records ----
struct NabroClientPrivateInEventPortalDataCacheStart
{
    uint32_t action;
    uint32_t requestId;
    uint32_t cacheId;
    char searchString[NABRO_CLIENT_PORTAL_DATA_CACHE_SEARCH_SIZE];
};

struct NabroClientPrivateInEventPortalDataCacheRetrieve
{
    uint32_t action;
    uint32_t cacheId;
    uint32_t requestId;
    uint8_t excludeDisabled;
    uint8_t excludeMyContacts;
    uint8_t excludeMyRooms;
    uint32_t firstIndex;
    uint32_t numEntries;
};

struct NabroClientPrivateInEventPortalDataCacheRefresh
{
    uint32_t action;
    uint32_t requestId;
    uint32_t cacheId;
};

struct NabroClientPrivateInEventPortalDataCacheRangeRefresh
{
    uint32_t action;
    uint32_t requestId;
    uint32_t cacheId;
    uint32_t firstIndex;
    uint32_t numEntries;
};

// CLEAR and STOP.
struct NabroClientPrivateInEventPortalDataCacheClear
{
    uint32_t action;
    uint32_t cacheId;
};

struct NabroClientPrivateInEventPortalDataCacheShift
{
    uint32_t action;
    uint32_t requestId;
    uint32_t cacheId;
    uint32_t shiftType;  // 1 forward, 2 backward
    uint32_t numEntries;
};

struct NabroClientPrivateInEventPortalDataCacheManage
{
    uint32_t action;
    uint32_t unused;
    uint32_t cacheId;
    uint32_t operation;  // 1 add, 2 delete
    char entityId[129];
};

// PAUSE and RESUME.
struct NabroClientPrivateInEventPortalDataCachePause
{
    uint32_t action;
    uint32_t cacheId;
    uint32_t requestId;
};

// ---- Answers ----
// Of the cache answered for: Max, PortalRec, CacheRec, the first and the last held index.
struct NabroClientPrivatePortalDataCacheCounts
{
    uint32_t Max;
    uint32_t PortalRec;
    uint32_t CacheRec;
    uint32_t firstIndex;
    uint32_t lastIndex;
};

struct NabroClientPrivateOutEventPortalDataCacheStart
{
    uint32_t action;
    uint32_t requestId;
    uint32_t status;
    uint32_t cacheId;
    NabroClientPrivatePortalDataCacheCounts counts;
};

// COMPLETED, REFRESH, RANGE_REFRESH and SHIFT: the cache id before the status.
struct NabroClientPrivateOutEventPortalDataCacheCompleted
{
    uint32_t action;
    uint32_t requestId;
    uint32_t cacheId;
    uint32_t status;
    NabroClientPrivatePortalDataCacheCounts counts;
};

// CLEAR and STOP.
struct NabroClientPrivateOutEventPortalDataCacheClear
{
    uint32_t action;
    uint32_t cacheId;
    uint32_t status;
};

// PAUSE and RESUME.
struct NabroClientPrivateOutEventPortalDataCachePause
{
    uint32_t action;
    uint32_t cacheId;
    uint32_t status;
    uint32_t requestId;
};

struct NabroClientPrivateOutEventPortalDataCacheRetrieve
{
    uint32_t action;
    uint32_t requestId;
    uint32_t cacheId;
    uint32_t firstIndex;
    uint32_t numEntries;
    uint32_t reserved;
    uint32_t status;
    uint32_t syncState;
    uint32_t Max;
    uint32_t PortalRec;
    uint32_t CacheRec;
    PortalDataCacheRecord records[NABRO_CLIENT_PORTAL_DATA_CACHE_PAGE_RECORDS];
};

// ---- Synchronous requests ----
// NABRO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_DATA_CACHE (302100).
struct NabroClientPrivatePortalDataCachePage
{
    uint32_t cacheId;
    uint32_t firstIndex;  // in: wanted; out: the first returned
    uint32_t numEntries;  // in: wanted; out: returned
    uint8_t excludeDisabled;
    uint8_t excludeMyContacts;
    uint8_t excludeMyRooms;
    uint32_t status;  // 1 served, 2 without a client core
    uint32_t syncState;
    uint32_t Max;
    uint32_t PortalRec;
    uint32_t CacheRec;
    PortalDataCacheRecord records[NABRO_CLIENT_PORTAL_DATA_CACHE_PAGE_RECORDS];
};

// NABRO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_DATA_CACHE_SUMMARY (302102).
struct NabroClientPrivatePortalDataCacheSummary
{
    uint32_t cacheId;
    uint32_t status;  // 1 answered, 2 invalid
    char searchString[NABRO_CLIENT_PORTAL_DATA_CACHE_SEARCH_SIZE];
    uint32_t syncState;
    uint32_t Max;
    uint32_t PortalRec;
    uint32_t CacheRec;
    uint32_t firstIndex;
    uint32_t lastIndex;
};

static_assert(sizeof(PortalDataCacheRecord) == 1168);
static_assert(sizeof(NabroClientPrivateInEventPortalDataCacheStart) == 140);
static_assert(sizeof(NabroClientPrivateInEventPortalDataCacheRetrieve) == 24);
static_assert(offsetof(NabroClientPrivateInEventPortalDataCacheRetrieve, firstIndex) == 16);
static_assert(sizeof(NabroClientPrivateInEventPortalDataCacheRefresh) == 12);
static_assert(sizeof(NabroClientPrivateInEventPortalDataCacheRangeRefresh) == 20);
static_assert(sizeof(NabroClientPrivateInEventPortalDataCacheClear) == 8);
static_assert(sizeof(NabroClientPrivateInEventPortalDataCacheShift) == 20);
static_assert(sizeof(NabroClientPrivateInEventPortalDataCacheManage) == 148);
static_assert(sizeof(NabroClientPrivateInEventPortalDataCachePause) == 12);
static_assert(sizeof(NabroClientPrivateOutEventPortalDataCacheStart) == 36);
static_assert(sizeof(NabroClientPrivateOutEventPortalDataCacheCompleted) == 36);
static_assert(sizeof(NabroClientPrivateOutEventPortalDataCacheClear) == 12);
static_assert(sizeof(NabroClientPrivateOutEventPortalDataCachePause) == 16);
static_assert(sizeof(NabroClientPrivateOutEventPortalDataCacheRetrieve) == 58444);
static_assert(offsetof(NabroClientPrivateOutEventPortalDataCacheRetrieve, records) == 44);
static_assert(offsetof(NabroClientPrivatePortalDataCachePage, status) == 16);
static_assert(offsetof(NabroClientPrivatePortalDataCachePage, records) == 36);
static_assert(sizeof(NabroClientPrivatePortalDataCachePage) == 58436);
static_assert(sizeof(NabroClientPrivatePortalDataCacheSummary) == 160);
