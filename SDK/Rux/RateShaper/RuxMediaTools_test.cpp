/*
 * Checks the frame-rate and frame-history trackers against times the tests make up, so expiry is
 * exact and does not depend on a real clock. The frame-rate tests share a fixture that builds the
 * tracker on a counting allocator and checks at teardown that every block went back; the history
 * tests do the same by hand. Failures are provoked through the allocator or by freeing the ring,
 * and some results are read from captured log text.
 */
#include "RuxMediaTools.h"

#include <gtest/gtest.h>

#include "RuxRateShaperTesting.h"
#include "RuxTestAllocator.h"

namespace
{
// Times are in nanoseconds.
constexpr RuxTime kMs = 1000000;
constexpr RuxTime kSecond = 1000000000;
// A start well away from zero, since a zero time has a meaning of its own in the history tracker.
constexpr RuxTime kT0 = 1000 * kSecond;

class RuxFrameRateTrackerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(RuxFrameRateTrackerConstruct(&tracker, allocator.get()), &tracker);
    }
    // The tracker is destructed before the blocks are counted, so a ring left behind shows as a
    // live block.
    void TearDown() override
    {
        RuxFrameRateTrackerDestruct(&tracker);
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
    }

    RuxTestAllocator allocator;
    RuxFrameRateTracker tracker;
};
}  // namespace

TEST_F(RuxFrameRateTrackerTest, CountsDistinctFramesOfTheLastSecond)
{
    // 30 frames spread evenly over 0.99 s.
    std::vector<RuxTime> times;
    // The last frame lands at exactly 29 * 990 / 29 = 990 ms, so at that moment the whole series
    // lies within one second.
    for (int i = 0; i < 30; ++i) times.push_back(kT0 + i * 990 * kMs / 29);
    for (uint32_t i = 0; i < times.size(); ++i)
        ASSERT_TRUE(RuxFrameRateTrackerUpdateWithTime(&tracker, 3000 * i, times[i]));
    EXPECT_EQ(RuxFrameRateTrackerGetRateWithTime(&tracker, times.back()), 30u);

    // At 1490 ms the window starts at 490 ms: frames 15 to 29 remain, 15 in number. The loop
    // counts them with <=, as an entry exactly one second old still counts.
    const RuxTime later = times.back() + 500 * kMs;
    uint64_t withinSecond = 0;
    for (RuxTime t : times) withinSecond += later - t <= kSecond;
    EXPECT_LT(withinSecond, 30u);
    EXPECT_EQ(RuxFrameRateTrackerGetRateWithTime(&tracker, later), withinSecond);

    EXPECT_EQ(RuxFrameRateTrackerGetRateWithTime(&tracker, times.back() + 2 * kSecond), 0u);
    EXPECT_EQ(tracker.count, 0u);
}

TEST_F(RuxFrameRateTrackerTest, AFrameSeenTwiceCountsOnce)
{
    LogCapture log;
    RuxFrameRateTrackerUpdateWithTime(&tracker, 7, kT0);
    RuxFrameRateTrackerUpdateWithTime(&tracker, 7, kT0 + 10 * kMs);
    EXPECT_EQ(RuxFrameRateTrackerGetRateWithTime(&tracker, kT0 + 20 * kMs), 1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "frame [7] was found in the buffer, not added"),
              1u);
}

TEST_F(RuxFrameRateTrackerTest, TheRingHoldsAtMost120Frames)
{
    // 121 frames, 8 ms apart, span 960 ms, and the query comes at 968 ms: nothing has expired, so
    // the ring's size alone limits the count to 120.
    for (uint32_t i = 0; i < 121; ++i)
        ASSERT_TRUE(RuxFrameRateTrackerUpdateWithTime(&tracker, i, kT0 + i * 8 * kMs));
    EXPECT_EQ(RuxFrameRateTrackerGetRateWithTime(&tracker, kT0 + 121 * 8 * kMs), 120u);
    // Frame 0 was overwritten: it counts as new again.
    ASSERT_TRUE(RuxFrameRateTrackerUpdateWithTime(&tracker, 0, kT0 + 121 * 8 * kMs));
    EXPECT_EQ(RuxFrameRateTrackerGetRateWithTime(&tracker, kT0 + 121 * 8 * kMs), 120u);
}

TEST_F(RuxFrameRateTrackerTest, WithoutItsRingTheTrackerRefusesAndReadsZero)
{
    RuxFrameRateTrackerFree(&tracker);
    EXPECT_FALSE(RuxFrameRateTrackerUpdateWithTime(&tracker, 1, kT0));
    EXPECT_EQ(RuxFrameRateTrackerGetRateWithTime(&tracker, kT0), 0u);
    ASSERT_TRUE(RuxFrameRateTrackerAllocate(&tracker));
    // A second allocation is refused while a ring exists.
    EXPECT_FALSE(RuxFrameRateTrackerAllocate(&tracker));
    EXPECT_TRUE(RuxFrameRateTrackerUpdateWithTime(&tracker, 1, kT0));

    RuxFrameRateTracker copy;
    ASSERT_EQ(RuxFrameRateTrackerConstructCopy(&copy, &tracker), &copy);
    EXPECT_EQ(RuxFrameRateTrackerGetRateWithTime(&copy, kT0), 1u);
    // The copy has a ring of its own; teardown would report a bad free if both trackers gave back
    // the same one.
    RuxFrameRateTrackerDestruct(&copy);
}

TEST(RuxFrameHistoryTrackerTest, FramesAreForgottenAfterTwoAndAHalfSeconds)
{
    RuxTestAllocator allocator;
    RuxFrameHistoryTracker tracker;
    ASSERT_EQ(RuxFrameHistoryTrackerConstruct(&tracker, allocator.get()), &tracker);
    uint8_t data[RUX_MEDIA_FRAME_DATA_SIZE];
    // No byte of the pattern is zero, so an output buffer left untouched cannot compare equal.
    for (int i = 0; i < RUX_MEDIA_FRAME_DATA_SIZE; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);

    ASSERT_TRUE(RuxFrameHistoryTrackerAddFrame(&tracker, 5, 42, data, kT0));
    // The same frame number under another source with other data: a lookup that ignored the source
    // could return the wrong bytes.
    uint8_t other[RUX_MEDIA_FRAME_DATA_SIZE] = {};
    ASSERT_TRUE(RuxFrameHistoryTrackerAddFrame(&tracker, 6, 42, other, kT0));

    // The lookup at 2400 ms cleans up and keeps the frame. At 2900 ms it is too old, but the last
    // clean-up was 500 ms ago, so it is still found; at 3500 ms the next clean-up removes it.
    struct Step
    {
        uint32_t source;
        RuxTime at;
        bool found;
    } steps[] = {
        {5, kT0 + 2400 * kMs, true},
        {7, kT0 + 2400 * kMs, false},
        {5, kT0 + 2900 * kMs, true},  // clean-up at most once per second
        {5, kT0 + 3500 * kMs, false},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.at);
        uint8_t out[RUX_MEDIA_FRAME_DATA_SIZE] = {};
        EXPECT_EQ(RuxFrameHistoryTrackerHasFrame(&tracker, s.source, 42, out, s.at), s.found);
        if (s.found)
        {
            EXPECT_EQ(0, memcmp(out, data, sizeof data));
        }
    }

    RuxFrameHistoryTracker copy;
    ASSERT_EQ(RuxFrameHistoryTrackerConstructCopy(&copy, &tracker), &copy);
    RuxFrameHistoryTrackerDestruct(&copy);
    RuxFrameHistoryTrackerDestruct(&tracker);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
}

TEST(RuxFrameHistoryTrackerTest, AFailedInsertionIsReportedAndChangesNothing)
{
    RuxTestAllocator allocator;
    RuxFrameHistoryTracker tracker;
    ASSERT_EQ(RuxFrameHistoryTrackerConstruct(&tracker, allocator.get()), &tracker);
    uint8_t data[RUX_MEDIA_FRAME_DATA_SIZE] = {};
    LogCapture log("error");
    // The next allocation fails, so the add cannot get its entry.
    allocator.failAfter(0);
    EXPECT_FALSE(RuxFrameHistoryTrackerAddFrame(&tracker, 1, 1, data, kT0));
    EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, "Failed to add frame to Frame Track buffer"), 1u);
    allocator.failAfter(-1);
    // The allocator works again here, so a miss shows that the failed add left no entry behind.
    EXPECT_FALSE(RuxFrameHistoryTrackerHasFrame(&tracker, 1, 1, data, kT0));
    RuxFrameHistoryTrackerDestruct(&tracker);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}
