// The cache thread and its client interface: answers without a thread, the thread's life from the
// first START to PortalDataCacheDestroyAll, RETRIEVE, CLEAR, STOP and MANAGE, and the queue's push
// rule. Searches are refused at the portal door here (the interface is switched off), so every
// search comes back at once as a failure.
#include "PortalDataCacheThread.h"

#include <gtest/gtest.h>

#include <mutex>

#include "PortalDataCacheTesting.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"

namespace
{
class PortalDataCacheThreadTest : public testing::Test
{
protected:
    void SetUp() override
    {
        core_.Fields().allocator = allocator_.get();
        core_.Fields().soapInterfaceDisabled = true;
        std::strcpy(core_.Fields().selfAccount.entityID, "self-1");
        core_.Install();
    }
    void TearDown() override
    {
        PortalDataCacheDestroyAll(core_.Core());
        EXPECT_EQ(CacheThreadOf(core_), nullptr);
        EXPECT_EQ(allocator_.liveBlocks(), 0u);
        EXPECT_EQ(allocator_.badFrees(), 0u);
    }
    void Stop(uint32_t cacheId)
    {
        SendToCache(core_, NabroClientPrivateInEventPortalDataCacheClear{
                               NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP, cacheId});
    }
    // Everything queued before it has been handled once its answer is there.
    void Barrier()
    {
        const size_t n = AnswersOf(core_, NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP).size();
        Stop(9);
        ASSERT_TRUE(WaitForAnswers(core_, NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP, n + 1));
    }
    NabroClientPrivateInEventPortalDataCacheRetrieve Retrieve(uint32_t cacheId, uint32_t id)
    {
        NabroClientPrivateInEventPortalDataCacheRetrieve r{};
        r.action = NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE;
        r.cacheId = cacheId;
        r.requestId = id;
        r.numEntries = 10;
        return r;
    }

    RuxTestAllocator allocator_;
    RecordingSoapCore core_;
};

// Without a thread every action but START is answered at once with status 2, with the request
// and cache ids of its in-event; no thread appears.
TEST_F(PortalDataCacheThreadTest, WithoutAThreadEverythingFailsAtOnce)
{
    LogCapture log("debug");
    SendToCache(core_, NabroClientPrivateInEventPortalDataCacheRefresh{
                           NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH, 41, 1});
    SendToCache(core_, NabroClientPrivateInEventPortalDataCacheRangeRefresh{
                           NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RANGE_REFRESH, 42, 2, 0, 5});
    SendToCache(core_, NabroClientPrivateInEventPortalDataCacheShift{
                           NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT, 43, 0, 1, 5});
    SendToCache(core_, NabroClientPrivateInEventPortalDataCachePause{
                           NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_PAUSE, 1, 44});
    SendToCache(core_, NabroClientPrivateInEventPortalDataCachePause{
                           NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RESUME, 2, 45});
    SendToCache(core_, NabroClientPrivateInEventPortalDataCacheClear{
                           NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_CLEAR, 1});
    Stop(2);
    SendToCache(core_, Retrieve(0, 46));
    SendToCache(core_, StartRecord(4, 47));
    NabroClientPrivateInEventPortalDataCacheManage manage{};
    manage.action = NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_MANAGE;
    manage.cacheId = 3;
    manage.operation = 1;
    std::strcpy(manage.entityId, "e7");
    SendToCache(core_, manage);

    const auto answers = CacheAnswers(core_);
    ASSERT_EQ(answers.size(), 9u);
    struct Row
    {
        uint32_t action, requestId, cacheId;
    } rows[] = {{4, 41, 1}, {5, 42, 2}, {8, 43, 0}, {10, 44, 1}, {11, 45, 2},
                {6, 0, 1},  {7, 0, 2},  {3, 46, 0}, {1, 47, 4}};
    for (size_t i = 0; i < answers.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(answers[i].action, rows[i].action);
        EXPECT_EQ(answers[i].Status(), 2u);
        uint32_t requestId = 0, cacheId = 0;
        switch (rows[i].action)
        {
            case 6:
            case 7:
                cacheId = answers[i].As<NabroClientPrivateOutEventPortalDataCacheClear>().cacheId;
                break;
            case 10:
            case 11:
            {
                const auto p = answers[i].As<NabroClientPrivateOutEventPortalDataCachePause>();
                requestId = p.requestId, cacheId = p.cacheId;
                break;
            }
            case 3:
            {
                const auto r = answers[i].As<NabroClientPrivateOutEventPortalDataCacheRetrieve>();
                requestId = r.requestId, cacheId = r.cacheId;
                EXPECT_EQ(answers[i].bytes.size(), 58444u);
                break;
            }
            case 1:
            {
                const auto s = answers[i].As<NabroClientPrivateOutEventPortalDataCacheStart>();
                requestId = s.requestId, cacheId = s.cacheId;
                break;
            }
            default:
            {
                const auto c = answers[i].As<NabroClientPrivateOutEventPortalDataCacheCompleted>();
                requestId = c.requestId, cacheId = c.cacheId;
                EXPECT_EQ(answers[i].bytes.size(), 36u);
            }
        }
        EXPECT_EQ(requestId, rows[i].requestId);
        EXPECT_EQ(cacheId, rows[i].cacheId);
    }
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Unknown chache id = 4"), 1u);
    EXPECT_EQ(
        log.Count(RUX_LOG_ERROR, "Failed to send data manage request for 1 for entityId = e7"), 1u);
    EXPECT_EQ(CacheThreadOf(core_), nullptr);

    // The core's own STOP and MANAGE do nothing without a thread.
    PortalDataCacheSendRequest(core_.Core(), NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP, 0);
    PortalDataCacheManageCacheRequest(core_.Core(), 1, 3, "e8");
    EXPECT_EQ(CacheAnswers(core_).size(), 9u);
    PortalDataCacheEventCallBack(core_.Core(), NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP, "x", 1);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Portal Data cache thread terminated - msg ignored"), 1u);
    PortalDataCacheEventCallBack(nullptr, NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP, "x", 1);
    EXPECT_EQ(
        log.Count(RUX_LOG_DEBUG, "Paramater error - not sending msg to Portal Data cache thread"),
        1u);
}

// The first START makes the thread; STOP of 0 to 3 terminates it, after which it drops every
// event and asks the core to end it; DestroyAll frees everything, and a later START makes a new
// thread.
TEST_F(PortalDataCacheThreadTest, LifeFromFirstStartToDestroyAll)
{
    PortalDataCacheSendRequest(core_.Core(), NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START, 3);
    PortalDataCacheThread* first = CacheThreadOf(core_);
    ASSERT_NE(first, nullptr);
    Stop(9);
    ASSERT_TRUE(WaitForAnswers(core_, NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP, 1));
    const auto stop9 = AnswersOf(core_, NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP)[0];
    EXPECT_EQ(stop9.Status(), 1u);
    EXPECT_EQ(stop9.thread, "NabroClientPortalCacheThread");

    // RETRIEVE of an absent cache: action 3, its ids, status 2 and no records.
    SendToCache(core_, Retrieve(1, 77));
    ASSERT_TRUE(WaitForAnswers(core_, NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE, 1));
    const auto r = AnswersOf(core_, NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE)[0]
                       .As<NabroClientPrivateOutEventPortalDataCacheRetrieve>();
    EXPECT_EQ(r.requestId, 77u);
    EXPECT_EQ(r.cacheId, 1u);
    EXPECT_EQ(r.status, 2u);
    EXPECT_EQ(r.numEntries, 0u);

    // Caches 0 and 1 exist (their first page failed), cache 3's list too.
    SendToCache(core_, StartRecord(0, 5, "al"));
    SendToCache(core_, StartRecord(1, 6));
    ASSERT_TRUE(WaitForAnswers(core_, NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_COMPLETED, 2));
    Barrier();
    EXPECT_NE(PortalDataCacheObjects()->main[0], nullptr);
    EXPECT_NE(PortalDataCacheObjects()->entityIds, nullptr);
    // START of cache 3 is never answered with START.
    for (const auto& a : AnswersOf(core_, NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START))
        EXPECT_NE(a.As<NabroClientPrivateOutEventPortalDataCacheStart>().cacheId, 3u);

    const size_t stops = AnswersOf(core_, NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP).size();
    for (uint32_t id = 0; id < 4; ++id)
        PortalDataCacheSendRequest(core_.Core(), NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP, id);
    SendToCache(core_, Retrieve(0, 78));
    ASSERT_TRUE(core_.WaitForCall("SendEventPortalDataCacheThreadDestruct", 2));
    const auto stopAnswers = AnswersOf(core_, NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP);
    ASSERT_EQ(stopAnswers.size(), stops + 4);
    for (size_t i = stops; i < stopAnswers.size(); ++i) EXPECT_EQ(stopAnswers[i].Status(), 1u);
    EXPECT_EQ(AnswersOf(core_, NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE).size(), 1u);
    EXPECT_EQ(CacheThreadOf(core_), first);  // until the core ends it

    PortalDataCacheDestroyAll(core_.Core());
    EXPECT_EQ(CacheThreadOf(core_), nullptr);
    EXPECT_EQ(allocator_.liveBlocks(), 0u);

    SendToCache(core_, StartRecord(2, 9));
    EXPECT_NE(CacheThreadOf(core_), nullptr);
    ASSERT_TRUE(WaitForAnswers(core_, NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_COMPLETED, 3));
}

TEST_F(PortalDataCacheThreadTest, ManageTheEntityIdList)
{
    LogCapture log("debug");
    PortalDataCacheSendRequest(core_.Core(), NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START, 3);
    // The refused search's answer is queued by the new thread itself once it runs, so a STOP sent
    // now can come before it: wait for the answer to be handled, then let the handler finish.
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        { return log.CountContaining(RUX_LOG_ERROR, "Search response received with result") > 0; },
        30000));
    Barrier();
    PortalDataCacheEntityId* list = PortalDataCacheObjects()->entityIds;
    ASSERT_NE(list, nullptr);
    // The failed sync added the user's own id.
    EXPECT_TRUE(PortalDataCacheEntityIdFind(list, "self-1"));

    PortalDataCacheManageCacheRequest(core_.Core(), 1, 3, "e7");
    Barrier();
    EXPECT_TRUE(PortalDataCacheEntityIdFind(list, "e7"));
    EXPECT_EQ(list->CacheRec, 2u);
    PortalDataCacheManageCacheRequest(core_.Core(), 2, 3, "e7");
    PortalDataCacheManageCacheRequest(core_.Core(), 3, 3, "e9");
    PortalDataCacheManageCacheRequest(core_.Core(), 1, 2, "e9");
    Barrier();
    EXPECT_FALSE(PortalDataCacheEntityIdFind(list, "e7"));
    EXPECT_FALSE(PortalDataCacheEntityIdFind(list, "e9"));
    EXPECT_EQ(list->CacheRec, 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Action type 3 is not handled"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Cache id = 2 is invalid for this request."), 1u);
}

// A full queue is tried three times 10 ms apart and the caller answers status 2; a stopped queue
// is not tried again.
TEST_F(PortalDataCacheThreadTest, PushRule)
{
    PortalDataCacheSendRequest(core_.Core(), NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START, 3);
    Barrier();
    PortalDataCacheThread* thread = CacheThreadOf(core_);
    ASSERT_NE(thread, nullptr);
    {
        // The thread waits for the set inside STOP while the queue fills.
        std::lock_guard<std::mutex> hold(PortalDataCacheObjects()->lock);
        Stop(0);
        ASSERT_TRUE(RuxTestWaitFor([&] { return RuxQueueGetSize(&thread->queue) == 0; }));
        for (int i = 0; i < PORTAL_DATA_CACHE_QUEUE_CAPACITY; ++i)
            SendToCache(core_, Retrieve(0, 100 + i));
        LogCapture log("error");
        SendToCache(core_, Retrieve(0, 200));
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, "RuxQueueTryPush() failed, queue probably full!"), 3u);
        EXPECT_EQ(
            log.Count(RUX_LOG_ERROR, "Failed to send SOAP response to Portal Data Cache thread"),
            1u);
        const auto refused = AnswersOf(core_, NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE);
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused[0].As<NabroClientPrivateOutEventPortalDataCacheRetrieve>().requestId,
                  200u);
        EXPECT_EQ(refused[0].Status(), 2u);
    }
    ASSERT_TRUE(WaitForAnswers(core_, NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE, 11));

    RuxQueueStop(&thread->queue);
    LogCapture log("warning");
    SendToCache(core_, Retrieve(0, 300));
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "RuxQueueTryPush() failed, queue stopped!"), 1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, "queue probably full"), 0u);
    EXPECT_EQ(AnswersOf(core_, NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE).back().Status(),
              2u);
}

// A START whose thread, its pending copy, its queue or its first cache cannot be made is answered
// with status 2 and leaves nothing behind; the next START tries again.
TEST_F(PortalDataCacheThreadTest, StartFailuresAnswerTwo)
{
    LogCapture log("error");
    const char* const lines[] = {
        "RuxAllocatorAllocate() returned error!", "RuxAllocatorAllocate() returned error!",
        "RuxQueueConstruct() returned error", "PortalDataCacheConstruct() failed"};
    for (long k = 1; k <= 4; ++k)
    {
        SCOPED_TRACE(k);
        const size_t answered =
            AnswersOf(core_, NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START).size();
        allocator_.failOnce(k);
        SendToCache(core_, StartRecord(0, static_cast<uint32_t>(k)));
        ASSERT_TRUE(
            WaitForAnswers(core_, NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START, answered + 1));
        const auto start = AnswersOf(core_, NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START).back();
        EXPECT_EQ(start.Status(), 2u);
        EXPECT_EQ(start.As<NabroClientPrivateOutEventPortalDataCacheStart>().requestId,
                  static_cast<uint32_t>(k));
        EXPECT_EQ(CacheThreadOf(core_) != nullptr, k == 4);
        EXPECT_GE(log.Count(RUX_LOG_ERROR, lines[k - 1]), 1u);
        PortalDataCacheDestroyAll(core_.Core());
        EXPECT_EQ(allocator_.liveBlocks(), 0u);
    }
    allocator_.failAfter(-1);
}
}  // namespace
