/*
 * Tests the slot set on a virtual clock: which slots exist, how calls reach them, where tracker
 * updates land, and what pausing, stopping and failed construction do. The fixture runs a timer
 * loop on its own thread, and tests move time with RunFor and then wait for the loop to go idle.
 * Each test builds its own set from the shared configs and must destruct it, because TearDown
 * checks that the test allocator has no block left.
 */
#include "RuxRateShaperSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "RuxRateShaperTesting.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"
#include "RuxTimerLoop.h"

namespace
{
constexpr RuxTime kMs = 1000000;
constexpr RuxTime kSecond = 1000000000;

// The user data of both callbacks. The counters are atomic because drops can come from the test
// thread, in a stop, or from the loop thread, in a timer run.
struct Counts
{
    std::atomic<int> sent{0};
    std::atomic<int> dropped{0};
    static bool Send(void* data, void*, uint32_t, uint32_t)
    {
        ++static_cast<Counts*>(data)->sent;
        return true;
    }
    static void Drop(void* data, void*) { ++static_cast<Counts*>(data)->dropped; }
};

class RuxRateShaperSetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The clock is installed before the loop starts and removed after it ends, so the loop
        // thread runs on virtual time throughout.
        clock.emplace();
        ASSERT_EQ(RuxTimerLoopConstruct(&loop, "set", 0, 1, RuxAllocatorGetDefault()), &loop);
        RuxTimerConstruct(
            &keepAlive, [](RuxTimer*, void*) {}, nullptr, RuxTimerLoopGetTimerManager(&loop));
        // An hour away, so it does not fire in these tests; it only keeps the loop thread waiting
        // on the virtual clock, which is what WaitForIdle looks for.
        RuxTimerStart(&keepAlive, 3600 * kSecond);
        // Slot 1 is built but disabled by its capacity of 0, while slots 3 and 4 are not built at
        // all, so both kinds of inactive slot are covered.
        const uint64_t capacities[RUX_RATE_SHAPER_SET_SLOTS] = {2000, 0, 4000, 0, 0};
        for (int i = 0; i < RUX_RATE_SHAPER_SET_SLOTS; ++i)
        {
            configs[i] = RuxRateShaperConfig{};
            configs[i].queueCapacity = capacities[i];
            // The largest possible thresholds keep queued packets from being dropped for their
            // age.
            std::fill(std::begin(configs[i].dropThreshold), std::end(configs[i].dropThreshold),
                      ~uint64_t{0});
            configs[i].thinningDelay = 0xFFFFFFFF;
        }
    }
    void TearDown() override
    {
        RuxTimerDestruct(&keepAlive);
        RuxTimerLoopDestruct(&loop);
        clock.reset();
        // Only the set uses this allocator, the loop having the default one, so a leftover block
        // here belongs to a set.
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
    }
    RuxRateShaperSet* Construct(RuxRateShaperSet* set)
    {
        return RuxRateShaperSetConstruct(set, allocator.get(), RuxTimerLoopGetTimerManager(&loop),
                                         &counts, Counts::Send, Counts::Drop, configs);
    }
    void RunFor(RuxTime d)
    {
        clock->Advance(d);
        ASSERT_TRUE(clock->WaitForIdle(1));
    }

    std::optional<RuxTestClock> clock;
    RuxTimerLoop loop;
    RuxTimer keepAlive;
    RuxTestAllocator allocator;
    Counts counts;
    RuxRateShaperConfig configs[RUX_RATE_SHAPER_SET_SLOTS];
};
}  // namespace

TEST_F(RuxRateShaperSetTest, OnlyTheFirstThreeSlotsAreBuiltAndCapacityZeroIsDisabled)
{
    RuxRateShaperSet set;
    ASSERT_EQ(Construct(&set), &set);
    struct Case
    {
        uint32_t slot;
        bool built;
        bool feeds;
        const char* name;
    } cases[] = {
        {0, true, true, "[Video]"}, {1, true, false, ""},       {2, true, true, "[Data ]"},
        {3, false, false, nullptr}, {4, false, false, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.slot);
        EXPECT_EQ(RuxRateShaperSetGetSlot(&set, c.slot) != nullptr, c.built);
        if (c.name)
        {
            EXPECT_STREQ(RuxRateShaperSetGetName(&set, c.slot), c.name);
        }
        else
        {
            EXPECT_EQ(RuxRateShaperSetGetName(&set, c.slot), nullptr);
        }
        EXPECT_FALSE(RuxRateShaperSetIsNamed(&set, c.slot));
        // Without bandwidth the packet fed next stays queued, so the stop that follows has exactly
        // one packet to drop in each slot that accepted it.
        RuxRateShaperSetSetAvailableBandwidth(&set, c.slot, 0);
        EXPECT_EQ(RuxRateShaperSetFeed(&set, c.slot, &counts, 100, 1, 1, 1, 0, 1), c.feeds);
        // Start and stop reach only built slots; unbuilt ones ignore them.
        RuxRateShaperSetStop(&set, c.slot);
        RuxRateShaperSetResetStats(&set, c.slot);
        EXPECT_EQ(RuxRateShaperSetGetAvailableBandwidth(&set, c.slot), 0u);
    }
    EXPECT_EQ(counts.dropped, 2);  // the two queued packets, at the stops
    RuxRateShaperSetSetName(&set, "Video", 0);
    // The kind tag alone does not count as a name; the given text is appended to the tag and
    // followed by a colon.
    EXPECT_STREQ(RuxRateShaperSetGetName(&set, 0), "[Video] Video : ");
    EXPECT_TRUE(RuxRateShaperSetIsNamed(&set, 0));
    RuxRateShaperSetDestruct(&set);
}

TEST_F(RuxRateShaperSetTest, FeedsAreShapedAndQueuesQueried)
{
    RuxRateShaperSet set;
    ASSERT_EQ(Construct(&set), &set);
    RuxRateShaperSetSetAvailableBandwidth(&set, 2, 0);
    int packets[3];
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(RuxRateShaperSetFeed(&set, 2, &packets[i], 100, 1, uint16_t(i), 1, 3, 9));
    uint32_t count = 0;
    RuxRateShaperSetGetQueueFill(&set, 2, 1, nullptr, &count, nullptr);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(RuxRateShaperGetQueuePacketCount(RuxRateShaperSetGetSlot(&set, 2), 1), 3u);
    // Three packets of source 9 in category 3 are erased. The two zeros shield none of them,
    // although numbers 1 and 2 come after 0.
    EXPECT_EQ(RuxRateShaperSetRemoveSource(&set, 2, 9, 0, 0), 3u);
    // Erased packets reach the drop callback in a timer run, so time has to pass before the count
    // is 3.
    RuxRateShaperSetSetAvailableBandwidth(&set, 2, 1000000);
    RunFor(20 * kMs);
    EXPECT_EQ(counts.dropped, 3);
    RuxRateShaperSetDestruct(&set);
}

TEST_F(RuxRateShaperSetTest, TrackersPerSlotAndCategoryWithATotal)
{
    RuxRateShaperSet set;
    ASSERT_EQ(Construct(&set), &set);
    const RuxTime t = clock->Now();
    RuxRateShaperSetTrackerUpdate(&set, 0, 3, 1000, t);
    RuxRateShaperSetTrackerUpdate(&set, 7, 0, 10, t);  // slot out of range: the total
    RuxRateShaperSetTrackerUpdate(&set, 0, 9, 20, t);  // category out of range: the total
    RuxRateShaperSetTrackerUpdate(&set, 3, 0, 40, t);  // unbuilt slot: nowhere
    EXPECT_EQ(RuxRateShaperSetTrackerGetRate(&set, 0, 3, t), 1000u);
    // The total got 10 and 20: the rate is their sum, 30, and the maximum is the larger single
    // update, 20. The 40 for slot 3 appears in neither.
    EXPECT_EQ(RuxRateShaperSetTrackerGetRate(&set, 5, 9, t), 30u);
    EXPECT_EQ(RuxRateShaperSetTrackerGetMax(&set, 5, 9, t), 20u);
    EXPECT_EQ(RuxRateShaperSetTrackerGetRate(&set, 3, 0, t), 0u);
    EXPECT_EQ(RuxRateShaperSetGetTracker(&set, 3, 0), nullptr);

    RuxRateShaperSetStop(&set, RUX_RATE_SHAPER_SET_ALL);
    RuxRateShaperSetTrackerUpdate(&set, 0, 3, 1000, t);
    EXPECT_EQ(RuxRateShaperSetTrackerGetRate(&set, 0, 3, t), 0u);
    EXPECT_EQ(RuxRateShaperSetTrackerGetRate(&set, 5, 9, t), 0u);
    EXPECT_EQ(RuxRateShaperSetGetTracker(&set, 0, 3), nullptr);
    RuxRateShaperSetResetStats(&set, 0);  // restarts the shaper, not the trackers
    EXPECT_EQ(RuxRateShaperSetTrackerGetRate(&set, 0, 3, t), 0u);
    EXPECT_TRUE(RuxRateShaperSetFeed(&set, 0, &counts, 100, 1, 1, 1, 0, 1));

    RuxRateShaperSetSetOwnerValue(&set, 77);
    EXPECT_EQ(RuxRateShaperSetGetOwnerValue(&set), 77u);
    RuxRateShaperSetDestruct(&set);
}

TEST_F(RuxRateShaperSetTest, PauseOfAllStopsTrackersAndDropsQueuedPacketsAtTheNextRun)
{
    RuxRateShaperSet set;
    ASSERT_EQ(Construct(&set), &set);
    RuxRateShaperSetSetAvailableBandwidth(&set, 0, 0);
    ASSERT_TRUE(RuxRateShaperSetFeed(&set, 0, &counts, 100, 1, 1, 1, 0, 1));
    RuxRateShaperSetPause(&set, RUX_RATE_SHAPER_SET_ALL);
    EXPECT_FALSE(RuxRateShaperSetFeed(&set, 0, &counts, 100, 1, 2, 1, 0, 1));
    EXPECT_EQ(RuxRateShaperSetGetTracker(&set, 0, 0), nullptr);
    // Unlike a stop, a pause only refuses new feeds; the one queued packet is dropped when the
    // timer next runs.
    RunFor(20 * kMs);
    EXPECT_EQ(counts.dropped, 1);
    RuxRateShaperSetDestruct(&set);
}

TEST_F(RuxRateShaperSetTest, ASlotThatCannotBeBuiltUndoesTheOthers)
{
    // Every allocation of the construction fails once in turn, until one construction succeeds.
    size_t failures = 0;
    for (long k = 1;; ++k)
    {
        // Makes the k-th allocation fail. The loop ends at the first k beyond the number of
        // allocations one construction makes.
        allocator.failOnce(k);
        RuxRateShaperSet set;
        if (Construct(&set))
        {
            RuxRateShaperSetDestruct(&set);
            break;
        }
        ++failures;
        // Checked in every round, since a failed construction must give back all it had taken
        // without a call to destruct.
        ASSERT_EQ(allocator.liveBlocks(), 0u) << "allocation " << k;
    }
    // Shows that the loop really passed through many failure points and did not succeed at the
    // first try.
    EXPECT_GT(failures, 10u);
}
