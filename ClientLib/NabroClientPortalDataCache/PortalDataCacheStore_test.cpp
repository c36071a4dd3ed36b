// The store: placement per activity, the entity-id list, page reads with their filters, the
// summary and the dumps, against a plain model of a window of consecutive indices.
#include "PortalDataCacheStore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "RecordingSoapCore.h"
#include "RuxLogCapture.h"
#include "RuxOs.h"
#include "RuxTestAllocator.h"

namespace
{
// Runs once before the first test. A fatal failure in a global set-up makes googletest skip the
// tests, so nothing here touches locks or logging on a platform layer that did not start.
struct OsEnvironment : testing::Environment
{
    void SetUp() override { ASSERT_TRUE(RuxOsInitialize()); }
};
// The framework takes ownership of the environment and deletes it. The constant exists so that the
// registration runs during static initialisation, before main starts the tests.
const testing::Environment* const g_os = testing::AddGlobalTestEnvironment(new OsEnvironment);

// The index goes into both the id and the display name, so a record that lands in the wrong slot
// can be recognised by its content. Fields not set here, among them isInMyContacts, are zero.
NabroClientPortalEntity Entity(uint32_t index, uint32_t type = 1, const char* owner = "",
                               uint8_t canJoin = 1)
{
    NabroClientPortalEntity e{};
    snprintf(e.entityID, sizeof e.entityID, "e%u", index);
    snprintf(e.displayName, sizeof e.displayName, "Name %u", index);
    snprintf(e.ownerID, sizeof e.ownerID, "%s", owner);
    e.entityType = type;
    e.canJoinMeeting = canJoin;
    return e;
}

std::vector<NabroClientPortalEntity> Page(uint32_t first, uint32_t count)
{
    std::vector<NabroClientPortalEntity> page;
    for (uint32_t k = 0; k < count; ++k) page.push_back(Entity(first + k));
    return page;
}

// Walks the ring from SIndex to EIndex and answers the indices held, in order; fails the test when
// they are not consecutive.
std::vector<uint32_t> HeldIndices(const PortalDataCache* c)
{
    // Relies on entities built by Entity() and placed in index order. It does not fit the sorted
    // placement, where an entity's id and its RecIndex may differ.
    std::vector<uint32_t> out;
    if (c->CacheRec == 0)
        return out;
    // An empty ring and a ring of one record can have equal start and end slots, which is why
    // CacheRec is tested first. Adding Max before subtracting keeps the unsigned value from
    // wrapping: SIndex 10 and EIndex 9 give (9 + 512 - 10) % 512 + 1 = 512 records.
    const uint32_t n = (c->EIndex + c->Max - c->SIndex) % c->Max + 1;
    for (uint32_t k = 0; k < n; ++k)
    {
        const PortalDataCacheRecord& r = c->records[(c->SIndex + k) % c->Max];
        if (!out.empty())
        {
            EXPECT_EQ(r.RecIndex, out.back() + 1) << "slot " << (c->SIndex + k) % c->Max;
        }
        EXPECT_EQ(std::string(r.entity.entityID), "e" + std::to_string(r.RecIndex));
        out.push_back(r.RecIndex);
    }
    return out;
}

// Each test gets its own allocator and core, but the object set and the dump flag belong to the
// process and outlive the fixture, so SetUp and TearDown have to bring both into a known state.
class PortalDataCacheStore : public testing::Test
{
protected:
    void SetUp() override
    {
        core_.Fields().allocator = allocator_.get();
        std::strcpy(core_.Fields().selfAccount.entityID, "self-1");
        core_.Install();
        // The flag can be flipped but not set, so it is read first. An unconditional toggle would
        // switch the dumps off whenever an earlier test had left them on.
        if (!PortalDataCacheDumpEnabled())
            PortalDataCacheToggleDump();
    }
    void TearDown() override
    {
        PortalDataCacheSet* set = PortalDataCacheObjects();
        // The loop variable is a reference to the slot itself, so the assignment below clears the
        // set. Otherwise the next test would find a pointer to freed memory there. Shadow slots
        // are not visited: a test that fills one must free it.
        for (PortalDataCache*& c : set->main)
        {
            PortalDataCacheDestruct(allocator_.get(), c);
            c = nullptr;
        }
        PortalDataCacheEntityIdDestruct(allocator_.get(), set->entityIds);
        set->entityIds = nullptr;
        // Has to come after both destruct calls. A block still live here means that an object
        // leaked or that a test replaced a slot without freeing what it held.
        EXPECT_EQ(allocator_.liveBlocks(), 0u);
        EXPECT_EQ(allocator_.badFrees(), 0u);
    }
    // Puts the cache into the process-wide set, where the page read and the summary look it up. A
    // second call for the same slot in one test loses the first cache and fails the leak check in
    // TearDown.
    PortalDataCache* Make(uint32_t slot = 0)
    {
        PortalDataCache* c = PortalDataCacheConstruct(allocator_.get());
        PortalDataCacheObjects()->main[slot] = c;
        return c;
    }
    // An initial sync of indices 0 .. n-1 of a portal total.
    void Fill(PortalDataCache* c, uint32_t n, uint32_t total, uint32_t cacheId = 0)
    {
        // Places pages of ten with a shorter last one: n = 25 gives pages of 10, 10 and 5. With n
        // = 0 nothing is placed, so PortalRec keeps its default whatever the total. ActivityType
        // must be 0 here, or the pages are not treated as an initial sync.
        for (uint32_t first = 0; first < n; first += 10)
        {
            const auto page = Page(first, std::min(10u, n - first));
            PortalDataCacheCopyDataFromResponse(c, cacheId, first, total,
                                                static_cast<uint32_t>(page.size()), page.data());
        }
    }
    // Continues the window from its current ends, so the ring must already hold records. With 511
    // as the last index, a forward shift of 10 brings 512 to 521.
    void Shift(PortalDataCache* c, bool forward, uint32_t count)
    {
        c->ActivityType = forward ? 1 : 2;
        // For a backward shift, count must not exceed the first held index, because the unsigned
        // subtraction would wrap.
        const uint32_t first =
            forward ? c->records[c->EIndex].RecIndex + 1 : c->records[c->SIndex].RecIndex - count;
        const auto page = Page(first, count);
        PortalDataCacheCopyDataFromResponse(c, 0, first, c->PortalRec, count, page.data());
        // Back to initial sync, so that a later Fill on the same cache works.
        c->ActivityType = 0;
    }
    NabroClientPrivatePortalDataCachePage Read(uint32_t cacheId, uint32_t first, uint32_t count,
                                               bool contacts = false, bool rooms = false,
                                               bool disabled = false)
    {
        NabroClientPrivatePortalDataCachePage page{};
        page.cacheId = cacheId;
        page.firstIndex = first;
        page.numEntries = count;
        page.excludeMyContacts = contacts;
        page.excludeMyRooms = rooms;
        page.excludeDisabled = disabled;
        PortalDataCacheRetrieveUserData(core_.Core(), &page);
        return page;
    }

    RuxTestAllocator allocator_;
    RecordingSoapCore core_;
};

TEST_F(PortalDataCacheStore, PlacementPerActivity)
{
    LogCapture log("debug");
    PortalDataCache* c = Make();
    const auto page = Page(500, 25);
    PortalDataCacheCopyDataFromResponse(c, 0, 500, 600, 25, page.data());
    // Slots 500 to 511 take the first 12 of the 25 entities and the other 13 are dropped. An
    // initial sync neither wraps nor writes past the last slot.
    EXPECT_EQ(c->CacheRec, 512u);
    EXPECT_EQ(c->EIndex, 511u);
    EXPECT_EQ(c->PortalRec, 600u);
    EXPECT_EQ(c->records[500].RecIndex, 500u);
    EXPECT_EQ(std::string(c->records[511].entity.entityID), "e511");

    PortalDataCacheSetDefault(c);
    Fill(c, 512, 600);
    ASSERT_EQ(c->CacheRec, 512u);
    const auto beyond = Page(512, 10);
    // This page starts at index 512, one past the last slot, so none of it fits. It has to be
    // refused as a whole: wrapping it would overwrite slot 0, which the check of records[0] below
    // rules out.
    PortalDataCacheCopyDataFromResponse(c, 0, 512, 600, 10, beyond.data());
    EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                        "Portal data cache index error can crash client. Ignoring message"),
              1u);
    EXPECT_EQ(c->CacheRec, 512u);
    EXPECT_EQ(c->records[0].RecIndex, 0u);

    // The ring is full, so the ten new records replace the ten oldest, in slots 0 to 9. The start
    // moves to slot 10, the end to slot 9, and the count stays at 512.
    Shift(c, true, 10);
    EXPECT_EQ(c->SIndex, 10u);
    EXPECT_EQ(c->EIndex, 9u);
    for (uint32_t s = 0; s < 10; ++s) EXPECT_EQ(c->records[s].RecIndex, 512 + s);
    EXPECT_EQ(c->CacheRec, 512u);
    EXPECT_EQ(HeldIndices(c).front(), 10u);

    // Window 521 .. 1032 starts at slot 9; a backward shift of 10 wraps below slot 0.
    for (int i = 0; i < 50; ++i) Shift(c, true, 10);
    // After the first shift the window began at 10. Fifty shifts of 10 bring it to 510 and this
    // one to 521, and 521 % 512 = 9. The indices run past the portal total of 600, which does not
    // stop the placement.
    Shift(c, true, 11);
    ASSERT_EQ(c->SIndex, 9u);
    ASSERT_EQ(c->records[9].RecIndex, 521u);
    // Indices 511 to 520 go into slot 511 and slots 0 to 8, replacing the ten newest records. The
    // window is then 511 to 1022, still 512 long.
    Shift(c, false, 10);
    EXPECT_EQ(c->SIndex, 511u);
    EXPECT_EQ(c->EIndex, 510u);
    const auto held = HeldIndices(c);
    ASSERT_EQ(held.size(), 512u);
    EXPECT_EQ(held.front(), 511u);

    // Range refresh: in place, no counter moves.
    NabroClientPortalEntity fresh[3] = {Entity(600), Entity(601), Entity(602)};
    // The ids stay as they were, so HeldIndices can still check the whole ring after the refresh.
    for (auto& e : fresh) std::strcpy(e.displayName, "fresh");
    const auto before = std::make_unique<PortalDataCache>(*c);
    c->ActivityType = 4;
    // The total of 999 differs from the stored 600 on purpose: an unchanged PortalRec shows that a
    // range refresh ignores the total it is given.
    PortalDataCacheCopyDataFromResponse(c, 0, 600, 999, 3, fresh);
    EXPECT_EQ(c->CacheRec, before->CacheRec);
    EXPECT_EQ(c->PortalRec, before->PortalRec);
    EXPECT_EQ(c->SIndex, before->SIndex);
    EXPECT_EQ(c->EIndex, before->EIndex);
    // 511 is the first held index and also its slot, so index 600 lies at (511 + 600 - 511) % 512
    // = 88. The refresh covers slots 88 to 90, and slot 91 must keep its old name.
    const uint32_t slot600 = (c->SIndex + 600 - 511) % 512;
    EXPECT_EQ(c->records[slot600].RecIndex, 600u);
    EXPECT_STREQ(c->records[slot600].entity.displayName, "fresh");
    EXPECT_STREQ(c->records[(slot600 + 2) % 512].entity.displayName, "fresh");
    EXPECT_STREQ(c->records[(slot600 + 3) % 512].entity.displayName, "Name 603");
    EXPECT_EQ(HeldIndices(c).size(), 512u);

    // No activity has the value 7. A page that arrives under it must leave all the records as they
    // are.
    c->ActivityType = 7;
    const auto untouched = std::make_unique<PortalDataCache>(*c);
    PortalDataCacheCopyDataFromResponse(c, 0, 0, 600, 3, fresh);
    EXPECT_EQ(std::memcmp(untouched->records, c->records, sizeof c->records), 0);

    PortalDataCacheCopyDataFromResponse(nullptr, 0, 0, 10, 3, fresh);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Invalid paramters"), 1u);
    // ActivityType is still 7 here, so an empty page is reported even under an unknown activity.
    PortalDataCacheCopyDataFromResponse(c, 0, 0, 10, 0, fresh);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Number of entries to be added is 0."), 1u);
}

// A thousand random runs of initial syncs and shifts keep the ring a run of consecutive indices
// and agree with a plain window model.
TEST_F(PortalDataCacheStore, RandomSyncsAndShiftsKeepTheRing)
{
    // The fixed seed makes a failing run repeatable. The generator's sequence is laid down by the
    // standard, and plain remainders avoid the distributions, whose results differ between
    // libraries.
    std::mt19937 random(138);
    PortalDataCache* c = Make();
    for (int run = 0; run < 1000; ++run)
    {
        PortalDataCacheSetDefault(c);
        // Ranges from 0 to 899, which covers an empty cache, partly filled rings, an exactly full
        // one and totals that leave room to shift.
        const uint32_t total = random() % 900;
        Fill(c, std::min(total, 512u), total);
        uint32_t modelFirst = 0, modelCount = std::min(total, 512u);
        // A ring that is not full already holds the portal's whole total, so there is nothing to
        // shift to and the loop is skipped.
        for (int step = 0; step < 6 && modelCount == 512; ++step)
        {
            const bool forward = random() % 2;
            const uint32_t count = 1 + random() % 10;
            // Keeps the last new index below the total. With a total of 600 and a window starting
            // at 80, a count of 8 is allowed (80 + 512 + 8 = 600) and 9 is not.
            if (forward && modelFirst + 512 + count <= total)
            {
                Shift(c, true, count);
                modelFirst += count;
            }
            else if (!forward && modelFirst >= count)
            {
                Shift(c, false, count);
                modelFirst -= count;
            }
        }
        const auto held = HeldIndices(c);
        ASSERT_EQ(held.size(), modelCount) << "run " << run;
        if (modelCount)
        {
            EXPECT_EQ(held.front(), modelFirst);
            EXPECT_EQ(held.back(), modelFirst + modelCount - 1);
        }
        EXPECT_EQ(c->CacheRec, modelCount);
        // For a total of 0, Fill places no page, so PortalRec keeps the 0 it got from SetDefault.
        EXPECT_EQ(c->PortalRec, modelCount ? total : 0u);
        // The EXPECT checks do not end the test, so this stops after the first bad run instead of
        // repeating the failure up to a thousand times.
        if (HasFailure())
            return;
    }
}

TEST_F(PortalDataCacheStore, MyRoomsPlaceTheMemberFirst)
{
    LogCapture log("debug");
    PortalDataCache* c = Make(2);
    NabroClientPortalEntity page[10];
    // Entity 4 is the one entry of type 1 among type 2. It must move to the front while the others
    // keep their order.
    for (uint32_t k = 0; k < 10; ++k) page[k] = Entity(k, k == 4 ? 1 : 2);
    PortalDataCacheCopyDataFromResponseSorted(c, 2, 0, 10, 10, page);
    const uint32_t expected[10] = {4, 0, 1, 2, 3, 5, 6, 7, 8, 9};
    for (uint32_t s = 0; s < 10; ++s)
    {
        // RecIndex follows the slot and not the place in the received page: entity e4 gets index
        // 0, and e0 moves to index 1.
        EXPECT_EQ(c->records[s].RecIndex, s);
        EXPECT_EQ(std::string(c->records[s].entity.entityID), "e" + std::to_string(expected[s]));
    }
    EXPECT_EQ(c->CacheRec, 10u);

    // A page without a type 1 entity is placed after the first one in the order received.
    for (uint32_t k = 0; k < 10; ++k) page[k] = Entity(10 + k, 2);
    PortalDataCacheCopyDataFromResponseSorted(c, 2, 10, 20, 10, page);
    for (uint32_t s = 10; s < 20; ++s)
        EXPECT_EQ(std::string(c->records[s].entity.entityID), "e" + std::to_string(s));

    // The sorted placement accepts no shift. It logs an error and leaves the count at 20.
    c->ActivityType = 1;
    PortalDataCacheCopyDataFromResponseSorted(c, 2, 20, 30, 10, page);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Function doesn't support parameter activityType = 1"), 1u);
    EXPECT_EQ(c->CacheRec, 20u);
}

TEST_F(PortalDataCacheStore, EntityIdListAndMarks)
{
    PortalDataCacheEntityId* list = PortalDataCacheEntityIdConstruct(allocator_.get());
    ASSERT_NE(list, nullptr);
    PortalDataCacheObjects()->entityIds = list;
    const auto first = Page(0, 10), second = Page(10, 3);
    PortalDataCacheEntityIdCopyDataFromResponse(list, 0, 13, 10, first.data());
    PortalDataCacheEntityIdCopyDataFromResponse(list, 10, 13, 3, second.data());
    EXPECT_EQ(list->CacheRec, 13u);
    EXPECT_EQ(list->PortalRec, 13u);
    EXPECT_TRUE(PortalDataCacheEntityIdFind(list, "e12"));
    EXPECT_FALSE(PortalDataCacheEntityIdFind(list, "E12"));  // whole, case-sensitive ids

    // Adding an id that is already listed and deleting one that is not must both leave the counts
    // and the list alone, so the checks follow after the two calls.
    PortalDataCacheAddEntity(list, 3, "e5");
    PortalDataCacheDeleteEntity(list, 3, "nobody");
    EXPECT_EQ(list->CacheRec, 13u);
    EXPECT_EQ(list->PortalRec, 13u);
    EXPECT_EQ(RuxStringVectorSize(&list->ids), 13u);

    PortalDataCacheDeleteEntity(list, 3, "e5");
    EXPECT_EQ(list->CacheRec, 12u);
    EXPECT_FALSE(PortalDataCacheEntityIdFind(list, "e5"));

    // A failed append leaves list and counts alike.
    allocator_.failAfter(0);
    // The check depends on this append needing memory, hence the long id. If the counts moved
    // before the append succeeded, they would read 13 while the list held 12.
    PortalDataCacheAddEntity(list, 3, "a-rather-long-entity-id-that-needs-its-own-block");
    // Allocation must work again before the calls below, which add an id and construct two caches.
    allocator_.failAfter(-1);
    EXPECT_EQ(list->CacheRec, 12u);
    EXPECT_EQ(list->PortalRec, 12u);
    EXPECT_EQ(RuxStringVectorSize(&list->ids), 12u);

    // The id comes from the core's own account, which SetUp fills with "self-1".
    PortalDataCacheEntityIdAddSelf(core_.Core(), list);
    EXPECT_TRUE(PortalDataCacheEntityIdFind(list, "self-1"));
    EXPECT_EQ(list->CacheRec, 13u);

    // All-contacts records are marked by the list; the other caches are copied as received.
    PortalDataCache* all = Make(0);
    PortalDataCache* mine = Make(1);
    // Marks are set while records are placed, by looking each id up in the set's list. The list
    // therefore has to be in its slot, with its final content, before this call.
    Fill(all, 20, 20, 0);
    Fill(mine, 20, 20, 1);
    for (uint32_t s = 0; s < 20; ++s)
    {
        // The list holds e0 to e12 without e5, plus "self-1", which matches none of the twenty
        // entities.
        const bool listed = s < 13 && s != 5;
        EXPECT_EQ(all->records[s].entity.isInMyContacts, listed ? 1 : 0) << s;
        EXPECT_EQ(mine->records[s].entity.isInMyContacts, 0) << s;
    }
}

TEST_F(PortalDataCacheStore, PageReads)
{
    EXPECT_EQ(Read(0, 7, 10).status, 1u);  // absent cache: served, empty
    PortalDataCache* c = Make();
    // A cache that exists but holds nothing also answers status 1, and it returns the requested
    // start unchanged.
    auto empty = Read(0, 7, 10);
    EXPECT_EQ(empty.status, 1u);
    EXPECT_EQ(empty.numEntries, 0u);
    EXPECT_EQ(empty.firstIndex, 7u);
    EXPECT_EQ(empty.Max, 512u);

    Fill(c, 300, 300);
    c->SyncStatus = 2;
    struct Row
    {
        // The rows cover the limit of 50 records per page, a request cut off at the last held
        // index (290 to 299 gives 10), the last record alone, and a start just past the end, which
        // gives an empty page with its start unchanged.
        uint32_t first, count, wantFirst, wantCount;
    } rows[] = {{0, 80, 0, 50}, {290, 50, 290, 10}, {299, 1, 299, 1}, {300, 5, 300, 0}};
    for (const Row& row : rows)
    {
        const auto page = Read(0, row.first, row.count);
        EXPECT_EQ(page.firstIndex, row.wantFirst);
        ASSERT_EQ(page.numEntries, row.wantCount) << row.first;
        for (uint32_t k = 0; k < page.numEntries; ++k)
            EXPECT_EQ(page.records[k].RecIndex, row.wantFirst + k);
        EXPECT_EQ(page.syncState, 3u);
        EXPECT_EQ(page.CacheRec, 300u);
    }
    // A start before the first held index starts there.
    PortalDataCacheSetDefault(c);
    Fill(c, 512, 600);
    Shift(c, true, 10);
    // After the shift the window is 10 to 521, so index 3 is no longer held and the page begins at
    // 10 with its full count.
    const auto early = Read(0, 3, 5);
    EXPECT_EQ(early.firstIndex, 10u);
    EXPECT_EQ(early.records[0].RecIndex, 10u);
}

TEST_F(PortalDataCacheStore, FiltersAndTheirLines)
{
    PortalDataCache* c = Make();
    // Entities 1, 2 and 3 each meet one filter: a room owned by the account itself, a disabled
    // user, and a contact marked below. Entity 4 is also a room but has another owner, so it must
    // stay.
    NabroClientPortalEntity page[6] = {Entity(0), Entity(1, 2, "self-1"), Entity(2, 1, "", 0),
                                       Entity(3), Entity(4, 2, "other"),  Entity(5)};
    PortalDataCacheCopyDataFromResponse(c, 0, 0, 6, 6, page);
    // Set by hand because this test installs no entity-id list from which the placement could mark
    // it.
    c->records[3].entity.isInMyContacts = 1;
    {
        LogCapture log("debug");
        const auto all = Read(0, 0, 50, true, true, true);
        // Skipped records leave no gaps: indices 0, 4 and 5 fill the first three places of the
        // page.
        ASSERT_EQ(all.numEntries, 3u);
        EXPECT_EQ(all.records[0].RecIndex, 0u);
        EXPECT_EQ(all.records[1].RecIndex, 4u);
        EXPECT_EQ(all.records[2].RecIndex, 5u);
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                            "Skipping user Name 3 from all contacts as it is in my contacts."),
                  1u);
        EXPECT_EQ(
            log.Count(RUX_LOG_DEBUG, "Skipping user Name 2 from all contacts as it is disabled."),
            1u);
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                            "Skipping user Name 1 from all contacts as it is in my rooms."),
                  1u);
    }
    // Without an own id no owner can be compared, so the rooms filter drops out with an error
    // while the other two still apply. Entity 1 returns, and the page holds 0, 1, 4 and 5.
    core_.Fields().selfAccount.entityID[0] = '\0';
    LogCapture log("debug");
    const auto noRooms = Read(0, 0, 50, true, true, true);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                        "Invalid entityID - excluding my rooms from search result "
                        "retrieve will not work."),
              1u);
    ASSERT_EQ(noRooms.numEntries, 4u);
    EXPECT_EQ(noRooms.records[1].RecIndex, 1u);
}

// Filtered reads on full shifted rings and on rings that are not full give the unfiltered window
// from the start on, minus the filtered records, in order, never past the last held record.
TEST_F(PortalDataCacheStore, RandomFilteredReadsAgreeWithTheModel)
{
    std::mt19937 random(1380);
    PortalDataCache* c = Make();
    for (int run = 0; run < 1000; ++run)
    {
        PortalDataCacheSetDefault(c);
        const bool full = random() % 2;
        // The total is at least 1, so the ring is never empty and the record at SIndex is valid as
        // the first held index.
        const uint32_t total = full ? 512 + random() % 300 : 1 + random() % 511;
        Fill(c, std::min(total, 512u), total);
        if (full)
            for (int i = 0, n = random() % 40; i < n; ++i)
            {
                const uint32_t last = c->records[c->EIndex].RecIndex;
                // A shift brings at most 10 records, so testing for 10 keeps the window inside the
                // total whatever count is drawn.
                if (last + 10 < total)
                    Shift(c, true, 1 + random() % 10);
            }
        // Random flags on the held records.
        for (auto& r : c->records)
        {
            r.entity.isInMyContacts = random() % 5 == 0;
            r.entity.canJoinMeeting = random() % 5 != 0;
            std::strcpy(r.entity.ownerID, random() % 5 == 0 ? "self-1" : "x");
        }
        // Turns the disabled filter on when neither of the others was drawn, so no run is an
        // unfiltered read.
        const bool fc = random() % 2, fr = random() % 2, fd = !fc && !fr ? true : random() % 2;
        const uint32_t firstHeld = c->records[c->SIndex].RecIndex;
        // Starts range from 10 before the window to 9 past its end. When the window begins at 0, a
        // start before it wraps to a huge unsigned value, which lies past all held indices, so
        // both model and read must give an empty page.
        const uint32_t start = firstHeld + random() % (c->CacheRec + 20) - 10;
        const uint32_t count = 1 + random() % 60;
        std::vector<uint32_t> model;
        for (uint32_t index : HeldIndices(c))
        {
            if (index < start)
                continue;
            // Turns an index into its slot. After a forward shift of 10, SIndex and firstHeld are
            // both 10, so index 515 is found in slot 515 % 512 = 3.
            const auto& e = c->records[(c->SIndex + index - firstHeld) % 512].entity;
            if ((fc && e.isInMyContacts) || (fd && !e.canJoinMeeting) ||
                (fr && std::string(e.ownerID) == "self-1"))
                continue;
            // The limit counts records that passed the filters, not records looked at. Counts are
            // drawn up to 60 so that the page limit of 50 is met as well.
            if (model.size() < std::min(count, 50u))
                model.push_back(index);
        }
        const auto page = Read(0, start, count, fc, fr, fd);
        std::vector<uint32_t> got;
        for (uint32_t k = 0; k < page.numEntries; ++k) got.push_back(page.records[k].RecIndex);
        ASSERT_EQ(got, model) << "run " << run << " start " << start << " count " << count;
    }
}

TEST_F(PortalDataCacheStore, Summary)
{
    NabroClientPrivatePortalDataCacheSummary s{};
    s.cacheId = 1;
    // Slot 1 is still empty. An absent cache is a valid answer with the ring's capacity, the idle
    // state and zero counts, not an error.
    PortalDataCacheRetrieveCacheSummay(core_.Core(), &s);
    EXPECT_EQ(s.status, 1u);
    EXPECT_EQ(s.Max, 512u);
    EXPECT_EQ(s.syncState, 1u);
    EXPECT_EQ(s.CacheRec, 0u);
    // PortalDataCacheSlot would map 5 to my rooms, but the summary refuses an unknown id instead
    // of answering for another cache.
    s.cacheId = 5;
    PortalDataCacheRetrieveCacheSummay(core_.Core(), &s);
    EXPECT_EQ(s.status, 2u);
    // A valid id again, so that the null core alone accounts for the refusal.
    s.cacheId = 0;
    PortalDataCacheRetrieveCacheSummay(nullptr, &s);
    EXPECT_EQ(s.status, 2u);
    NabroClientPrivatePortalDataCachePage page{};
    PortalDataCacheRetrieveUserData(nullptr, &page);
    EXPECT_EQ(page.status, 2u);

    PortalDataCache* c = Make(1);
    Fill(c, 30, 40);
    std::strcpy(c->SearchString, "bob");
    // Pairs of SyncStatus and the expected summary state. The shadow-filling, pause-requested and
    // paused values (4, 5 and 6) all read as idle here.
    const uint32_t mapping[][2] = {{2, 3}, {1, 2}, {3, 4}, {0, 1}, {4, 1}, {5, 1}, {6, 1}};
    for (const auto& m : mapping)
    {
        c->SyncStatus = m[0];
        // Cleared on each turn, so that values left from the turn before cannot satisfy the
        // checks.
        s = {};
        s.cacheId = 1;
        PortalDataCacheRetrieveCacheSummay(core_.Core(), &s);
        EXPECT_EQ(s.status, 1u);
        EXPECT_EQ(s.syncState, m[1]) << m[0];
        EXPECT_EQ(s.CacheRec, 30u);
        EXPECT_EQ(s.PortalRec, 40u);
        // This is the index of the last held record, so 30 records starting at 0 give 29.
        EXPECT_EQ(s.lastIndex, 29u);
        EXPECT_STREQ(s.searchString, "bob");
    }
    // The page answers' wider mapping.
    const uint32_t client[][2] = {{2, 3}, {1, 2}, {5, 2}, {3, 4}, {6, 5}, {0, 1}, {4, 1}};
    // Here a requested pause (5) still counts as synchronising and a paused cache (6) has a state
    // of its own, while shadow filling (4) reads as idle in both mappings.
    for (const auto& m : client) EXPECT_EQ(PortalDataCacheClientSyncState(m[0]), m[1]);
}

TEST_F(PortalDataCacheStore, Dumps)
{
    PortalDataCache* c = Make();
    Fill(c, 2, 2);
    c->AppReqId = 7;
    std::strcpy(c->SearchString, "al");
    {
        // The capture starts after the cache is filled, so that the placement's own log lines
        // cannot enter the exact comparison.
        LogCapture log("debug");
        PortalDataCacheDumpCache(0, c);
        const auto lines = log.Messages(RUX_LOG_DEBUG, "");
        const std::vector<std::string> expected = {
            "PortalDataCache - Cache Dump Start",
            "Cache ID = 0, Max = 512, CacheRec = 2, PortalRec = 2, AppReqId = 7",
            "S-Index = 0, E-index = 1, SyncStatus = 0, AppResp = 0, Other Activity = 0",
            "PortalReqId= 0, ActivityType = 0, NumEntries = 0, SearchString = al",
            "Rec Index = 0, Entity = e0, Name = Name 0",
            "Rec Index = 1, Entity = e1, Name = Name 1",
            "PortalDataCache - Cache Dump End"};
        EXPECT_EQ(lines, expected);
    }
    {
        // This list is never put into the set, so TearDown does not know of it and the test frees
        // it at the end of the block.
        PortalDataCacheEntityId* list = PortalDataCacheEntityIdConstruct(allocator_.get());
        const auto ids = Page(7, 1);
        // One id out of a total of 4, so the dump shows CacheRec and PortalRec apart. Its "Rec
        // Index" is the position in the list, 0, although the id is e7.
        PortalDataCacheEntityIdCopyDataFromResponse(list, 0, 4, 1, ids.data());
        // The initialiser goes by field order. The last three values, 2, 1 and 25, appear in the
        // dump as cache id, shift type and entry count.
        NabroClientPrivateInEventPortalDataCacheShift shift{8, 1, 2, 1, 25};
        NabroClientPrivateSoapOutEventSearch response{};
        response.total = 600;
        response.start = 510;
        response.count = 2;
        response.result = 1000;
        LogCapture log("debug");
        PortalDataCacheEntityIdDumpCache(3, list);
        PortalDataCacheDumpShiftRequest(&shift);
        // The same response is dumped under two cache ids: the id chooses the heading, and the
        // line with the numbers stays the same.
        PortalDataCacheDumpSoapSearchResponse(2, &response);
        PortalDataCacheDumpSoapSearchResponse(3, &response);
        PortalDataCacheDumpSoapRequest(1, 20, 10, "bo");
        // The whole sequence is compared, so these lines must stay in the order of the calls
        // above.
        const std::vector<std::string> expected = {
            "PortalDataCacheEntityId - Cache Dump Start",
            "Cache ID = 3, CacheRec = 1, PortalRec = 4, SyncStatus = 0",
            "Rec Index = 0, Entity Id = e7",
            "PortalDataCacheEntityId - Cache Dump End",
            "PortalDataCache - Shift Dump Start",
            "Cache ID = 2, Shift Type = 1, NumEntries = 25",
            "PortalDataCache - Shift Dump End",
            "PortalDataCache - My Rooms Soap Resp Dump Start",
            "Total = 600, Start = 510, NumEntries = 2, result = 1000",
            "PortalDataCache - My Rooms Soap Resp Dump End",
            "PortalDataCacheEnityId - Entity ID of My Contacts Soap Resp Dump Start",
            "Total = 600, Start = 510, NumEntries = 2, result = 1000",
            "PortalDataCacheEnityId - Entity ID of My Contacts Soap Resp Dump End",
            "PortalDataCache - Soap Request Dump Start",
            "Cache ID = 1, Start = 20, NumEntries = 10, SearchString = bo",
            "PortalDataCache - Soap Request Dump End"};
        EXPECT_EQ(log.Messages(RUX_LOG_DEBUG, ""), expected);
        PortalDataCacheEntityIdDestruct(allocator_.get(), list);
    }
    // The debug request turns every dump off.
    PortalDataCacheToggleDump();
    LogCapture log("debug");
    PortalDataCacheDumpCache(0, c);
    PortalDataCacheDumpSoapRequest(0, 0, 10, "al");
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "Dump"), 0u);
    // The flag belongs to the process, so it is switched back on before the test ends.
    PortalDataCacheToggleDump();
}
}  // namespace
