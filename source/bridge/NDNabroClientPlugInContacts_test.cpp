// The bridge's contact and room roads over the scripted client library, with a portal data
// cache played from the cache's record tables: favourites and search filled page by page, the
// entity conversion, rooms of a contact, favourite edits, owners, room locks and listings.

#include <gtest/gtest.h>

#include <QStringList>
#include <atomic>
#include <cstring>
#include <map>
#include <thread>

#include "NDApplication.h"
#include "NDClientRecordWriter.h"
#include "NDContact.h"
#include "NDContactsModel.h"
#include "NDController.h"
#include "NDCustomizationManager.h"
#include "NDLog.h"
#include "NDMachineTestSupport.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponseAddRemoveFromFavorites.h"
#include "NDRequestResponseBuddyList.h"
#include "NDRequestResponseContactSearch.h"
#include "NDRequestResponseGetAttendeesList.h"
#include "NDRequestResponseGetContactOwner.h"
#include "NDRequestResponseRoomList.h"
#include "NDRequestResponseRoomLock.h"
#include "NDRequestResponseRoomModeratorPinSetting.h"
#include "NDRequestResponseRoomPinSetting.h"
#include "NDRequestResponseRoomUrlSetting.h"
#include "NDRequestResponseUpdateConferenceInfo.h"
#include "NDRequestResponseVisibleStreams.h"
#include "NDShellTestSupport.h"
#include "NabroClientPortalDataCacheRecords.h"
#include "NabroClientPortalRecords.h"
#include "NabroClientPortalRequestRecords.h"

// Drives the bridge through its own requests against a scripted client library and checks the
// records it sends, the answers it returns and the lines it logs. A fixture test sets the cache
// lists and timings, calls MakeContactsBridge, sends requests and reads the answers back as short
// texts written by NDContactsTestDescribe. SendAndPlay alternates between letting the bridge
// settle and letting NDTestDataCache answer, until no new library call appears. Other portal
// answers are emitted by hand, often with the request id taken from the record just sent. The
// pending room locks reached through this function outlive a single test, so the fixture empties
// them before and after each of its tests.
std::vector<NDPendingRoomLocks*>* NDBridgePendingRoomLocks();

namespace
{
// Builds the entity record that the cache pages and portal answers carry. Type 1 is used for
// people and 2 for rooms here; any other field a test needs is set on the returned copy.
NabroClientPortalEntity NDContactsTestEntity(const std::string& id, const std::string& name,
                                             uint32_t type = 1)
{
    NabroClientPortalEntity entity;
    // Zeroing comes first because strncpy is given one byte less than each field: the last byte
    // then stays a terminator even for an overlong id. It also makes each flag and text that is
    // not set read as off or empty.
    std::memset(&entity, 0, sizeof entity);
    std::strncpy(entity.entityID, id.c_str(), sizeof entity.entityID - 1);
    std::strncpy(entity.displayName, name.c_str(), sizeof entity.displayName - 1);
    entity.entityType = type;
    return entity;
}

// Entries are numbered from 0 in list order, so an id tells its index: prefix "c" and count 3 give
// c0, c1 and c2. A count of 0 gives an empty list.
std::vector<NabroClientPortalEntity> NDContactsTestList(const std::string& prefix, int count,
                                                        uint32_t type)
{
    std::vector<NabroClientPortalEntity> list;
    for (int i = 0; i < count; ++i)
        list.push_back(NDContactsTestEntity(prefix + std::to_string(i),
                                            prefix + " name " + std::to_string(i), type));
    return list;
}

// Joins the ids in the order the message holds them, so comparing the text also checks the order.
// No contacts give an empty string.
QString NDContactsTestIds(const std::vector<NDContact>& contacts)
{
    QStringList ids;
    for (const NDContact& contact : contacts) ids << contact.GetEntityID();
    return ids.join(QLatin1Char(','));
}

// Turns an answer into one line that the tests compare as text. The first cast that succeeds
// decides the format, so a message type deriving from another one listed here has to be tested
// before its base. A type that is not listed gives an empty string, which leaves the tests only
// its type, id, status and error code.
QString NDContactsTestDescribe(const NDRequestResponse* message)
{
    auto* any = const_cast<NDRequestResponse*>(message);
    if (auto* search = dynamic_cast<NDRequestResponseContactSearch*>(any))
    {
        // One digit per contact in list order, joined without a separator: fav=010 means that only
        // the second of three contacts is marked as a favourite.
        QStringList favourites;
        for (const NDContact& contact : search->GetContacts())
            favourites << (contact.GetIsInMyContacts() ? QStringLiteral("1") : QStringLiteral("0"));
        return QStringLiteral("n=%1 first=%2 last=%3 added=%4 fetch=%5 fav=%6 ids=%7")
            .arg(search->GetContactCount())
            .arg(search->IsFirstBatch() ? 1 : 0)
            .arg(search->IsLastBatch() ? 1 : 0)
            .arg(search->GetAddedCount())
            .arg(search->GetFetchCount())
            .arg(favourites.join(QString()))
            .arg(NDContactsTestIds(search->GetContacts()));
    }
    if (auto* rooms = dynamic_cast<NDRequestResponseRoomList*>(any))
        return QStringLiteral("rooms=%1 of=%2 ids=%3")
            .arg(rooms->GetRoomsAdded())
            .arg(rooms->GetContactEntityId())
            .arg(NDContactsTestIds(rooms->GetContacts()));
    if (auto* list = dynamic_cast<NDRequestResponseBuddyList*>(any))
        return QStringLiteral("n=%1 contacts=%2 rooms=%3 ids=%4")
            .arg(list->GetContactCount())
            .arg(list->GetContactsAdded())
            .arg(list->GetRoomsAdded())
            .arg(NDContactsTestIds(list->GetContacts()));
    if (auto* lock = dynamic_cast<NDRequestResponseRoomLock*>(any))
        return QStringLiteral("op=%1 locked=%2 room=%3")
            .arg(lock->GetLockOperation())
            .arg(lock->IsLocked() ? 1 : 0)
            .arg(lock->GetRoomId());
    if (auto* url = dynamic_cast<NDRequestResponseRoomUrlSetting*>(any))
        return QStringLiteral("op=%1 url=%2").arg(url->GetOperation()).arg(url->GetUrl());
    if (auto* pin = dynamic_cast<NDRequestResponseRoomPinSetting*>(any))
        return QStringLiteral("op=%1 pin=%2").arg(pin->GetOperation()).arg(pin->GetPin());
    if (auto* pin = dynamic_cast<NDRequestResponseRoomModeratorPinSetting*>(any))
        return QStringLiteral("op=%1 pin=%2").arg(pin->GetOperation()).arg(pin->GetPin());
    if (auto* owner = dynamic_cast<NDRequestResponseGetContactOwner*>(any))
        return QStringLiteral("owner=%1 name=%2")
            .arg(owner->GetOwner().GetEntityID())
            .arg(owner->GetOwner().GetDisplayName());
    if (auto* visible = dynamic_cast<NDRequestResponseVisibleStreams*>(any))
        return QStringLiteral("count=%1").arg(visible->GetCount());
    if (auto* info = dynamic_cast<NDRequestResponseUpdateConferenceInfo*>(any))
        return QStringLiteral("kind=%1 flag=%2")
            .arg(info->GetInfoKind())
            .arg(info->GetFlag() ? 1 : 0);
    return QString();
}

// The portal data cache as the client library answers it: a START answer with the counts, a
// COMPLETED answer once the whole list is held, and RETRIEVE pages of at most 50 entries from
// the list the test gives. Every retrieval order is kept.
class NDTestDataCache
{
public:
    // One RETRIEVE as the bridge sent it. Start and count are kept as signed numbers so that the
    // tests can compare them with list sizes directly.
    struct Order
    {
        uint32_t cacheId, requestId;
        int start, count;
    };

    // Only a reference is kept, so the library has to outlive this object.
    explicit NDTestDataCache(NDScriptedClientLibrary& library) : library(library) {}

    // The full list behind each cache id. It is read when an order is answered, so a test fills it
    // before sending the request; a cache id without a list is answered as an empty one.
    std::map<uint32_t, std::vector<NabroClientPortalEntity>> lists;
    // Entries held when START is answered, per cache; all of them when absent.
    std::map<uint32_t, int> heldAtStart;
    // Pages are kept back (and sent with ReleasePages) while set.
    bool holdPages = false;
    // Collects over the whole life of the object, also across bridges, and is not emptied by
    // Reset. A test that looks at the orders of one run clears it first.
    std::vector<Order> orders;

    // The library's calls were cleared: count from their start again.
    void Reset() { seen = 0; }

    // Answers every cache operation sent since the last call.
    void Answer()
    {
        // Works on a copy of the calls made so far. Answering makes the bridge send more calls,
        // for example the RETRIEVE that follows a START; those are not in the copy and are taken
        // by the next Answer.
        const auto calls = library.Calls();
        for (; seen < calls.size(); ++seen)
        {
            const auto& call = calls[seen];
            // The call list holds everything the bridge asked of the library. Calls passed over
            // here still move the seen index on, so they are not looked at again.
            if (call.function != "SendEvent" ||
                call.number != NABRO_CLIENT_PRIVATE_IN_EVENT_PORTAL_DATA_CACHE)
                continue;
            // The action is the first word of the record for both operations, so it can be read
            // before choosing the structure that the record is copied into.
            uint32_t action = 0;
            std::memcpy(&action, call.record.constData(), 4);
            if (action == NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START)
                AnswerStart(call.record);
            else if (action == NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE)
                AnswerRetrieve(call.record);
        }
    }

    // Sends the held pages in the order they were asked for and then forgets them. It leaves
    // holdPages as it is: while that is still set, orders made in response to these pages are held
    // back too.
    void ReleasePages()
    {
        for (const QByteArray& page : heldPages)
            library.Emit(NABRO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE, page);
        heldPages.clear();
    }
    std::vector<QByteArray> heldPages;

    // Builds one RETRIEVE answer. It is static and takes the request id from the caller, so a test
    // can also make pages nobody ordered, such as one with request id 0 or with the id of another
    // request.
    static QByteArray Page(uint32_t cacheId, uint32_t requestId, int start,
                           const std::vector<NabroClientPortalEntity>& list, int count)
    {
        NabroClientPrivateOutEventPortalDataCacheRetrieve page;
        std::memset(&page, 0, sizeof page);
        page.action = NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE;
        page.requestId = requestId;
        page.cacheId = cacheId;
        page.firstIndex = static_cast<uint32_t>(start);
        // Cuts the count to what the list still has. A list of 120 asked for 50 entries from 100
        // gives min(50, 20) = 20; a start beyond the end makes the difference negative, and the
        // outer max turns it into an empty page.
        const int available =
            std::max(0, std::min<int>(count, static_cast<int>(list.size()) - start));
        const int delivered = std::min(available, 50);
        page.numEntries = static_cast<uint32_t>(delivered);
        page.status = 1;
        page.Max = 512;
        // Both totals give the size of the whole list, not of this page, so a page always reports
        // the list as completely held, even when the START answer reported fewer entries.
        page.PortalRec = static_cast<uint32_t>(list.size());
        page.CacheRec = static_cast<uint32_t>(list.size());
        for (int i = 0; i < delivered; ++i)
        {
            // The index counts within the whole list, not within the page: the first record of a
            // page starting at 50 carries 50.
            page.records[i].RecIndex = static_cast<uint32_t>(start + i);
            page.records[i].entity = list[static_cast<size_t>(start + i)];
        }
        return QByteArray(reinterpret_cast<const char*>(&page), sizeof page);
    }

private:
    // Sends the START answer and directly after it the COMPLETED one, without waiting for the
    // bridge in between. The bridge therefore has to cope with COMPLETED arriving while its first
    // page is still on the way.
    void AnswerStart(const QByteArray& record)
    {
        NabroClientPrivateInEventPortalDataCacheStart start;
        std::memcpy(&start, record.constData(), sizeof start);
        const auto& list = lists[start.cacheId];
        const int total = static_cast<int>(list.size());
        const auto held = heldAtStart.find(start.cacheId);
        // A test lowers the held count to make the bridge begin before the list is complete. With
        // a total of 120 and 50 held the START answer reports 50; with 512 held and a total of 10
        // it reports 10.
        const int cached = std::min(total, held == heldAtStart.end() ? total : held->second);
        NabroClientPrivateOutEventPortalDataCacheStart answer;
        std::memset(&answer, 0, sizeof answer);
        answer.action = NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START;
        answer.requestId = start.requestId;
        answer.status = 1;
        answer.cacheId = start.cacheId;
        // Written in the order maximum, whole list, held entries, first held index and last held
        // index. For 120 entries with 50 held that is 512, 120, 50, 0 and 49.
        answer.counts = {512, static_cast<uint32_t>(total), static_cast<uint32_t>(cached), 0,
                         static_cast<uint32_t>(cached - 1)};
        library.Emit(NABRO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE,
                     QByteArray(reinterpret_cast<const char*>(&answer), sizeof answer));
        NabroClientPrivateOutEventPortalDataCacheCompleted complete;
        std::memset(&complete, 0, sizeof complete);
        complete.action = NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_COMPLETED;
        complete.requestId = start.requestId;
        complete.cacheId = start.cacheId;
        complete.status = 1;
        // COMPLETED reports the full list whatever START said, but no more than the maximum of
        // 512. The 120 entries of which START reported 50 are now reported as 120, with 119 as the
        // last index.
        const uint32_t held512 = static_cast<uint32_t>(std::min(total, 512));
        complete.counts = {512, static_cast<uint32_t>(total), held512, 0, held512 - 1};
        library.Emit(NABRO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE,
                     QByteArray(reinterpret_cast<const char*>(&complete), sizeof complete));
    }

    // The order is recorded and the page is built at once even while pages are held back. A held
    // page therefore shows the list as it was when the bridge asked, whatever the test puts into
    // the list afterwards.
    void AnswerRetrieve(const QByteArray& record)
    {
        NabroClientPrivateInEventPortalDataCacheRetrieve order;
        std::memcpy(&order, record.constData(), sizeof order);
        orders.push_back({order.cacheId, order.requestId, static_cast<int>(order.firstIndex),
                          static_cast<int>(order.numEntries)});
        const QByteArray page =
            Page(order.cacheId, order.requestId, static_cast<int>(order.firstIndex),
                 lists[order.cacheId], static_cast<int>(order.numEntries));
        if (holdPages)
            heldPages.push_back(page);
        else
            library.Emit(NABRO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE, page);
    }

    NDScriptedClientLibrary& library;
    // Index of the first library call not looked at yet. It has to go back to 0 whenever the
    // library's calls are cleared, otherwise the first calls made after that would be skipped and
    // their requests never answered.
    size_t seen = 0;
};

// Reads one word of a sent record. A record too short for the offset gives 0 instead of a read
// past its end, so a wrong size shows up as a failed comparison. In the portal requests checked
// here the code is at 0, the request id at 4 and the text at 8.
uint32_t NDContactsTestU32(const QByteArray& record, int offset)
{
    uint32_t value = 0;
    if (record.size() >= offset + 4)
        std::memcpy(&value, record.constData() + offset, 4);
    return value;
}

// A portal answer made only of its head and a result word. The lock test uses result 1000 for an
// accepted change and 1001 for a refused one, both with error 0, so it is the last word that
// decides there.
QByteArray NDContactsTestPortalResult(uint32_t code, uint32_t error, uint32_t requestId,
                                      uint32_t result)
{
    return NDClientRecordWriter().U32(code).U32(error).U32(200).U32(requestId).U32(result).Bytes();
}
}  // namespace

// Common ground of all bridge tests here; the suite names further down are aliases of it or derive
// from it. Options have to be set before MakeContactsBridge, and harness and bridge are used only
// after it.
class NDBridgeContactsFixture : public NDMachineFixture
{
protected:
    void SetUp() override
    {
        NDMachineFixture::SetUp();
        // A minute is far longer than a test runs, so a listing that is answered was answered by
        // its pages and not by its timer. Tests about the timeout lower this value before they
        // make the bridge.
        options.timings.favoritesMs = 60000;
        // The list holds bare pointers, so the entries are deleted before it is cleared. A lock
        // left by an earlier test would otherwise be applied to a contact with the same room id,
        // or change the counts the lock tests check.
        for (NDPendingRoomLocks* lock : *NDBridgePendingRoomLocks()) delete lock;
        NDBridgePendingRoomLocks()->clear();
    }

    void TearDown() override
    {
        // The base is torn down first, so locks that are added up to the end of that step are
        // freed below as well.
        NDMachineFixture::TearDown();
        for (NDPendingRoomLocks* lock : *NDBridgePendingRoomLocks()) delete lock;
        NDBridgePendingRoomLocks()->clear();
    }

    void MakeContactsBridge()
    {
        MakeBridge();
        // Set before any request is sent, because the fields text of each received answer comes
        // from this function. The calls the bridge made while starting are dropped next, so a test
        // counts only its own.
        harness->describe = NDContactsTestDescribe;
        ClearCalls();
    }

    // The library's call list and the cache's index into it belong together. Clearing only the
    // library would leave the index beyond the new calls, and the cache would fall silent.
    void ClearCalls()
    {
        library.ClearCalls();
        cache.Reset();
    }

    // Sends the request and plays the cache until nothing more happens.
    void SendAndPlay(NDRequestResponse* request)
    {
        // The request is given away here and may be gone when the call returns. That is why the
        // tests read its id before sending and do not touch the pointer afterwards.
        harness->Send(request);
        Play();
    }

    // Each round lets the bridge send what it has, answers the cache operations and compares the
    // number of library calls. A listing typically takes one round for START, one or more for its
    // pages and a last one in which nothing new is sent. Held pages cause no new call, so the loop
    // ends and leaves the request pending.
    void Play()
    {
        // The bound keeps a bridge that goes on asking from hanging the test; such a run leaves
        // the loop and then fails in the checks that follow.
        for (int round = 0; round < 50; ++round)
        {
            Settle();
            const size_t before = library.Calls().size();
            cache.Answer();
            library.WaitIdle();
            Settle();
            if (library.Calls().size() == before)
                break;
        }
        // Runs what the bridge has queued for the test's own thread, so answers and signals have
        // arrived when the caller looks at them.
        QCoreApplication::processEvents();
    }

    // Log records from the index on that start with the text at the level.
    bool LoggedSince(size_t from, int level, const std::string& start)
    {
        // The index has to come from LogMark, which counts the same filtered records; an index
        // into the unfiltered log would point elsewhere. The comparison is a prefix match, so the
        // variable end of a message does not matter, and a message shorter than the text does not
        // match.
        const auto records = capture.Records("AppGui");
        for (size_t i = from; i < records.size(); ++i)
            if (static_cast<int>(records[i].level) == level &&
                records[i].message.compare(0, start.size(), start) == 0)
                return true;
        return false;
    }
    // Counts over the whole capture and at any level, so in a test that makes two bridges the
    // lines of both are counted together.
    int LoggedCount(const std::string& start)
    {
        int count = 0;
        for (const NDTestLogRecord& record : capture.Records("AppGui"))
            if (record.message.compare(0, start.size(), start) == 0)
                ++count;
        return count;
    }
    size_t LogMark() { return capture.Records("AppGui").size(); }

    // Returns the answers of one type in order of arrival, everything since the current harness
    // was made and not just the newest. After a second request of the same type a test therefore
    // expects two entries and looks at the later one.
    std::vector<NDControllerHarness::Received> Answers(int type)
    {
        QCoreApplication::processEvents();
        std::vector<NDControllerHarness::Received> found;
        for (const auto& item : harness->ReceivedSoFar())
            if (item.type == type)
                found.push_back(item);
        return found;
    }

    // Initialised after the base class, so the library it refers to already exists, and destroyed
    // before it.
    NDTestDataCache cache{library};
};

using NDBridgeFavorites = NDBridgeContactsFixture;
using NDBridgeSearch = NDBridgeContactsFixture;
using NDBridgeRooms = NDBridgeContactsFixture;

// ---- Favourites ----

TEST_F(NDBridgeFavorites, FillsCompleteOnceWithPagesFromTheNextIndex)
{
    struct Row
    {
        const char* name;
        int contacts, rooms, heldAtStart;
        int expected;
    };
    // The first row is covered by the START counts, so each cache needs one order. With 50 of 120
    // held the contacts need several orders, for instance 50, 50 and 20. With 31 held the next
    // order has to go on from where the first one ended and not from a multiple of 50.
    const Row rows[] = {
        {"start answers cover all", 10, 3, 512, 13},
        {"a list longer than two pages", 120, 3, 50, 123},
        {"a first page shorter than one", 120, 3, 31, 123},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        cache.lists[NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS] =
            NDContactsTestList("c", row.contacts, 1);
        cache.lists[NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS] = NDContactsTestList("r", row.rooms, 2);
        cache.heldAtStart = {{NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS, row.heldAtStart},
                             {NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS, row.heldAtStart}};
        // The cache object lives through all rows, so the orders of the previous row have to go
        // before this one's are checked.
        cache.orders.clear();
        const size_t mark = LogMark();
        MakeContactsBridge();
        auto* request = new NDRequestResponseBuddyList(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
        const int id = request->GetRequestId();
        SendAndPlay(request);

        const auto answers = Answers(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].requestId, id);
        EXPECT_EQ(answers[0].status, 1);
        // The blank after the number is part of the match: without it an answer of n=130 would
        // pass for the expected 13.
        EXPECT_TRUE(answers[0].fields.startsWith(QStringLiteral("n=%1 ").arg(row.expected)))
            << answers[0].fields.toStdString();
        // Every order asks for one page at most, from where the previous one ended.
        std::map<uint32_t, int> next;
        // Holds the index each cache should be asked for next. A missing entry reads as 0, so the
        // first order has to start at 0; after an order of 50 from 0 the next one has to start at
        // 50. A gap, an overlap or a repeated page breaks the equality.
        for (const auto& order : cache.orders)
        {
            EXPECT_LE(order.count, 50);
            EXPECT_GT(order.count, 0);
            EXPECT_EQ(order.start, next[order.cacheId]);
            EXPECT_EQ(order.requestId, static_cast<uint32_t>(id));
            next[order.cacheId] = order.start + order.count;
        }
        // The end of the last order has to be exactly the size of the list. Together with the
        // unbroken starts this shows that each entry was asked for once and nothing beyond the
        // end.
        EXPECT_EQ(next[NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS], row.contacts);
        EXPECT_EQ(next[NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS], row.rooms);
        if (row.heldAtStart >= row.contacts)
        {
            // One order for the contacts and one for the rooms: when START already reports
            // everything, COMPLETED must not cause a second fetch.
            EXPECT_EQ(cache.orders.size(), 2u);
        }
        // The answered listing's timer is gone with it: nothing times out.
        EXPECT_FALSE(LoggedSince(mark, ND_LOG_WARNING, "SRCH-- Request is timedout"));
        EndBridge();
        ClearCalls();
    }
}

TEST_F(NDBridgeFavorites, ASecondListingIsRefusedAndAReplacingOneAnswersTheFirst)
{
    cache.lists[NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS] = NDContactsTestList("c", 60, 1);
    cache.lists[NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS] = NDContactsTestList("r", 2, 2);
    // With the pages held back the first listing stays pending, which is the state the second
    // request has to meet.
    cache.holdPages = true;
    MakeContactsBridge();
    auto* first = new NDRequestResponseBuddyList(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
    const int firstId = first->GetRequestId();
    SendAndPlay(first);
    // The contacts' first page, the rest of them after COMPLETED, the rooms' page.
    ASSERT_EQ(cache.heldPages.size(), 3u);

    auto* second = new NDRequestResponseBuddyList(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
    const int secondId = second->GetRequestId();
    // Refused at once, without waiting for the first listing. Its answer is the only one so far,
    // so it is at index 0 although its request was sent later.
    SendAndPlay(second);
    auto answers = Answers(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].requestId, secondId);
    EXPECT_EQ(answers[0].status, 2);
    EXPECT_EQ(answers[0].errorCode, 10);

    // The first listing's pages still complete it.
    cache.holdPages = false;
    // Pages are no longer held when these go out, so any order the bridge still makes is answered
    // in the Play that follows. The expected 62 are the 60 contacts and 2 rooms.
    cache.ReleasePages();
    Play();
    answers = Answers(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].requestId, firstId);
    EXPECT_TRUE(answers[1].fields.startsWith(QStringLiteral("n=62 ")))
        << answers[1].fields.toStdString();

    // A replacing listing answers the pending one with what it holds, then fills itself; the
    // replaced listing's timer would otherwise cut the new one short.
    EndBridge();
    // Short enough for the timer to fire within the test. It is changed between two bridges, so
    // the first half still ran with the long time.
    options.timings.favoritesMs = 300;
    cache.holdPages = true;
    cache.heldPages.clear();
    MakeContactsBridge();
    auto* pending = new NDRequestResponseBuddyList(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
    const int pendingId = pending->GetRequestId();
    SendAndPlay(pending);
    // Throws away the pages of the pending listing, so it cannot complete by itself. The one way
    // left for it to be answered before its timer runs out is the replacement.
    cache.heldPages.clear();
    auto* replacing = new NDRequestResponseBuddyList(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
    replacing->SetAbandonEarlier(true);
    const int replacingId = replacing->GetRequestId();
    SendAndPlay(replacing);
    answers = Answers(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].requestId, pendingId);
    // A replaced listing is answered as a success with the contacts gathered up to then, unlike
    // the refused one above, which got status 2.
    EXPECT_EQ(answers[0].status, 1);
    EXPECT_TRUE(
        NDTestLoggedStart(capture, ND_LOG_INFO, "SRCH-- Time to abandon the earlier search"));
    // Only the new listing's own timer fires, once, answering it.
    ASSERT_TRUE(harness->WaitFor(2));
    // Waits longer than the 300 ms of the timer after the second answer is in. A timer left over
    // from the replaced listing would have fired by then and would show as a third answer or a
    // second timeout line.
    QThread::msleep(400);
    answers = Answers(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].requestId, replacingId);
    EXPECT_EQ(answers[1].status, 1);
    EXPECT_EQ(LoggedCount("SRCH-- Request is timedout"), 1);
}

TEST_F(NDBridgeFavorites, LatePagesStopAndTimeout)
{
    options.timings.favoritesMs = 200;
    cache.lists[NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS] = NDContactsTestList("c", 5, 1);
    cache.lists[NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS] = NDContactsTestList("r", 1, 2);
    cache.holdPages = true;
    MakeContactsBridge();

    // The cache stops filling: the listing is forgotten unanswered and its timer finds nothing.
    SendAndPlay(new NDRequestResponseBuddyList(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS));
    // Sent while the listing's pages are held back. The listing is dropped here without an answer,
    // so its requester hears nothing, but its timer goes on running.
    library.Emit(NABRO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE,
                 NDClientRecordWriter().U32(7).U32(1).U32(1).Bytes());
    Settle();
    EXPECT_TRUE(
        NDTestLoggedStart(capture, ND_LOG_INFO, "SRCH-- InitialBuddyRequest ENDED prematurely"));
    // Waiting for the old timer is needed for the last part of the test too: if it were still
    // running, it could fire during the next listing and answer that one too early.
    EXPECT_TRUE(NDBridgeTestWaitUntil(
        [&]
        { return NDTestLoggedStart(capture, ND_LOG_ERROR, "NULL pendingInitialBuddyRequest"); }));
    // A page that arrives after the fill ended (request id 0) is ignored with its line.
    cache.ReleasePages();
    library.Emit(NABRO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE,
                 NDTestDataCache::Page(NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS, 0, 0,
                                       cache.lists[NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS], 5));
    Settle();
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_DEBUG,
                                  "IGNORING cache response as we were not expecting this"));
    EXPECT_TRUE(Answers(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS).empty());
    // A START answer with nothing pending orders nothing.
    const size_t calls = library.Calls().size();
    // The last five words are the counts for five entries that are all held, the same ones
    // AnswerStart gives. With a listing pending they would lead to an order, so the unchanged
    // number of calls shows that the missing request stopped it.
    library.Emit(NABRO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE, NDClientRecordWriter()
                                                                       .U32(1)
                                                                       .U32(9)
                                                                       .U32(1)
                                                                       .U32(1)
                                                                       .U32(512)
                                                                       .U32(5)
                                                                       .U32(5)
                                                                       .U32(0)
                                                                       .U32(4)
                                                                       .Bytes());
    Settle();
    EXPECT_TRUE(
        NDTestLoggedStart(capture, ND_LOG_ERROR, "Received CacheStart without pending requset!"));
    EXPECT_EQ(library.Calls().size(), calls);

    // A fill whose pages never come is answered by its timer with what it holds.
    const size_t mark = LogMark();
    cache.heldPages.clear();
    auto* request = new NDRequestResponseBuddyList(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
    const int id = request->GetRequestId();
    SendAndPlay(request);
    // The rooms' page arrives; the contacts' never does.
    ASSERT_EQ(cache.heldPages.size(), 2u);
    // Index 1 is the rooms' page, because the contacts are ordered first. Only one of the six
    // entries arrives, so the fill cannot complete and the timer has to answer.
    library.Emit(NABRO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE, cache.heldPages[1]);
    ASSERT_TRUE(harness->WaitFor(1));
    const auto answers = Answers(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].requestId, id);
    EXPECT_EQ(answers[0].status, 1);
    // The timed-out listing still counts as a success and carries the one room that came in; the
    // missing contacts show as contacts=0.
    EXPECT_EQ(answers[0].fields, QStringLiteral("n=1 contacts=0 rooms=1 ids=r0"));
    EXPECT_TRUE(LoggedSince(mark, ND_LOG_WARNING, "SRCH-- Request is timedout"));
}

// Pages from one library thread keep arriving, for the newest requests and for the ones just
// replaced, while the windows replace their favourites listing and their search again and again
// and the cache answers their orders from another thread: every replaced listing is answered
// once, nothing is answered twice, and nothing is left behind (the fixture counts the messages).
// The library's thread sends its next pages only once the bridge has taken the last ones in: a
// bridge thread that a busy machine runs slower than the sender would otherwise fall ever further
// behind, and every wait of the windows for it would grow with the backlog.
TEST_F(NDBridgeFavorites, PagesArrivingWhileRequestsAreReplacedLeaveNothingBehind)
{
    // All three lists are filled before the page thread starts and are left alone until it is
    // joined, because both threads look into them.
    cache.lists[NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS] = NDContactsTestList("c", 60, 1);
    cache.lists[NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS] = NDContactsTestList("r", 2, 2);
    cache.lists[NABRO_CLIENT_PRIVATE_CACHE_ALL_CONTACTS] = NDContactsTestList("s", 120, 1);
    MakeContactsBridge();
    // The test's thread writes the newest ids and the page thread reads them, hence the atomics.
    // They are 0 until the first requests are made.
    std::atomic<uint32_t> listingId{0};
    std::atomic<uint32_t> searchId{0};
    std::atomic<bool> stop{false};
    std::thread pages(
        [&]
        {
            // Each round sends one page per cache and then blocks until the bridge's thread has
            // run an empty call. Such a blocking call must not come from the bridge's own thread,
            // where it would wait for itself, and the bridge has to live until this thread is
            // joined.
            for (uint32_t round = 0; !stop.load(); ++round)
            {
                // Even rounds use the newest id and odd rounds the id one below it. Combined with
                // the start index, which goes through 0, 20 and 40, the newest id gets starts 0,
                // 40 and 20 in rounds 0, 2 and 4, so entries arrive out of order and repeatedly.
                const uint32_t stale = round % 2;
                const uint32_t listing = listingId.load() - stale;
                const uint32_t search = searchId.load() - stale;
                const int start = static_cast<int>(round % 3) * 20;
                for (uint32_t cacheId :
                     {NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS, NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS,
                      NABRO_CLIENT_PRIVATE_CACHE_ALL_CONTACTS})
                    library.Emit(
                        NABRO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE,
                        NDTestDataCache::Page(
                            cacheId,
                            cacheId == NABRO_CLIENT_PRIVATE_CACHE_ALL_CONTACTS ? search : listing,
                            cacheId == NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS ? 0 : start,
                            cache.lists[cacheId], 20),
                        1);
                // What the pages queued on the bridge's thread has run.
                QMetaObject::invokeMethod(
                    bridge.get(), [] {}, Qt::BlockingQueuedConnection);
            }
        });
    std::vector<int> listings;
    for (int round = 0; round < 30; ++round)
    {
        auto* listing = new NDRequestResponseBuddyList(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
        listing->SetAbandonEarlier(true);
        listings.push_back(listing->GetRequestId());
        // Published before the request is sent, so pages with this id can reach the bridge even
        // before it knows the request.
        listingId = static_cast<uint32_t>(listing->GetRequestId());
        harness->Send(listing);
        auto* search = new NDRequestResponseContactSearch();
        search->SetSearchText(QStringLiteral("s"));
        searchId = static_cast<uint32_t>(search->GetRequestId());
        harness->Send(search);
        // The cache answers only in every fifth round. In between, requests are replaced while
        // their START or their orders are still unanswered, which is the situation under test.
        if (round % 5 == 0)
            Play();
    }
    // The thread is stopped and joined before the last Play, so that run sees only what the cache
    // still owes the bridge and can come to rest.
    stop = true;
    pages.join();
    Play();
    std::map<int, int> answered;
    for (const auto& answer : Answers(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS))
    {
        ++answered[answer.requestId];
        EXPECT_EQ(answer.status, 1);
    }
    // Each listing but the last was either filled or replaced, and both ways end in exactly one
    // answer. The last has no successor to replace it, so for it the test only demands that it is
    // not answered twice.
    for (size_t i = 0; i + 1 < listings.size(); ++i)
        EXPECT_EQ(answered[listings[i]], 1) << "listing " << i;
    EXPECT_LE(answered[listings.back()], 1);
    for (const auto& page : Answers(ND_REQUEST_TYPE_SEARCH_CONTACT)) EXPECT_EQ(page.status, 1);
}

// Contacts tell the signed-in user by the id the application's controller keeps, so this suite
// runs in a process of its own whose application object it builds, signed in as "me-1".
class NDBridgeFavoritesSignedIn : public NDBridgeContactsFixture
{
protected:
    // Runs once before the tests of this suite. A process can hold only one Qt application object,
    // so the suite refuses to start where one already exists.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(QCoreApplication::instance(), nullptr) << "run through ctest";
        // Static, because a Qt application object refers to argc and argv as long as it lives,
        // which is beyond the end of this function.
        static int argc = 1;
        static char name[] = "NDDesktop_test";
        static char* argv[] = {name, nullptr};
        application = NDApplication::Instance(argc, argv);
        // The factory and the starter have to be in place before Setup. The cast further down
        // confirms that the controller really got the recording bridge.
        application->SetBridgeFactory([] { return new NDRecordingBridge; });
        application->SetCustomizationStarter([](NDCustomizationManager&) { return false; });
        ASSERT_TRUE(application->Setup());
        NDController* controller = application->GetController();
        auto* recording = qobject_cast<NDRecordingBridge*>(controller->GetClientBridge());
        ASSERT_NE(recording, nullptr);
        // Made before the id is announced, so the line the test waits for below cannot be logged
        // before the capture listens.
        NDTestLogCapture capture;
        // The id is announced on the bridge's own thread, as a real sign-in would reach the
        // controller, so the controller takes it in later and the test has to poll for it.
        recording->RunOnBridgeThread(
            [recording] { emit recording->RetainLoggedEntityID(QStringLiteral("me-1")); });
        ASSERT_TRUE(NDTestWaitUntil(
            [&] { return controller->GetLoggedEntityID() == QStringLiteral("me-1"); }, 20000));
        // A new id makes the controller try its first contacts again (nothing while signed
        // out); whatever it sends is freed before the tests count messages.
        ASSERT_TRUE(NDTestWaitUntil(
            [&]
            {
                for (const NDTestLogRecord& record : capture.Records())
                    if (record.message.find("OnReattemptFirstContacts") != std::string::npos)
                        return true;
                return false;
            },
            20000));
        // The requests taken from the recording bridge belong to the caller and have to be deleted
        // here, otherwise they would count as left behind in the first test.
        for (NDRequestResponse* request : recording->TakeRequests()) delete request;
    }

    static void TearDownTestSuite()
    {
        delete application;
        application = nullptr;
    }

    // Static like the two functions that make and delete it: the application is shared by the
    // whole suite and is not built again for each test.
    static NDApplication* application;
};

NDApplication* NDBridgeFavoritesSignedIn::application = nullptr;

// The user's own entry is ordered with the rest but left out of the result. If the expected total
// did not fall by one with it, the listing would wait for an entry that never comes and end only
// with its timer.
TEST_F(NDBridgeFavoritesSignedIn, TheUserAmongHisContactsLowersTheTotalAndTheFillCompletes)
{
    struct Row
    {
        const char* name;
        int contacts;
        int self;  // the user's index among the contacts
    };
    // Index 4 of 10 comes with the first page. Index 107 of 120 lies beyond the first two pages of
    // 50, so the total is lowered when part of the list has already been counted.
    const Row rows[] = {
        {"in the first page", 10, 4},
        {"in a later page of a long list", 120, 107},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        auto members = NDContactsTestList("c", row.contacts, 1);
        members[static_cast<size_t>(row.self)] = NDContactsTestEntity("me-1", "Me", 1);
        cache.lists[NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS] = members;
        cache.lists[NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS] = NDContactsTestList("r", 3, 2);
        cache.heldAtStart = {{NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS, 50},
                             {NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS, 50}};
        MakeContactsBridge();
        auto* request = new NDRequestResponseBuddyList(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
        const int id = request->GetRequestId();
        SendAndPlay(request);
        // Answered by the fill itself (the timer is a minute away), without the user.
        const auto answers = Answers(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].requestId, id);
        EXPECT_EQ(answers[0].status, 1);
        const QString fields = answers[0].fields;
        // The total is the contacts without the user plus three rooms: 10 entries give contacts=9
        // and n=12, and 120 give contacts=119 and n=122.
        EXPECT_TRUE(fields.startsWith(QStringLiteral("n=%1 contacts=%2 rooms=3 ")
                                          .arg(row.contacts + 2)
                                          .arg(row.contacts - 1)))
            << fields.toStdString();
        // The ids follow the last equals sign and are split at the commas, so the check compares
        // whole ids and not parts of them.
        EXPECT_FALSE(fields.split(QLatin1Char('='))
                         .last()
                         .split(QLatin1Char(','))
                         .contains(QStringLiteral("me-1")))
            << fields.toStdString();
        EndBridge();
        ClearCalls();
    }
}

// ---- Search ----

TEST_F(NDBridgeSearch, ResultsStopAtTheMaximumWhateverThePages)
{
    struct Row
    {
        const char* name;
        int heldAtStart;
    };
    // The 300 matches are far above the limit of 100. With a first page of 50 the limit is reached
    // exactly by a second full page; with 31 a run of 31, 50 and 50 would overshoot, so the last
    // page has to be cut, here to 19.
    for (const Row& row : {Row{"first page of 50", 50}, Row{"first page of 31", 31}})
    {
        SCOPED_TRACE(row.name);
        cache.lists[NABRO_CLIENT_PRIVATE_CACHE_ALL_CONTACTS] = NDContactsTestList("s", 300, 1);
        cache.heldAtStart = {{NABRO_CLIENT_PRIVATE_CACHE_ALL_CONTACTS, row.heldAtStart}};
        MakeContactsBridge();
        auto* search = new NDRequestResponseContactSearch();
        search->SetSearchText(QStringLiteral("sm"));
        const int id = search->GetRequestId();
        SendAndPlay(search);
        const auto answers = Answers(ND_REQUEST_TYPE_SEARCH_CONTACT);
        ASSERT_FALSE(answers.empty());
        int total = 0;
        for (size_t i = 0; i < answers.size(); ++i)
        {
            EXPECT_EQ(answers[i].requestId, id);
            const QString fields = answers[i].fields;
            // Takes the first word, such as n=50, and drops its two leading characters to get the
            // number.
            const int n = fields.section(QLatin1Char(' '), 0, 0).mid(2).toInt();
            EXPECT_LE(n, 50);
            total += n;
            // The requester builds its list from several answers, so exactly the first has to be
            // marked as first and exactly the last as last. If there were only one answer, it
            // would carry both marks.
            EXPECT_EQ(fields.contains(QStringLiteral(" first=1 ")), i == 0) << fields.toStdString();
            EXPECT_EQ(fields.contains(QStringLiteral(" last=1 ")), i + 1 == answers.size())
                << fields.toStdString();
        }
        EXPECT_EQ(total, 100);
        EXPECT_TRUE(answers.back().fields.contains(QStringLiteral(" added=100 fetch=100 ")));
        EndBridge();
    }
}

TEST_F(NDBridgeSearch, ANewSearchReplacesTheOldAndMarksFavourites)
{
    cache.lists[NABRO_CLIENT_PRIVATE_CACHE_ALL_CONTACTS] = NDContactsTestList("s", 3, 1);
    cache.holdPages = true;
    MakeContactsBridge();
    auto* old = new NDRequestResponseContactSearch();
    old->SetSearchText(QStringLiteral("old"));
    SendAndPlay(old);
    ASSERT_EQ(cache.heldPages.size(), 1u);
    // Kept aside to be sent after the new search has started, as a page overtaken by the next
    // keystroke would be.
    const QByteArray oldPage = cache.heldPages[0];
    cache.heldPages.clear();

    // The requester's snapshot says "s1" is a favourite.
    auto* search = new NDRequestResponseContactSearch();
    // Each of these characters takes two bytes in UTF-8, so a limit with an odd number of bytes
    // falls into the middle of one.
    QString text(200, QChar(0x00e9));  // 400 UTF-8 bytes
    search->SetSearchText(text);
    // The model lives until the end of the test, so the requester pointer stays valid for both
    // searches that use it.
    NDContactsModel model(nullptr, ND_CONTACTS_MODEL_SEARCH);
    NDContact favourite;
    favourite.SetEntityID(QStringLiteral("s1"));
    model.AddContact(&favourite);
    search->SetRequester(&model);
    const int searchId = search->GetRequestId();
    SendAndPlay(search);
    // The START's filter is cut at a character boundary within 127 bytes.
    QByteArray filter;
    // Both searches sent a START, and the loop keeps the last one, which is the new search's. The
    // filter text is the 128 bytes from offset 12 of that record.
    for (const auto& call : Events(NABRO_CLIENT_PRIVATE_IN_EVENT_PORTAL_DATA_CACHE))
        if (NDContactsTestU32(call.record, 0) == NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START)
            filter = call.record.mid(12, 128);
    // Of 127 usable bytes 126 are filled: 63 characters of two bytes each. A 64th would need 128,
    // and half of it would not decode, which the next comparison would show.
    EXPECT_EQ(std::strlen(filter.constData()), 126u);
    EXPECT_EQ(QString::fromUtf8(filter.constData()), QString(63, QChar(0x00e9)));
    // The old search's late page is ignored; the new one's is answered.
    library.Emit(NABRO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE, oldPage);
    // The new search's own page follows the stale one, so the single answer checked below has to
    // be built from this page alone.
    cache.ReleasePages();
    Play();
    const auto answers = Answers(ND_REQUEST_TYPE_SEARCH_CONTACT);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].requestId, searchId);
    EXPECT_TRUE(answers[0].fields.contains(QStringLiteral("fav=010")))
        << answers[0].fields.toStdString();
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_INFO,
                                  "IGNORING cache response for pendingContactSearchRequest"));

    // For the call window the snapshot marks nothing.
    cache.holdPages = false;
    auto* forCall = new NDRequestResponseContactSearch();
    forCall->SetSearchText(QStringLiteral("s"));
    forCall->SetRequester(&model);
    // Same text pattern, same model, but now s1 is not to be marked: the flag alone turns fav=010
    // into fav=000.
    forCall->SetForCallWindow(true);
    SendAndPlay(forCall);
    const auto pages = Answers(ND_REQUEST_TYPE_SEARCH_CONTACT);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_TRUE(pages[1].fields.contains(QStringLiteral("fav=000")))
        << pages[1].fields.toStdString();
}

// A sign-out forgets the search under way without answering it: its late page is not taken for
// it, and a later search is answered as usual.
TEST_F(NDBridgeSearch, ASignOutForgetsThePendingSearchUnanswered)
{
    cache.lists[NABRO_CLIENT_PRIVATE_CACHE_ALL_CONTACTS] = NDContactsTestList("s", 3, 1);
    cache.holdPages = true;
    MakeContactsBridge();
    auto* search = new NDRequestResponseContactSearch();
    search->SetSearchText(QStringLiteral("s"));
    SendAndPlay(search);
    ASSERT_EQ(cache.heldPages.size(), 1u);
    // Signed out by the server: cause, status, guest.
    library.Emit(2304, NDClientRecordWriter().U32(1).U32(0).U32(0).Bytes());
    Play();
    // Taken after the sign-out and before the late page, so only lines caused by that page are
    // looked at.
    const size_t mark = LogMark();
    cache.ReleasePages();
    Play();
    EXPECT_TRUE(Answers(ND_REQUEST_TYPE_SEARCH_CONTACT).empty());
    EXPECT_TRUE(
        LoggedSince(mark, ND_LOG_DEBUG, "IGNORING cache response as we were not expecting this"));
    EXPECT_FALSE(LoggedSince(mark, ND_LOG_DEBUG, "SRCH-- RETRIEVE RECEIVED"));

    // A search that was forgotten must not block the next one: this request goes through without
    // having to replace anything and gives the only answer of the test.
    cache.holdPages = false;
    auto* next = new NDRequestResponseContactSearch();
    next->SetSearchText(QStringLiteral("s"));
    const int id = next->GetRequestId();
    SendAndPlay(next);
    const auto answers = Answers(ND_REQUEST_TYPE_SEARCH_CONTACT);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].requestId, id);
}

// ---- Entity conversion ----

TEST(NDBridgeEntityConversion, RecordFieldsReachTheContact)
{
    struct Row
    {
        uint32_t entityType;
        int expectedType;
        uint32_t memberStatus;
        int expectedStatus;
    };
    // Types 1, 2, 3 and 6 are taken over unchanged and 4 becomes 5. Types 0 and 5 are not taken
    // over, so the contact keeps the 9 it had; likewise statuses 0 and 11 leave its 7 in place,
    // while 1 to 10 pass as the rows sample them.
    const Row rows[] = {
        {1, 1, 1, 1},  {2, 2, 10, 10}, {3, 3, 5, 5}, {4, 5, 0, 7},
        {5, 9, 11, 7}, {0, 9, 2, 2},   {6, 6, 3, 3},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.entityType);
        NabroClientPortalEntity entity = NDContactsTestEntity("e-1", "Zoë Room", row.entityType);
        entity.memberStatus = row.memberStatus;
        entity.memberMode = 2;
        entity.roomStatus = 3;
        std::strcpy(entity.participantID, "p-1");
        std::strcpy(entity.ownerID, "o-1");
        std::strcpy(entity.extension, "4711");
        std::strcpy(entity.emailAddress, "z@example.com");
        std::strcpy(entity.tenant, "Tenant ü");
        std::strcpy(entity.language, "de_DE");
        std::strcpy(entity.roomURL, "https://p.example/flex.html?roomdirect&key=abc");
        std::strcpy(entity.roomPIN, "1234");
        std::strcpy(entity.moderatorPIN, "9876");
        entity.canCallDirect = 0;
        entity.canJoinMeeting = 1;
        entity.isLocked = 1;
        entity.hasPIN = 1;
        entity.hasModeratorPIN = 1;
        entity.canControl = 1;
        entity.isInMyContacts = 1;
        entity.audio = 1;
        // Off between two flags that are on, so a conversion that mixes up audio, video and
        // application sharing does not go unnoticed.
        entity.video = 0;
        entity.appshare = 1;
        NDContact contact;
        // Preset values make it visible what the conversion does to a used contact: type 9 and
        // status 7 may survive, while the special attributes and the own-room mark have to be
        // reset.
        contact.SetEntityType(9);
        contact.SetMemberStatus(7);
        contact.SetSpecialAttributes(3);
        contact.SetIsMyRoom(true);
        NDNabroClientPlugIn::FillContactFromEntity(contact, entity);
        EXPECT_EQ(contact.GetEntityType(), row.expectedType);
        EXPECT_EQ(contact.GetMemberStatus(), row.expectedStatus);
        EXPECT_EQ(contact.GetEntityID(), QStringLiteral("e-1"));
        EXPECT_EQ(contact.GetParticipantID(), QStringLiteral("p-1"));
        EXPECT_EQ(contact.GetOwnerID(), QStringLiteral("o-1"));
        EXPECT_EQ(contact.GetDisplayName(), QString::fromUtf8("Zoë Room"));
        EXPECT_EQ(contact.GetExtension(), QStringLiteral("4711"));
        EXPECT_EQ(contact.GetEmailAddress(), QStringLiteral("z@example.com"));
        EXPECT_EQ(contact.GetTenant(), QString::fromUtf8("Tenant ü"));
        EXPECT_EQ(contact.GetLanguage(), QStringLiteral("de_DE"));
        EXPECT_EQ(contact.GetMemberMode(), 2);
        EXPECT_EQ(contact.GetRoomStatus(), 3);
        EXPECT_EQ(contact.GetRoomURL(),
                  QStringLiteral("https://p.example/flex.html?roomdirect&key=abc"));
        EXPECT_EQ(contact.GetRoomPIN(), QStringLiteral("1234"));
        EXPECT_EQ(contact.GetModeratorPIN(), QStringLiteral("9876"));
        EXPECT_FALSE(contact.GetCanCallDirect());
        EXPECT_TRUE(contact.GetCanJoinMeeting());
        EXPECT_TRUE(contact.IsRoomLocked());
        EXPECT_TRUE(contact.GetHasPIN());
        EXPECT_TRUE(contact.GetHasModeratorPIN());
        EXPECT_TRUE(contact.GetCanControl());
        EXPECT_TRUE(contact.GetIsInMyContacts());
        EXPECT_TRUE(contact.GetAudio());
        EXPECT_FALSE(contact.GetVideo());
        EXPECT_TRUE(contact.GetAppShare());
        EXPECT_FALSE(contact.IsMyRoom());
        EXPECT_EQ(contact.GetSpecialAttributes(), 0);
    }
}

// ---- Rooms of a contact, favourites, owner ----

TEST_F(NDBridgeRooms, ContactRoomsFavouriteEditsAndOwner)
{
    MakeContactsBridge();
    // An empty entity id sends nothing.
    SendAndPlay(new NDRequestResponseRoomList());
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_WARNING, "Unknown room id"));
    EXPECT_TRUE(Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP).empty());

    // A listing answers with the id of the request that asked, although it is gone.
    auto* rooms = new NDRequestResponseRoomList();
    rooms->SetContactEntityId(QStringLiteral("u-7"));
    const int roomsId = rooms->GetRequestId();
    SendAndPlay(rooms);
    auto sent = Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(NDContactsTestU32(sent[0].record, 0), 13u);
    EXPECT_EQ(QByteArray(sent[0].record.constData() + 8), QByteArray("u-7"));
    // The id is read back from the record and not assumed to be the request's own. The answer sent
    // with it still has to reach the requester under the original id.
    const uint32_t listingId = NDContactsTestU32(sent[0].record, 4);
    NabroClientPrivateSoapOutEventSearch answer;
    std::memset(&answer, 0, sizeof answer);
    // The head repeats the code 13 and the id of the listing; error 0 and 200 mark a successful
    // answer.
    answer.head = {13, 0, 200, listingId};
    answer.count = 2;
    answer.entities[0] = NDContactsTestEntity("room-a", "Room A", 2);
    answer.entities[0].isInMyContacts = 1;
    answer.entities[1] = NDContactsTestEntity("room-b", "Room B", 2);
    library.Emit(NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP,
                 QByteArray(reinterpret_cast<const char*>(&answer), sizeof answer));
    Settle();
    auto answers = Answers(ND_REQUEST_TYPE_SEARCH_ROOMS);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].requestId, roomsId);
    EXPECT_EQ(answers[0].fields, QStringLiteral("rooms=2 of=u-7 ids=room-a,room-b"));
    // A second answer with the same id finds no entry and is dropped.
    library.Emit(NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP,
                 QByteArray(reinterpret_cast<const char*>(&answer), sizeof answer));
    Settle();
    EXPECT_EQ(Answers(ND_REQUEST_TYPE_SEARCH_ROOMS).size(), 1u);

    // Add and remove go as codes 21 and 22 with the entity id; mode 0 is not answered.
    ClearCalls();
    // Mode 0 goes last and must neither reach the library nor be answered, so three requests leave
    // two records and two answers.
    for (int mode : {1, 2, 0})
    {
        auto* edit = new NDRequestResponseAddRemoveFromFavorites();
        edit->SetOperation(mode);
        // Longer than the record's text field, to show that the id is cut to 128 characters and
        // still ends with a terminator.
        edit->SetEntityId(QString(140, QLatin1Char('x')));
        SendAndPlay(edit);
    }
    sent = Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(NDContactsTestU32(sent[0].record, 0), 21u);
    EXPECT_EQ(NDContactsTestU32(sent[1].record, 0), 22u);
    EXPECT_EQ(std::strlen(sent[0].record.constData() + 8), 128u);
    answers = Answers(ND_REQUEST_TYPE_ADD_REMOVE_FAVORITES);
    // No portal result is emitted in this part, so the answers show that an edit is confirmed as
    // soon as the library has taken it.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].status, 1);
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_ERROR, "Request mode is NONE"));

    // The owner request sends code 15 with the room's owner id; the answer fills the owner.
    ClearCalls();
    NDContact room;
    room.SetEntityID(QStringLiteral("room-a"));
    room.SetOwnerID(QStringLiteral("owner-1"));
    auto* owner = new NDRequestResponseGetContactOwner(room);
    const int ownerId = owner->GetRequestId();
    SendAndPlay(owner);
    sent = Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(NDContactsTestU32(sent[0].record, 0), 15u);
    // Unlike a room listing, the owner request travels with its own id, so the answer below can be
    // addressed with it directly.
    EXPECT_EQ(NDContactsTestU32(sent[0].record, 4), static_cast<uint32_t>(ownerId));
    EXPECT_EQ(QByteArray(sent[0].record.constData() + 8), QByteArray("owner-1"));
    std::memset(&answer, 0, sizeof answer);
    answer.head = {15, 0, 200, static_cast<uint32_t>(ownerId)};
    answer.count = 1;
    answer.entities[0] = NDContactsTestEntity("owner-1", "Olga Owner", 1);
    library.Emit(NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP,
                 QByteArray(reinterpret_cast<const char*>(&answer), sizeof answer));
    Settle();
    answers = Answers(ND_REQUEST_TYPE_GET_CONTACT_OWNER);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 1);
    EXPECT_EQ(answers[0].fields, QStringLiteral("owner=owner-1 name=Olga Owner"));
}

TEST_F(NDBridgeRooms, LocksArePendingAndRefusalsComeBack)
{
    MakeContactsBridge();
    const auto lock = [&](const QString& room, bool locked)
    {
        auto* request = new NDRequestResponseRoomLock();
        request->SetLockOperation(1);
        request->SetLocked(locked);
        request->SetRoomId(room);
        SendAndPlay(request);
    };
    lock(QStringLiteral("A"), true);
    lock(QStringLiteral("B"), true);
    // A second change for the same room replaces the value of its entry and adds none: the list
    // stays at A and B in that order, A now says unlocked, and its count is 3.
    lock(QStringLiteral("A"), false);
    // A copy of the pointers, not of the entries. An entry may be read through it only as long as
    // the bridge keeps that lock, so A's must not be used after its refusal below.
    std::vector<NDPendingRoomLocks*> locks = *NDBridgePendingRoomLocks();
    ASSERT_EQ(locks.size(), 2u);
    EXPECT_EQ(locks[0]->roomEntityId, QStringLiteral("A"));
    EXPECT_FALSE(locks[0]->locked);
    EXPECT_EQ(locks[0]->remainingApplications, 3);
    EXPECT_EQ(locks[1]->roomEntityId, QStringLiteral("B"));
    EXPECT_TRUE(locks[1]->locked);
    EXPECT_EQ(locks[1]->remainingApplications, 3);
    auto sent = Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP);
    ASSERT_EQ(sent.size(), 3u);
    // The first word tells the direction: 30 locks a room and 32 unlocks it.
    EXPECT_EQ(NDContactsTestU32(sent[0].record, 0), 30u);
    EXPECT_EQ(NDContactsTestU32(sent[2].record, 0), 32u);
    EXPECT_EQ(QByteArray(sent[2].record.constData() + 8), QByteArray("A"));

    // A contact built for B takes the pending lock and counts it down.
    NDContact contact;
    NabroClientPortalEntity entity = NDContactsTestEntity("B", "Room B", 2);
    // Runs on the bridge's thread, because the conversion reads and changes the pending locks that
    // the bridge works with there. The entity itself says unlocked, so the locked contact can only
    // come from the pending lock.
    OnBridge([&] { NDNabroClientPlugIn::FillContactFromEntity(contact, entity); });
    EXPECT_TRUE(contact.IsRoomLocked());
    // One of the three applications is used up, so a portal entity that still shows the old state
    // is overruled for a limited number of times.
    EXPECT_EQ(locks[1]->remainingApplications, 2);

    // The portal takes the lock of B and refuses the unlock of A.
    library.Emit(NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP,
                 NDContactsTestPortalResult(30, 0, NDContactsTestU32(sent[1].record, 4), 1000));
    library.Emit(NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP,
                 NDContactsTestPortalResult(32, 0, NDContactsTestU32(sent[2].record, 4), 1001));
    Settle();
    const auto answers = Answers(ND_REQUEST_TYPE_ROOM_LOCK);
    ASSERT_EQ(answers.size(), 2u);
    // The accepted lock comes back with operation 0 and status 0, as news about the room. The
    // refused one keeps operation 1, has status 2 and error 12, and reports locked=1, the state A
    // still has because its unlock failed.
    EXPECT_EQ(answers[0].fields, QStringLiteral("op=0 locked=1 room=B"));
    EXPECT_EQ(answers[0].status, 0);
    EXPECT_EQ(answers[1].fields, QStringLiteral("op=1 locked=1 room=A"));
    EXPECT_EQ(answers[1].status, 2);
    EXPECT_EQ(answers[1].errorCode, 12);
    // Only the refused change drops its pending lock. The accepted one stays, since its remaining
    // applications are still needed for entities that lag behind.
    ASSERT_EQ(NDBridgePendingRoomLocks()->size(), 1u);
    EXPECT_EQ(NDBridgePendingRoomLocks()->front()->roomEntityId, QStringLiteral("B"));

    // Without a conference an empty room id locks the empty id.
    ClearCalls();
    lock(QString(), true);
    sent = Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP);
    ASSERT_EQ(sent.size(), 1u);
    // The text field starts right after code and request id, so a terminator at offset 8 means an
    // empty room id.
    EXPECT_EQ(sent[0].record.at(8), '\0');
}

// A lock change the library does not take is answered as the portal's refusal is: the room keeps
// its state in the windows and its pending lock goes.
TEST_F(NDBridgeRooms, ALockChangeTheLibraryRefusesComesBackRefused)
{
    MakeContactsBridge();
    // The numbers 1 to 200 name the sends to be refused, many more than this test makes, so none
    // of them gets through.
    std::vector<int> every(200);
    for (size_t i = 0; i < every.size(); ++i) every[i] = static_cast<int>(i) + 1;
    library.RefuseEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, every);
    for (const auto& [room, locked] :
         {std::pair<const char*, bool>{"A", true}, std::pair<const char*, bool>{"B", false}})
    {
        auto* request = new NDRequestResponseRoomLock();
        request->SetLockOperation(1);
        request->SetLocked(locked);
        request->SetRoomId(QString::fromLatin1(room));
        SendAndPlay(request);
    }
    // The script records refused calls too, so this shows that the bridge did try each change
    // once.
    EXPECT_EQ(Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP).size(), 2u);
    const auto answers = Answers(ND_REQUEST_TYPE_ROOM_LOCK);
    ASSERT_EQ(answers.size(), 2u);
    // Each answer reports the opposite of what was asked: locking A failed, so it is unlocked, and
    // unlocking B failed, so it is locked.
    EXPECT_EQ(answers[0].fields, QStringLiteral("op=1 locked=0 room=A"));
    EXPECT_EQ(answers[1].fields, QStringLiteral("op=1 locked=1 room=B"));
    for (const auto& answer : answers)
    {
        EXPECT_EQ(answer.status, 2);
        EXPECT_EQ(answer.errorCode, 12);
    }
    EXPECT_TRUE(NDBridgePendingRoomLocks()->empty());
    EXPECT_EQ(LoggedCount("Error locking room"), 1);
    EXPECT_EQ(LoggedCount("Error unlocking room"), 1);
}

TEST_F(NDBridgeRooms, ListingsAnswerLinksAndPinMasksNeverPins)
{
    MakeContactsBridge();
    struct Row
    {
        unsigned kind;
        const char* pin;
        uint8_t hasModeratorPin;
        int expectedType;
        const char* expected;  // "" empty, "@" a mask, else the text
    };
    // Kind 0 asks for the link, 1 for the PIN and 2 for the moderator PIN. The rows for 1 and 2
    // come once without and once with a PIN, because a room without one has to answer an empty
    // text and not a mask.
    const Row rows[] = {
        {0, "", 0, ND_REQUEST_TYPE_ROOM_URL_SETTING, "https://p.example/join/abc"},
        {1, "", 0, ND_REQUEST_TYPE_ROOM_PIN, ""},
        {1, "31415926", 0, ND_REQUEST_TYPE_ROOM_PIN, "@"},
        {2, "", 0, ND_REQUEST_TYPE_ROOM_MODERATOR_PIN, ""},
        {2, "", 1, ND_REQUEST_TYPE_ROOM_MODERATOR_PIN, "@"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.kind);
        ClearCalls();
        // Two rows share each PIN type and the harness is not renewed between rows, so the test
        // checks for one answer more than before.
        const size_t before = Answers(row.expectedType).size();
        OnBridge([&] { bridge->HandleGetRoomListing(QStringLiteral("room-x"), row.kind, 5); });
        const auto sent = Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP);
        ASSERT_EQ(sent.size(), 1u);
        NabroClientPrivateSoapOutEventSearch answer;
        std::memset(&answer, 0, sizeof answer);
        answer.head = {13, 0, 200, NDContactsTestU32(sent[0].record, 4)};
        answer.count = 2;
        // An unrelated room comes first, so the bridge has to pick the entity by its id and cannot
        // simply take the first.
        answer.entities[0] = NDContactsTestEntity("other", "Other", 2);
        answer.entities[1] = NDContactsTestEntity("room-x", "Room X", 2);
        std::strcpy(answer.entities[1].roomURL, "https://p.example/join/abc");
        std::strcpy(answer.entities[1].roomPIN, row.pin);
        answer.entities[1].hasPIN = row.pin[0] != '\0';
        answer.entities[1].hasModeratorPIN = row.hasModeratorPin;
        std::strcpy(answer.entities[1].moderatorPIN, row.hasModeratorPin ? "27182818" : "");
        library.Emit(NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP,
                     QByteArray(reinterpret_cast<const char*>(&answer), sizeof answer));
        Settle();
        const auto answers = Answers(row.expectedType);
        ASSERT_EQ(answers.size(), before + 1);
        // Takes everything after the second equals sign: the first belongs to op, the second to
        // the value. Further equals signs inside a link would stay part of the text.
        const QString value = answers.back().fields.section(QLatin1Char('='), 2);
        EXPECT_TRUE(answers.back().fields.startsWith(QStringLiteral("op=2 ")));
        if (std::string(row.expected) == "@")
        {
            // Only a range is demanded for the length of the mask, which keeps the test from tying
            // it to the number of digits in the PIN. The lower bound also rules out an empty mask.
            EXPECT_GE(value.size(), 8);
            EXPECT_LE(value.size(), 17);
            EXPECT_EQ(value, QString(value.size(), QLatin1Char('@')));
        }
        else
        {
            EXPECT_EQ(value, QString::fromLatin1(row.expected));
        }
    }
    // No PIN reached an answer or a log line.
    for (const NDTestLogRecord& record : capture.Records("AppGui"))
    {
        EXPECT_EQ(record.message.find("31415926"), std::string::npos);
        EXPECT_EQ(record.message.find("27182818"), std::string::npos);
    }
    // An answer without a registry entry, or without the entity, sends nothing.
    const size_t before = harness->ReceivedSoFar().size();
    NabroClientPrivateSoapOutEventSearch stray;
    std::memset(&stray, 0, sizeof stray);
    // No listing was asked with this id, so the answer belongs to nobody. The count compared below
    // covers messages of all types.
    stray.head = {13, 0, 200, 987654};
    library.Emit(NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP,
                 QByteArray(reinterpret_cast<const char*>(&stray), sizeof stray));
    Settle();
    EXPECT_EQ(harness->ReceivedSoFar().size(), before);
}

// ---- Attendee lists ----

namespace
{
struct NDAttendeesTestParticipant
{
    std::string uri, name, pid;
    uint32_t kind, role;
};

// The library's GET_PARTICIPANT_DETAILS_AT record, packed as the library lays it out.
QByteArray NDAttendeesTestDetails(uint32_t index, const NDAttendeesTestParticipant& p)
{
    // The widths add up to the full record: 4 + 257 + 128 + 129 + 129 = 647 bytes, then 4 and 4
    // for kind and role and 3 of padding, 658 in all. The kind starts at 647, which is not a
    // multiple of four, so both numbers are appended as raw bytes.
    return NDClientRecordWriter()
               .U32(index)
               .Text(QByteArray::fromStdString(p.uri), 257)
               .Text(QByteArray::fromStdString(p.name), 128)
               .Text(QByteArray::fromStdString(p.pid), 129)
               .Text("", 129)
               .Bytes() +
           QByteArray(reinterpret_cast<const char*>(&p.kind), 4) +
           QByteArray(reinterpret_cast<const char*>(&p.role), 4) + QByteArray(3, '\0');
}
}  // namespace

using NDBridgeAttendees = NDBridgeContactsFixture;

TEST_F(NDBridgeAttendees, TheInCallListFindsTheOwnerAndTheParticipantUnderControl)
{
    // The signed-in user has role 2, which makes him owner or moderator. One guest has no name,
    // which affects the status of the list, and nobody is called guest-1 by name, only by uri.
    const std::vector<NDAttendeesTestParticipant> participants = {
        {"scip:other-1;transport=TCP", "Bob", "sid-bob", 0, 0},
        {"scip:me-pid;transport=TCP", "Me", "sid-me", 0, 2},
        {"scip:guest-1;transport=TCP", "", "sid-nameless", 1, 0},
        {"scip:guest-2;transport=TCP", "Gus", "sid-gus", 1, 0},
    };
    // The library's count is a 64-bit value.
    library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_PARTICIPANTS, 0,
                          NDClientRecordWriter().U32(4).U32(0).Bytes());
    // The library gives the bare id, while the list has it inside a uri, so the bridge has to find
    // me-pid within scip:me-pid;transport=TCP.
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_PID, 0,
                          NDClientRecordWriter().Text("me-pid", 129).Bytes());
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_DETAILS_AT,
                          [&](QByteArray& record) -> NabroUint
                          {
                              // The bridge writes the wanted index into the record it passes, and
                              // the script replaces the whole record with the answer. An index
                              // past the end or a record of another size than 658 is answered with
                              // an error.
                              const uint32_t index = NDContactsTestU32(record, 0);
                              if (index >= participants.size() || record.size() != 658)
                                  return 2;
                              record = NDAttendeesTestDetails(index, participants[index]);
                              return 0;
                          });
    // Bob's camera can be controlled.
    QByteArray fecc(9272, '\0');
    // The uri is 26 characters long and the zeros behind it end the text. The number of entries
    // sits behind the whole array, at offset 9264.
    std::memcpy(fecc.data(), "scip:other-1;transport=TCP", 26);
    const uint32_t one = 1;
    std::memcpy(fecc.data() + 9264, &one, 4);
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_FECC_LIST, 0, fecc);
    options.timings.visibleAttendeesMs = 60000;
    MakeContactsBridge();
    int clears = 0;
    // With the harness as context the lambda runs in the harness's thread and not in the bridge's.
    // The counter is therefore up to date only after the events of this thread have been
    // processed, which is done before each comparison.
    QObject::connect(bridge.get(), &NDNabroClientPlugIn::FrontendRequestedClearFecc, harness.get(),
                     [&] { ++clears; });
    OnBridge(
        [&]
        {
            // The check is armed once, so of the two lists that follow only the first may send the
            // ownership notice. The pinned attendee is not among the participants and stays set,
            // so each list finds him missing.
            bridge->SetOwnershipCheckPending(true);
            bridge->SetLastPinnedAttendee(QStringLiteral("scip:gone-1;transport=TCP"));
        });
    for (int round = 0; round < 2; ++round)
    {
        auto* list = new NDRequestResponseGetAttendeesList();
        list->SetListSource(0);
        SendAndPlay(list);
    }
    // Three messages are due: the two lists and the single ownership notice.
    ASSERT_TRUE(harness->WaitFor(3));
    const auto lists = Answers(ND_REQUEST_TYPE_GET_ATTENDEE_LIST);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].status, 2);  // the nameless participant is left out
    const auto notices = Answers(ND_REQUEST_TYPE_UPDATE_CONFERNCE_INFO);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].fields, QStringLiteral("kind=4 flag=1"));
    EXPECT_EQ(LoggedCount("I discovered I am the owner or moderator"), 1);
    // The controlled participant is gone: the camera control is cleared, for each list.
    QCoreApplication::processEvents();
    EXPECT_EQ(clears, 2);
    EXPECT_EQ(LoggedCount("The user with uri scip:gone-1;transport=TCP was being fecced"), 2);

    // Bob under control stays: no clear.
    OnBridge([&] { bridge->SetLastPinnedAttendee(QStringLiteral("scip:other-1;transport=TCP")); });
    auto* list = new NDRequestResponseGetAttendeesList();
    SendAndPlay(list);
    QCoreApplication::processEvents();
    EXPECT_EQ(clears, 2);
}

TEST_F(NDBridgeAttendees, RoomListsOneAtATimeFromThePortal)
{
    // The portal is asked only after this delay, so the request is not there when SendAndPlay
    // returns and the test has to wait for it further down.
    options.timings.attendeesFromPortalMs = 50;
    MakeContactsBridge();
    auto* first = new NDRequestResponseGetAttendeesList();
    first->SetListSource(1);
    first->SetRoomEntityId(QStringLiteral("room-9"));
    const int firstId = first->GetRequestId();
    auto* second = new NDRequestResponseGetAttendeesList();
    second->SetListSource(1);
    // The second list is sent while the first waits for the portal and is turned away with just a
    // log line. It is never answered, so each later count of the lists leaves it out.
    SendAndPlay(first);
    SendAndPlay(second);
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_WARNING,
                                  "There is already a participant list in the pipeline. So "
                                  "aborting this one - count = 1"));
    ASSERT_TRUE(NDBridgeTestWaitUntil(
        [&] { return !Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP).empty(); }));
    const auto sent = Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP);
    ASSERT_EQ(sent.size(), 1u);
    const auto in = [&]
    {
        // The structure is zeroed and no more bytes are copied than were sent, so a record that is
        // too short leaves zeros in the fields compared below.
        NabroClientPrivateSoapInEventParticipants record;
        std::memset(&record, 0, sizeof record);
        std::memcpy(&record, sent[0].record.constData(),
                    std::min<size_t>(sent[0].record.size(), sizeof record));
        return record;
    }();
    EXPECT_EQ(in.head.requestCode, 74u);
    EXPECT_STREQ(in.conferenceID, "room-9");
    EXPECT_EQ(in.start, 0);
    EXPECT_EQ(in.limit, 100);

    // The portal says 150, the answer holds ten entries: ten attendees, guests marked.
    NabroClientPrivateSoapOutEventParticipants answer;
    std::memset(&answer, 0, sizeof answer);
    // The answer carries request id 0 and still reaches the first request. With one list under way
    // at a time, the bridge does not need an id to find whom it belongs to.
    answer.head = {74, 0, 200, 0};
    answer.total = 150;
    // Far more than the ten entries filled in below, so the count in the answer cannot be taken as
    // the number of usable entries.
    answer.count = 150;
    for (int i = 0; i < 10; ++i)
    {
        answer.participants[i].entity =
            NDContactsTestEntity("p" + std::to_string(i), "Person " + std::to_string(i), 1);
        answer.participants[i].isGuest = i == 3 ? 1 : 0;
    }
    library.Emit(NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP,
                 QByteArray(reinterpret_cast<const char*>(&answer), sizeof answer));
    ASSERT_TRUE(harness->WaitFor(1));
    const auto lists = Answers(ND_REQUEST_TYPE_GET_ATTENDEE_LIST);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].requestId, firstId);
    EXPECT_EQ(lists[0].status, 1);
    // The pipeline is free again; a failed answer deletes the next request without an answer.
    auto* third = new NDRequestResponseGetAttendeesList();
    third->SetListSource(1);
    SendAndPlay(third);
    // The rest of the answer is left as it was, so the error in the head alone has to make the
    // bridge drop the list.
    answer.head.pluginResult = 5;
    library.Emit(NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP,
                 QByteArray(reinterpret_cast<const char*>(&answer), sizeof answer));
    Settle();
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_WARNING, "Error get attendees search 5"));
    // Still only the first list's answer: a requester whose list fails gets no message and has to
    // ask again by itself.
    EXPECT_EQ(Answers(ND_REQUEST_TYPE_GET_ATTENDEE_LIST).size(), 1u);
}

TEST_F(NDBridgeAttendees, VisibleStreamsAndTheConferenceIdAskedAgainAfterAFailure)
{
    QByteArray visible(7712, '\0');
    const uint32_t three = 3;
    // The number of visible participants stands behind their array, at offset 7680; the entries
    // themselves stay empty because only the count is passed on.
    std::memcpy(visible.data() + 7680, &three, 4);
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_VISIBLE_PARTICIPANTS, 0, visible);
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_CALL_STATE, 0,
                          NDClientRecordWriter().U32(4).Bytes());
    options.timings.conferenceIdMs = 50;
    MakeContactsBridge();
    OnBridge([&] { bridge->OnGetVisibleAtendees(); });
    ASSERT_TRUE(harness->WaitFor(1));
    EXPECT_EQ(harness->ReceivedSoFar()[0].type, ND_REQUEST_TYPE_VISIBLE_STREAMS);
    EXPECT_EQ(harness->ReceivedSoFar()[0].fields, QStringLiteral("count=3"));

    // Without a participant count the in-call list is deleted unanswered.
    library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_PARTICIPANTS, 2, QByteArray());
    // The library now refuses to tell the number of participants, so there is nothing to build a
    // list from.
    SendAndPlay(new NDRequestResponseGetAttendeesList());
    EXPECT_TRUE(Answers(ND_REQUEST_TYPE_GET_ATTENDEE_LIST).empty());

    OnBridge([&] { bridge->OnGetConferenceId(); });
    ASSERT_EQ(Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP).size(), 1u);
    // A failed answer asks again after the delay; a good one sets the conference's entity.
    library.Emit(NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP,
                 NDClientRecordWriter().U32(52).U32(3).U32(500).U32(0).U32(1001).Bytes() +
                     QByteArray(129, '\0'));
    // The second request is not caused by the test but by the delay of 50 ms set above, counted
    // from the failed answer, so it has to be waited for.
    ASSERT_TRUE(NDBridgeTestWaitUntil(
        [&] { return Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP).size() == 2u; }));
    library.Emit(NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP, NDClientRecordWriter()
                                                            .U32(52)
                                                            .U32(0)
                                                            .U32(200)
                                                            .U32(0)
                                                            .U32(1000)
                                                            .Text("conf-77", 129)
                                                            .Bytes());
    Settle();
    // Read on the bridge's thread, where the answer was handled, so the value is not fetched while
    // the bridge may be changing it.
    EXPECT_EQ(OnBridgeGet<QString>([&] { return bridge->GetConferenceEntityId(); }), "conf-77");
}
