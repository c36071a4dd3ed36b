// The sync against the portal stand-in's synthetic directory, over the real dispatch and worker
// with the recording core: initial syncs, pause and resume, refresh, range refresh and shift with
// their shadows, the entity-id list and its marks, and failures.
#include "PortalDataCacheSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "AppNcsoapTesting.h"
#include "AppWpad.h"
#include "NabroClientSoapDispatch.h"
#include "NabroClientSoapWebProxy.h"
#include "NabroClientSoapWorker.h"
#include "PortalDataCacheTesting.h"
#include "PortalStandin.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"

namespace
{
constexpr uint32_t START = NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START;
constexpr uint32_t COMPLETED = NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_COMPLETED;
constexpr uint32_t REFRESH = NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH;
constexpr uint32_t RANGE_REFRESH = NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RANGE_REFRESH;
constexpr uint32_t SHIFT = NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT;
constexpr uint32_t PAUSE = NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_PAUSE;
constexpr uint32_t RESUME = NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RESUME;
constexpr uint32_t STOP = NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP;

struct Search
{
    std::string action;
    uint32_t start, limit;
    std::string query;
};

class PortalDataCacheSync : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(UseCurlModule());
        ASSERT_TRUE(AppWpadInitialize());
        NabroClientSoapInterfaceClearUsingWebProxy();
        ASSERT_TRUE(standin_.Ready()) << "the portal stand-in fixture did not run";
        prefix_ = TestPathPrefix();
        const std::string address =
            "http://127.0.0.1:" + std::to_string(standin_.Port("http")) + prefix_ + "/services/";
        RecordingSoapCoreFields& f = core_.Fields();
        f.allocator = allocator_.get();
        f.userName = "core-user";
        f.authToken = "tok";
        f.portalAddress = address;
        f.userId = "core-user";
        std::strcpy(f.selfAccount.entityID, "self-1");
        core_.Install();
        ASSERT_TRUE(standin_.Portal(prefix_, "core-user:tok"));
        if (!PortalDataCacheDumpEnabled())
            PortalDataCacheToggleDump();
    }
    void TearDown() override
    {
        PortalDataCacheDestroyAll(core_.Core());
        // Searches still under way answer into nothing; their workers are reaped.
        EXPECT_TRUE(RuxTestWaitFor(
            [&] { return core_.ReapedCount() == core_.CallCount("SendEventSoapDestructThread"); },
            20000));
        EXPECT_TRUE(RuxTestWaitFor([&] { return allocator_.liveBlocks() == 0; }));
        EXPECT_EQ(allocator_.badFrees(), 0u);
    }
    void Directory(const std::string& fields) { ASSERT_TRUE(standin_.Directory(prefix_, fields)); }
    std::vector<Search> Searches()
    {
        std::vector<Search> out;
        static const std::regex start("<user:start>([0-9]+)</user:start>");
        static const std::regex limit("<user:limit>([0-9]+)</user:limit>");
        static const std::regex query("<user:query>([^<]*)</user:query>");
        for (const auto& r : standin_.Requests(prefix_ + "/services/v1_1/NabroPortalUserService"))
        {
            Search s;
            s.action = r.Header("SOAPAction");
            std::smatch m;
            s.start = std::regex_search(r.body, m, start) ? std::stoul(m[1]) : 0;
            s.limit = std::regex_search(r.body, m, limit) ? std::stoul(m[1]) : 0;
            s.query = std::regex_search(r.body, m, query) ? m[1].str() : "";
            out.push_back(s);
        }
        return out;
    }
    std::vector<uint32_t> SearchStarts()
    {
        std::vector<uint32_t> out;
        for (const auto& s : Searches()) out.push_back(s.start);
        return out;
    }
    NabroClientPrivatePortalDataCacheSummary Summary(uint32_t cacheId)
    {
        NabroClientPrivatePortalDataCacheSummary s{};
        s.cacheId = cacheId;
        PortalDataCacheRetrieveCacheSummay(core_.Core(), &s);
        return s;
    }
    NabroClientPrivatePortalDataCachePage Read(uint32_t cacheId, uint32_t first, uint32_t count,
                                               bool excludeMyContacts = false)
    {
        NabroClientPrivatePortalDataCachePage page{};
        page.cacheId = cacheId;
        page.firstIndex = first;
        page.numEntries = count;
        page.excludeMyContacts = excludeMyContacts;
        PortalDataCacheRetrieveUserData(core_.Core(), &page);
        return page;
    }
    // Everything queued before it has been handled once its answer is there.
    void Barrier()
    {
        const size_t n = AnswersOf(core_, STOP).size();
        SendToCache(core_, NabroClientPrivateInEventPortalDataCacheClear{STOP, 9});
        ASSERT_TRUE(WaitForAnswers(core_, STOP, n + 1));
    }
    void SyncComplete(uint32_t cacheId, uint32_t requestId, const char* text, size_t completed)
    {
        SendToCache(core_, StartRecord(cacheId, requestId, text));
        ASSERT_TRUE(WaitForAnswers(core_, COMPLETED, completed, 30000));
    }

    RuxTestAllocator allocator_;
    PortalStandin standin_{kStandinDir};
    RecordingSoapCore core_;
    std::string prefix_;
};

// 25 matches: pages 0, 10 and 20; START after the first two, COMPLETED after the third. The same
// text in other letters then answers at once without a search; a shift of a cache under 512 is
// refused with 3.
TEST_F(PortalDataCacheSync, TwentyFiveMatches)
{
    Directory("\"all\":25");
    SyncComplete(0, 11, "user", 1);
    EXPECT_EQ(SearchStarts(), (std::vector<uint32_t>{0, 10, 20}));
    for (const auto& s : Searches())
    {
        EXPECT_NE(s.action.find("SearchRequest"), std::string::npos);
        EXPECT_EQ(s.limit, 10u);
        EXPECT_EQ(s.query, "user");
    }
    const auto starts = AnswersOf(core_, START);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].Status(), 1u);
    EXPECT_EQ(starts[0].Counts().CacheRec, 10u);
    EXPECT_EQ(starts[1].Counts().CacheRec, 20u);
    const auto done = AnswersOf(core_, COMPLETED)[0];
    EXPECT_EQ(done.Status(), 1u);
    EXPECT_EQ(done.As<NabroClientPrivateOutEventPortalDataCacheCompleted>().requestId, 11u);
    EXPECT_EQ(done.Counts().CacheRec, 25u);
    EXPECT_EQ(done.Counts().PortalRec, 25u);
    EXPECT_EQ(done.Counts().lastIndex, 24u);
    EXPECT_EQ(Summary(0).syncState, 3u);

    SendToCache(core_, StartRecord(0, 12, "USER"));
    ASSERT_TRUE(WaitForAnswers(core_, COMPLETED, 2));
    EXPECT_EQ(AnswersOf(core_, START).back().Status(), 1u);
    EXPECT_EQ(AnswersOf(core_, COMPLETED).back().Status(), 1u);
    EXPECT_EQ(Searches().size(), 3u);

    SendToCache(core_, NabroClientPrivateInEventPortalDataCacheShift{SHIFT, 13, 0, 1, 5});
    ASSERT_TRUE(WaitForAnswers(core_, SHIFT, 1));
    EXPECT_EQ(AnswersOf(core_, SHIFT)[0].Status(), 3u);

    const auto page = Read(0, 20, 80);
    ASSERT_EQ(page.numEntries, 5u);
    EXPECT_STREQ(page.records[0].entity.entityID, "user-0020");
    EXPECT_STREQ(page.records[0].entity.displayName, "User 0020");
}

// 600 matches fill the ring at the page of 510; a forward shift of 25 fetches 512, 522 and 532
// into the shadow while reads see the old window, then swaps; a second forward shift meanwhile
// gets no answer; a range refresh below the window is refused; a START with another text during a
// shift disposes of the shadow, whose late answer is dropped.
TEST_F(PortalDataCacheSync, SixHundredMatchesAndTheShadows)
{
    LogCapture log("debug");
    Directory("\"all\":600");
    SyncComplete(0, 1, "", 1);
    EXPECT_EQ(Searches().size(), 52u);
    EXPECT_EQ(Searches().back().start, 510u);
    auto done = AnswersOf(core_, COMPLETED)[0];
    EXPECT_EQ(done.Counts().CacheRec, 512u);
    EXPECT_EQ(done.Counts().PortalRec, 600u);

    // The shift's first page is held, so the second shift and the read meet it under way.
    Directory("\"all\":600,\"hold\":[[\"SearchRequest\",512]]");
    SendToCache(core_, NabroClientPrivateInEventPortalDataCacheShift{SHIFT, 2, 0, 1, 25});
    SendToCache(core_, NabroClientPrivateInEventPortalDataCacheShift{SHIFT, 3, 0, 1, 5});
    Barrier();
    const auto during = Read(0, 0, 5);
    EXPECT_EQ(during.firstIndex, 0u);
    EXPECT_EQ(during.records[0].RecIndex, 0u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                        "Another cache shift is ongoing - Ignoring new request while waiting "
                        "previous request to complete"),
              1u);
    EXPECT_EQ(AnswersOf(core_, SHIFT).size(), 0u);
    ASSERT_TRUE(standin_.Release(prefix_));
    ASSERT_TRUE(WaitForAnswers(core_, SHIFT, 1, 20000));
    const auto shifted = AnswersOf(core_, SHIFT)[0];
    EXPECT_EQ(shifted.As<NabroClientPrivateOutEventPortalDataCacheCompleted>().requestId, 2u);
    EXPECT_EQ(shifted.Status(), 1u);
    EXPECT_EQ(shifted.Counts().firstIndex, 25u);
    EXPECT_EQ(shifted.Counts().lastIndex, 536u);
    const auto searches = Searches();
    ASSERT_EQ(searches.size(), 55u);
    EXPECT_EQ(searches[52].start, 512u);
    EXPECT_EQ(searches[53].start, 522u);
    EXPECT_EQ(searches[54].start, 532u);
    EXPECT_EQ(searches[54].limit, 5u);
    const auto after = Read(0, 0, 50);
    EXPECT_EQ(after.firstIndex, 25u);
    EXPECT_EQ(after.numEntries, 50u);
    EXPECT_STREQ(after.records[49].entity.entityID, "user-0074");
    Barrier();
    EXPECT_EQ(AnswersOf(core_, SHIFT).size(), 1u);  // the ignored one never answers

    SendToCache(core_,
                NabroClientPrivateInEventPortalDataCacheRangeRefresh{RANGE_REFRESH, 4, 0, 10, 5});
    ASSERT_TRUE(WaitForAnswers(core_, RANGE_REFRESH, 1));
    EXPECT_EQ(AnswersOf(core_, RANGE_REFRESH)[0].Status(), 2u);

    // A range refresh of held records fetches them into the shadow and swaps; the window stays.
    SendToCache(core_,
                NabroClientPrivateInEventPortalDataCacheRangeRefresh{RANGE_REFRESH, 8, 0, 100, 25});
    ASSERT_TRUE(WaitForAnswers(core_, RANGE_REFRESH, 2, 20000));
    const auto ranged = AnswersOf(core_, RANGE_REFRESH)[1];
    EXPECT_EQ(ranged.Status(), 1u);
    EXPECT_EQ(ranged.As<NabroClientPrivateOutEventPortalDataCacheCompleted>().requestId, 8u);
    EXPECT_EQ(ranged.Counts().firstIndex, 25u);
    EXPECT_EQ(ranged.Counts().lastIndex, 536u);
    // A backward shift of 15 asks 15 (10) and then 10 (5).
    SendToCache(core_, NabroClientPrivateInEventPortalDataCacheShift{SHIFT, 9, 0, 2, 15});
    ASSERT_TRUE(WaitForAnswers(core_, SHIFT, 2, 20000));
    const auto back = AnswersOf(core_, SHIFT)[1];
    EXPECT_EQ(back.Status(), 1u);
    EXPECT_EQ(back.Counts().firstIndex, 10u);
    EXPECT_EQ(back.Counts().lastIndex, 521u);
    const auto moved = Searches();
    ASSERT_EQ(moved.size(), 60u);
    const uint32_t expected[5][2] = {{100, 10}, {110, 10}, {120, 5}, {15, 10}, {10, 5}};
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(moved[55 + i].start, expected[i][0]) << i;
        EXPECT_EQ(moved[55 + i].limit, expected[i][1]) << i;
    }
    const auto window = Read(0, 0, 50);
    EXPECT_EQ(window.firstIndex, 10u);
    EXPECT_STREQ(window.records[0].entity.entityID, "user-0010");

    // A shift under way, then START with another text: the shift is answered 2, its late page
    // matches nothing. The shift's page is held at the stand-in until the START's sync is done.
    Directory("\"all\":600,\"hold\":[[\"SearchRequest\",0]]");
    SendToCache(core_, NabroClientPrivateInEventPortalDataCacheShift{SHIFT, 5, 0, 2, 10});
    ASSERT_TRUE(RuxTestWaitFor([&] { return Searches().size() == 61u; }));
    EXPECT_EQ(Searches().back().start, 0u);
    Directory("\"all\":600");  // the START's own page is not held
    SendToCache(core_, StartRecord(0, 6, "User 059"));
    ASSERT_TRUE(WaitForAnswers(core_, SHIFT, 3, 20000));
    EXPECT_EQ(AnswersOf(core_, SHIFT)[2].Status(), 2u);
    EXPECT_EQ(AnswersOf(core_, SHIFT)[2]
                  .As<NabroClientPrivateOutEventPortalDataCacheCompleted>()
                  .requestId,
              5u);
    ASSERT_TRUE(WaitForAnswers(core_, COMPLETED, 2, 20000));
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                        "Unexpected search response received for cacheId 0 - request id missmatch"),
              0u);
    ASSERT_TRUE(standin_.Release(prefix_));
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            return log.Count(RUX_LOG_DEBUG,
                             "Unexpected search response received for cacheId 0 - "
                             "request id missmatch") == 1;
        },
        20000));
    Barrier();
    EXPECT_EQ(PortalDataCacheObjects()->shadow[0], nullptr);
    const auto fresh = Read(0, 0, 50);
    ASSERT_EQ(fresh.numEntries, 10u);
    EXPECT_STREQ(fresh.records[0].entity.entityID, "user-0590");
    EXPECT_EQ(Summary(0).CacheRec, 10u);
}

TEST_F(PortalDataCacheSync, FailingFirstPageAndRefusedPage)
{
    Directory("\"all\":25,\"fail\":[[\"SearchRequest\",0]]");
    SyncComplete(0, 1, "x", 1);
    EXPECT_EQ(AnswersOf(core_, START)[0].Status(), 2u);
    EXPECT_EQ(AnswersOf(core_, COMPLETED)[0].Status(), 2u);
    EXPECT_EQ(Summary(0).syncState, 4u);  // SyncStatus 3
    EXPECT_EQ(PortalDataCacheObjects()->main[0]->SyncStatus, 3u);

    // No credentials: the worker refuses the page, which ends the sync the same way.
    core_.Update([](RecordingSoapCoreFields& f) { f.authToken.clear(); });
    NabroClientPrivateSetCachedPassword("");
    SyncComplete(1, 2, "", 2);
    EXPECT_EQ(AnswersOf(core_, START)[1].Status(), 2u);
    EXPECT_EQ(AnswersOf(core_, COMPLETED)[1].Status(), 2u);
    EXPECT_EQ(PortalDataCacheObjects()->main[1]->SyncStatus, 3u);
}

// PAUSE while a page is outstanding: the page is placed, nothing more is asked until RESUME.
TEST_F(PortalDataCacheSync, PauseAndResume)
{
    Directory("\"all\":40,\"hold\":[[\"SearchRequest\",10]]");
    SendToCache(core_, StartRecord(0, 1, ""));
    ASSERT_TRUE(WaitForAnswers(core_, START, 1, 20000));
    ASSERT_TRUE(RuxTestWaitFor([&] { return Searches().size() == 2u; }));
    SendToCache(core_, NabroClientPrivateInEventPortalDataCachePause{PAUSE, 0, 2});
    ASSERT_TRUE(WaitForAnswers(core_, PAUSE, 1, 20000));
    EXPECT_EQ(AnswersOf(core_, PAUSE)[0].Status(), 1u);
    EXPECT_EQ(Summary(0).CacheRec, 10u);
    ASSERT_TRUE(standin_.Release(prefix_));
    ASSERT_TRUE(RuxTestWaitFor([&] { return Summary(0).CacheRec == 20; }));
    Barrier();
    const uint32_t asked = NabroClientPrivateSoapLastSequenceNumber();
    EXPECT_EQ(PortalDataCacheObjects()->main[0]->SyncStatus, 6u);
    EXPECT_EQ(Read(0, 0, 5).syncState, 5u);
    Barrier();
    EXPECT_EQ(NabroClientPrivateSoapLastSequenceNumber(), asked);

    SendToCache(core_, NabroClientPrivateInEventPortalDataCachePause{RESUME, 0, 3});
    ASSERT_TRUE(WaitForAnswers(core_, COMPLETED, 1));
    EXPECT_EQ(AnswersOf(core_, RESUME)[0].Status(), 1u);
    EXPECT_EQ(SearchStarts(), (std::vector<uint32_t>{0, 10, 20, 30}));
    EXPECT_EQ(AnswersOf(core_, COMPLETED)[0].Counts().CacheRec, 40u);
}

TEST_F(PortalDataCacheSync, RefreshDuringRefresh)
{
    LogCapture log("debug");
    Directory("\"all\":30");
    SyncComplete(0, 1, "", 1);
    // The first refresh's first page is held, so the second meets it under way.
    Directory("\"all\":31,\"hold\":[[\"SearchRequest\",0]]");
    SendToCache(core_, NabroClientPrivateInEventPortalDataCacheRefresh{REFRESH, 2, 0});
    SendToCache(core_, NabroClientPrivateInEventPortalDataCacheRefresh{REFRESH, 3, 0});
    ASSERT_TRUE(WaitForAnswers(core_, REFRESH, 1, 20000));
    ASSERT_TRUE(standin_.Release(prefix_));
    ASSERT_TRUE(WaitForAnswers(core_, REFRESH, 2, 20000));
    const auto answers = AnswersOf(core_, REFRESH);
    EXPECT_EQ(answers[0].As<NabroClientPrivateOutEventPortalDataCacheCompleted>().requestId, 3u);
    EXPECT_EQ(answers[0].Status(), 2u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Another refresh is ongoing - ignoring new request"), 1u);
    EXPECT_EQ(answers[1].As<NabroClientPrivateOutEventPortalDataCacheCompleted>().requestId, 2u);
    EXPECT_EQ(answers[1].Status(), 1u);
    EXPECT_EQ(answers[1].Counts().CacheRec, 31u);  // the swapped-in shadow's
    EXPECT_EQ(Summary(0).CacheRec, 31u);
    EXPECT_EQ(AnswersOf(core_, COMPLETED).size(), 1u);  // a shadow answers no COMPLETED
}

// My contacts start with an empty text on a new cache and ask their first page; the last page
// short of the reported total ends the sync with PortalRec equal to CacheRec.
TEST_F(PortalDataCacheSync, MyContactsShortOfTheirTotal)
{
    Directory("\"all\":40,\"contacts\":25,\"contacts_total\":30");
    SyncComplete(1, 1, "", 1);
    const auto searches = Searches();
    ASSERT_EQ(searches.size(), 3u);
    EXPECT_NE(searches[0].action.find("SearchMyContactsRequest"), std::string::npos);
    const auto done = AnswersOf(core_, COMPLETED)[0];
    EXPECT_EQ(done.Status(), 1u);
    EXPECT_EQ(done.Counts().CacheRec, 25u);
    EXPECT_EQ(done.Counts().PortalRec, 25u);
}

// CLEAR keeps the request counter: the answer to a search sent before it matches nothing, and
// the next START asks with a new id.
TEST_F(PortalDataCacheSync, ClearDropsTheOutstandingAnswer)
{
    LogCapture log("debug");
    Directory("\"all\":25,\"hold\":[[\"SearchRequest\",0]]");
    SendToCache(core_, StartRecord(0, 1, ""));
    SendToCache(core_, NabroClientPrivateInEventPortalDataCacheClear{
                           NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_CLEAR, 0});
    ASSERT_TRUE(WaitForAnswers(core_, NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_CLEAR, 1, 20000));
    const uint32_t before = PortalDataCacheObjects()->searchCounter[0];
    ASSERT_TRUE(standin_.Release(prefix_));
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            return log.Count(RUX_LOG_DEBUG,
                             "Unexpected search response received for cacheId 0 - "
                             "request id missmatch") == 1;
        }));
    Barrier();
    EXPECT_EQ(Summary(0).CacheRec, 0u);
    EXPECT_EQ(Summary(0).syncState, 1u);
    EXPECT_EQ(AnswersOf(core_, START).size(), 0u);

    Directory("\"all\":25");
    SyncComplete(0, 2, "", 1);
    EXPECT_GT(PortalDataCacheObjects()->main[0]->PortalReqId, before);
    EXPECT_EQ(Summary(0).CacheRec, 25u);
}

// The entity-id list fills from my contacts and marks the all-contacts records; my rooms put the
// user's own member entry first.
TEST_F(PortalDataCacheSync, EntityIdListMarksAndMyRooms)
{
    Directory("\"all\":30,\"contacts\":12,\"rooms\":15,\"self\":\"self-1\"");
    PortalDataCacheSendRequest(core_.Core(), START, 3);
    // Read as a reader would: the set's lock, then the list's.
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            std::lock_guard<std::mutex> lock(PortalDataCacheObjects()->lock);
            PortalDataCacheEntityId* list = PortalDataCacheObjects()->entityIds;
            if (!list)
                return false;
            RuxMutexLock(&list->lock);
            const bool complete = list->SyncStatus == 2;
            RuxMutexUnlock(&list->lock);
            return complete;
        }));
    Barrier();
    PortalDataCacheEntityId* list = PortalDataCacheObjects()->entityIds;
    EXPECT_EQ(list->CacheRec, 13u);  // 12 and the user's own
    EXPECT_TRUE(PortalDataCacheEntityIdFind(list, "user-0011"));
    EXPECT_TRUE(PortalDataCacheEntityIdFind(list, "self-1"));

    SyncComplete(0, 1, "", 1);
    const auto all = Read(0, 0, 50);
    ASSERT_EQ(all.numEntries, 30u);
    for (uint32_t k = 0; k < 30; ++k)
        EXPECT_EQ(all.records[k].entity.isInMyContacts, k < 12 ? 1 : 0) << k;
    EXPECT_EQ(Read(0, 0, 50, true).numEntries, 18u);

    SyncComplete(2, 2, "", 2);
    const auto rooms = Read(2, 0, 50);
    ASSERT_EQ(rooms.numEntries, 16u);
    EXPECT_STREQ(rooms.records[0].entity.entityID, "self-1");
    EXPECT_STREQ(rooms.records[1].entity.entityID, "room-0000");
    EXPECT_STREQ(rooms.records[4].entity.entityID, "room-0003");
    EXPECT_STREQ(rooms.records[5].entity.entityID, "room-0004");
    for (const auto& s : Searches())
    {
        if (s.action.find("SearchByEntityIDRequest") != std::string::npos)
        {
            EXPECT_EQ(s.limit, 10u);
        }
    }
}

// The entity-id list against a portal that ignores the paging (the same ten records, total 25)
// ends when a page brings no new id, and against 600 contacts at the list's bound of 512; each
// with a WARNING.
TEST_F(PortalDataCacheSync, EntityIdListEndsWithoutNewIdsOrAtItsBound)
{
    struct Row
    {
        const char* what;
        const char* directory;
        uint32_t held;  // ids from the portal, the user's own not counted
        size_t searches;
        const char* warning;
    } rows[] = {
        {"a portal that ignores the paging",
         "\"all\":40,\"contacts\":10,\"contacts_total\":25,\"ignore_paging\":true", 10, 2,
         "Entity id sync ended: the page at 10 brought no new id (10 held, portal total 25)"},
        {"more contacts than the list holds", "\"all\":600,\"contacts\":600", 512, 52,
         "Entity id sync ended at the list's bound of 512 ids (portal total 600)"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        PortalDataCacheDestroyAll(core_.Core());  // the list of the row before goes with it
        standin_.Reset();
        ASSERT_TRUE(standin_.Portal(prefix_, "core-user:tok"));
        Directory(std::string(row.directory) + ",\"self\":\"self-1\"");
        LogCapture log("warning");
        PortalDataCacheSendRequest(core_.Core(), START, 3);
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                std::lock_guard<std::mutex> lock(PortalDataCacheObjects()->lock);
                PortalDataCacheEntityId* list = PortalDataCacheObjects()->entityIds;
                if (!list)
                    return false;
                RuxMutexLock(&list->lock);
                const bool complete = list->SyncStatus == 2;
                RuxMutexUnlock(&list->lock);
                return complete;
            },
            30000));
        Barrier();
        PortalDataCacheEntityId* list = PortalDataCacheObjects()->entityIds;
        EXPECT_EQ(list->CacheRec, row.held + 1);  // and the user's own
        EXPECT_TRUE(PortalDataCacheEntityIdFind(list, "self-1"));
        EXPECT_EQ(Searches().size(), row.searches);
        EXPECT_EQ(log.Count(RUX_LOG_WARNING, row.warning), 1u);
    }
}

// The queue held full: the cache thread waits in the answer to a RETRIEVE while ten more stand
// behind it, so the page the stand-in then lets go is refused by the queue and lost.
void LoseTheHeldPage(RecordingSoapCore& core, PortalStandin& standin, const std::string& prefix)
{
    auto retrieve = [](uint32_t requestId)
    {
        NabroClientPrivateInEventPortalDataCacheRetrieve r{};
        r.action = NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE;
        r.requestId = requestId;
        r.numEntries = 1;
        return r;
    };
    const size_t retrieved =
        AnswersOf(core, NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE).size();
    core.HoldOutEvents(true);
    SendToCache(core, retrieve(100));
    ASSERT_TRUE(RuxTestWaitFor([&] { return core.OutEventsWaiting() == 1; }));
    for (uint32_t i = 0; i < PORTAL_DATA_CACHE_QUEUE_CAPACITY; ++i)
        SendToCache(core, retrieve(101 + i));
    ASSERT_TRUE(RuxQueueIsFull(&CacheThreadOf(core)->queue));
    LogCapture log("error");
    ASSERT_TRUE(standin.Release(prefix));
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            return log.Count(RUX_LOG_ERROR,
                             "Failed to send SOAP response to Portal Data Cache thread") == 1;
        }));
    core.HoldOutEvents(false);
    ASSERT_TRUE(WaitForAnswers(core, NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE,
                               retrieved + PORTAL_DATA_CACHE_QUEUE_CAPACITY + 1));
}

// A search page lost to the full queue (the push rule allows it) leaves the sync waiting; its
// time-out asks the page again and the sync completes. With the first page lost, a START of the
// same text meanwhile is answered once the page asked again has come.
TEST_F(PortalDataCacheSync, APageLostToTheFullQueueIsAskedAgain)
{
    for (uint32_t lost : {10u, 0u})
    {
        SCOPED_TRACE(lost);
        RuxTestClock clock;
        standin_.Reset();
        ASSERT_TRUE(standin_.Portal(prefix_, "core-user:tok"));
        Directory("\"all\":25,\"hold\":[[\"SearchRequest\"," + std::to_string(lost) + "]]");
        const size_t starts = AnswersOf(core_, START).size();
        const size_t completed = AnswersOf(core_, COMPLETED).size();
        LogCapture log("warning");
        SendToCache(core_, StartRecord(0, 1, "user"));
        ASSERT_TRUE(RuxTestWaitFor([&] { return Searches().size() == (lost == 0 ? 1u : 2u); }));
        LoseTheHeldPage(core_, standin_, prefix_);
        if (HasFatalFailure())
            return;
        if (lost == 0)
            SendToCache(core_, StartRecord(0, 2, "user"));
        Barrier();
        EXPECT_EQ(Summary(0).CacheRec, lost);
        EXPECT_EQ(AnswersOf(core_, START).size(), starts + (lost == 0 ? 0 : 1));
        EXPECT_EQ(AnswersOf(core_, COMPLETED).size(), completed);

        clock.AdvanceSeconds(PORTAL_DATA_CACHE_SEARCH_TIMEOUT_SECONDS);
        ASSERT_TRUE(WaitForAnswers(core_, COMPLETED, completed + 1));
        const auto done = AnswersOf(core_, COMPLETED).back();
        EXPECT_EQ(done.Status(), 1u);
        EXPECT_EQ(done.As<NabroClientPrivateOutEventPortalDataCacheCompleted>().requestId,
                  lost == 0 ? 2u : 1u);
        EXPECT_EQ(done.Counts().CacheRec, 25u);
        EXPECT_EQ(SearchStarts(), lost == 0 ? (std::vector<uint32_t>{0, 0, 10, 20})
                                            : (std::vector<uint32_t>{0, 10, 10, 20}));
        EXPECT_EQ(log.Count(RUX_LOG_WARNING, "No answer to the search of cache 0 at " +
                                                 std::to_string(lost) +
                                                 " within 150 s: asked again (1 of 3)"),
                  1u);
        PortalDataCacheDestroyAll(core_.Core());
    }
}

// A page that never comes is asked again three times; the next time-out ends the sync with
// status 2. A START of the same text then starts it afresh.
TEST_F(PortalDataCacheSync, ThreeTimeOutsEndTheSyncAndAStartRestartsIt)
{
    RuxTestClock clock;
    Directory("\"all\":25,\"hold\":[[\"SearchRequest\",10]]");
    LogCapture log("warning");
    SendToCache(core_, StartRecord(0, 1, "user"));
    ASSERT_TRUE(WaitForAnswers(core_, START, 1));
    for (size_t asked = 2; asked <= 5; ++asked)
    {
        ASSERT_TRUE(RuxTestWaitFor([&] { return Searches().size() == asked; })) << asked;
        clock.AdvanceSeconds(PORTAL_DATA_CACHE_SEARCH_TIMEOUT_SECONDS);
    }
    ASSERT_TRUE(WaitForAnswers(core_, COMPLETED, 1));
    EXPECT_EQ(AnswersOf(core_, COMPLETED)[0].Status(), 2u);
    EXPECT_EQ(AnswersOf(core_, COMPLETED)[0].Counts().CacheRec, 10u);
    EXPECT_EQ(Summary(0).syncState, 4u);  // SyncStatus 3
    EXPECT_EQ(SearchStarts(), (std::vector<uint32_t>{0, 10, 10, 10, 10}));
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                            "No answer to the search of cache 0 at 10 within "
                            "150 s: asked again (" +
                                std::to_string(k) + " of 3)"),
                  1u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                        "No answer to the search of cache 0 at 10 after 4 tries: the sync ends"),
              1u);

    SendToCache(core_, StartRecord(0, 2, "user"));
    ASSERT_TRUE(RuxTestWaitFor([&] { return Searches().size() == 7; }));  // 0 again, then 10
    ASSERT_TRUE(standin_.Release(prefix_));
    ASSERT_TRUE(WaitForAnswers(core_, COMPLETED, 2));
    const auto done = AnswersOf(core_, COMPLETED)[1];
    EXPECT_EQ(done.Status(), 1u);
    EXPECT_EQ(done.As<NabroClientPrivateOutEventPortalDataCacheCompleted>().requestId, 2u);
    EXPECT_EQ(done.Counts().CacheRec, 25u);
    PortalDataCacheDestroyAll(core_.Core());
}

// REFRESH of a sync whose page has gone unanswered for a time-out ends that sync (COMPLETED 2)
// and runs the refresh in its place.
TEST_F(PortalDataCacheSync, RefreshRestartsAStalledSync)
{
    RuxTestClock clock;
    Directory("\"all\":25,\"hold\":[[\"SearchRequest\",10]]");
    SendToCache(core_, StartRecord(0, 1, "user"));
    ASSERT_TRUE(RuxTestWaitFor([&] { return Searches().size() == 2; }));
    clock.AdvanceSeconds(PORTAL_DATA_CACHE_SEARCH_TIMEOUT_SECONDS);
    ASSERT_TRUE(RuxTestWaitFor([&] { return Searches().size() == 3; }));
    SendToCache(core_, NabroClientPrivateInEventPortalDataCacheRefresh{REFRESH, 2, 0});
    ASSERT_TRUE(WaitForAnswers(core_, COMPLETED, 1));
    EXPECT_EQ(AnswersOf(core_, COMPLETED)[0].Status(), 2u);
    ASSERT_TRUE(RuxTestWaitFor([&] { return Searches().size() == 5; }));  // the shadow's 0, 10
    ASSERT_TRUE(standin_.Release(prefix_));
    ASSERT_TRUE(WaitForAnswers(core_, REFRESH, 1));
    const auto refreshed = AnswersOf(core_, REFRESH)[0];
    EXPECT_EQ(refreshed.Status(), 1u);
    EXPECT_EQ(refreshed.As<NabroClientPrivateOutEventPortalDataCacheCompleted>().requestId, 2u);
    EXPECT_EQ(refreshed.Counts().CacheRec, 25u);
    EXPECT_EQ(SearchStarts(), (std::vector<uint32_t>{0, 10, 10, 0, 10, 20}));
    PortalDataCacheDestroyAll(core_.Core());
}

// A desktop thread reads pages and summaries of every cache in a loop while the cache thread
// syncs, shifts, refreshes, swaps and stops them all.
TEST_F(PortalDataCacheSync, ReadersWhileCachesComeAndGo)
{
    Directory("\"all\":530,\"contacts\":25,\"rooms\":8,\"self\":\"self-1\"");
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> reads{0};
    std::thread reader(
        [&]
        {
            while (!stop.load())
                for (uint32_t id = 0; id < 3; ++id)
                {
                    const auto page = Read(id, 0, 50, id == 0);
                    const auto s = Summary(id);
                    if (page.numEntries > 50 || s.CacheRec > 512)
                        ADD_FAILURE() << "impossible read";
                    ++reads;
                }
        });
    PortalDataCacheSendRequest(core_.Core(), START, 3);
    SyncComplete(1, 1, "", 1);
    SyncComplete(2, 2, "", 2);
    SyncComplete(0, 3, "", 3);
    SendToCache(core_, NabroClientPrivateInEventPortalDataCacheShift{SHIFT, 4, 0, 1, 15});
    SendToCache(core_, NabroClientPrivateInEventPortalDataCacheRefresh{REFRESH, 5, 1});
    SendToCache(core_, NabroClientPrivateInEventPortalDataCacheRefresh{REFRESH, 6, 2});
    ASSERT_TRUE(WaitForAnswers(core_, SHIFT, 1, 20000));
    ASSERT_TRUE(WaitForAnswers(core_, REFRESH, 2, 20000));
    for (const auto& a : AnswersOf(core_, REFRESH)) EXPECT_EQ(a.Status(), 1u);
    EXPECT_EQ(AnswersOf(core_, SHIFT)[0].Status(), 1u);
    SendToCache(core_, NabroClientPrivateInEventPortalDataCacheShift{SHIFT, 7, 0, 2, 15});
    for (uint32_t id = 0; id < 4; ++id) PortalDataCacheSendRequest(core_.Core(), STOP, id);
    ASSERT_TRUE(core_.WaitForCall("SendEventPortalDataCacheThreadDestruct", 1, 20000));
    PortalDataCacheDestroyAll(core_.Core());
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0u);
    for (uint32_t id = 0; id < 3; ++id) EXPECT_EQ(Summary(id).CacheRec, 0u);
}
}  // namespace
