#pragma once
// Test support of the portal data cache's tests: in-event records built from their fields, and
// the cache's answers as the recording core saw them, read back by layout.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "NabroClientCodes.h"
#include "PortalDataCacheStore.h"
#include "PortalDataCacheThread.h"
#include "RecordingSoapCore.h"
#include "RuxOs.h"
#include "RuxTestClock.h"

// One answer of the cache (out-event 201000), its action and bytes.
struct CacheAnswer
{
    uint32_t action = 0;
    std::vector<uint8_t> bytes;
    std::string thread;

    template <typename T>
    T As() const
    {
        T out{};
        std::memcpy(&out, bytes.data(), std::min(sizeof out, bytes.size()));
        return out;
    }
    // START answers place the status before the cache id, the other 36-byte answers after it.
    uint32_t Status() const
    {
        switch (action)
        {
            case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START:
                return As<NabroClientPrivateOutEventPortalDataCacheStart>().status;
            case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_CLEAR:
            case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP:
                return As<NabroClientPrivateOutEventPortalDataCacheClear>().status;
            case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_PAUSE:
            case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RESUME:
                return As<NabroClientPrivateOutEventPortalDataCachePause>().status;
            case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE:
                return As<NabroClientPrivateOutEventPortalDataCacheRetrieve>().status;
            default:
                return As<NabroClientPrivateOutEventPortalDataCacheCompleted>().status;
        }
    }
    NabroClientPrivatePortalDataCacheCounts Counts() const
    {
        return action == NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START
                   ? As<NabroClientPrivateOutEventPortalDataCacheStart>().counts
                   : As<NabroClientPrivateOutEventPortalDataCacheCompleted>().counts;
    }
};

inline std::vector<CacheAnswer> CacheAnswers(const RecordingSoapCore& core)
{
    std::vector<CacheAnswer> out;
    for (const auto& call : core.Calls("SendOutEvent"))
    {
        if (call.number != NABRO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE ||
            call.payload.size() < 4)
            continue;
        CacheAnswer a;
        std::memcpy(&a.action, call.payload.data(), 4);
        a.bytes = call.payload;
        a.thread = call.thread;
        out.push_back(a);
    }
    return out;
}

// The answers of one action, in order.
inline std::vector<CacheAnswer> AnswersOf(const RecordingSoapCore& core, uint32_t action)
{
    std::vector<CacheAnswer> out;
    for (const auto& a : CacheAnswers(core))
        if (a.action == action)
            out.push_back(a);
    return out;
}

// True once the core has seen n answers of the action (real time-out).
inline bool WaitForAnswers(const RecordingSoapCore& core, uint32_t action, size_t n,
                           int32_t milliseconds = 60000)
{
    return RuxTestWaitFor([&] { return AnswersOf(core, action).size() >= n; }, milliseconds);
}

inline NabroClientPrivateInEventPortalDataCacheStart StartRecord(uint32_t cacheId,
                                                                 uint32_t requestId,
                                                                 const char* text = "")
{
    NabroClientPrivateInEventPortalDataCacheStart r{};
    r.action = NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START;
    r.requestId = requestId;
    r.cacheId = cacheId;
    std::snprintf(r.searchString, sizeof r.searchString, "%s", text);
    return r;
}

template <typename Record>
void SendToCache(RecordingSoapCore& core, const Record& record)
{
    PortalDataCacheProcessEvent(core.Core(), &record, sizeof record);
}

inline PortalDataCacheThread* CacheThreadOf(RecordingSoapCore& core)
{
    return core.Snapshot().portalDataCache;
}

// The runtime, once per test program.
struct PortalDataCacheOsEnvironment : testing::Environment
{
    void SetUp() override { ASSERT_TRUE(RuxOsInitialize()); }
};
