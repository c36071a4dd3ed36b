#include "RuxRateTracker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "RuxRateShaperTesting.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"

namespace
{
constexpr RuxTime kMs = 1000000;
constexpr RuxTime kSecond = 1000000000;
constexpr RuxTime kT0 = 1000 * kSecond;

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new RuxRateShaperEnvironment);

class RuxRateTrackerTest : public ::testing::Test
{
protected:
    void SetUp() override { RuxRateTrackerConstruct(&tracker, kSecond, allocator.get()); }
    void TearDown() override
    {
        RuxRateTrackerDestruct(&tracker);
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
    }

    RuxTestAllocator allocator;
    RuxRateTracker tracker;
};
}  // namespace

TEST_F(RuxRateTrackerTest, RateIsTheSumOverTheWindowAndEmptiesWhenTheWindowPasses)
{
    EXPECT_EQ(allocator.liveBlocks(), 0u);  // nothing until the first update
    for (int i = 0; i < 10; ++i) RuxRateTrackerUpdateWithTime(&tracker, 1000, kT0 + i * kMs);
    EXPECT_EQ(RuxRateTrackerGetRateWithTime(&tracker, kT0 + 10 * kMs), 10000u);
    EXPECT_EQ(RuxRateTrackerGetAverage(&tracker, kT0 + 10 * kMs), 1000u);

    EXPECT_EQ(RuxRateTrackerGetRateWithTime(&tracker, kT0 + 1510 * kMs), 0u);
    EXPECT_EQ(tracker.sampleTotal.load(), 0u);
    EXPECT_EQ(tracker.sampleCount, 0u);
    EXPECT_EQ(tracker.bucketCount.load(), 0u);
    EXPECT_EQ(tracker.headIdx, 0u);
    EXPECT_EQ(tracker.tailIdx, 0u);
}

TEST_F(RuxRateTrackerTest, TheRingKeepsFiftyBucketsAndDropsTheOldest)
{
    // Each update opens a bucket: 21 ms is more than window/50 = 20 ms after the previous one.
    for (uint64_t i = 1; i <= 51; ++i)
        RuxRateTrackerUpdateWithTime(&tracker, i, kT0 + i * 21 * kMs);
    EXPECT_EQ(tracker.bucketCount.load(), 50u);
    EXPECT_EQ(tracker.sampleCount, 50u);
    EXPECT_EQ(RuxRateTrackerGetTotal(&tracker), 51u * 52 / 2 - 1);  // the first amount is gone
    EXPECT_EQ(RuxRateTrackerGetMax(&tracker, kT0 + 51 * 21 * kMs), 51u);
}

TEST_F(RuxRateTrackerTest, MaxOfOneSampleIsThatSample)
{
    RuxRateTrackerUpdateWithTime(&tracker, 7, kT0);
    EXPECT_EQ(RuxRateTrackerGetMax(&tracker, kT0), 7u);
}

TEST_F(RuxRateTrackerTest, TimeGoingBackwardsIsReportedBeyondOneBucketAndStillCounted)
{
    struct Case
    {
        RuxTime back;
        size_t messages;
    } cases[] = {{30 * kMs, 1}, {10 * kMs, 0}, {20 * kMs, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.back);
        RuxRateTracker t;
        RuxRateTrackerConstruct(&t, kSecond, allocator.get());
        LogCapture log("info");
        RuxRateTrackerUpdateWithTime(&t, 5, kT0);
        RuxRateTrackerUpdateWithTime(&t, 5, kT0 - c.back);
        EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Time has gone backwards"), c.messages);
        if (c.messages)
        {
            EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Time has gone backwards by 30.000 ms"),
                      1u);
        }
        EXPECT_EQ(t.sampleCount, 2u);
        EXPECT_EQ(RuxRateTrackerGetTotal(&t), 10u);
        RuxRateTrackerDestruct(&t);
    }
}

TEST_F(RuxRateTrackerTest, MeasuredRateUsesTheTimeTheSamplesCover)
{
    RuxTestClock clock(kT0);
    RuxRateTrackerUpdateWithTime(&tracker, 100, kT0);
    RuxRateTrackerUpdateWithTime(&tracker, 100, kT0);
    EXPECT_EQ(RuxRateTrackerGetMeasuredRate(&tracker), 0u);  // no time covered

    RuxRateTrackerUpdateWithTime(&tracker, 200, kT0 + 500 * kMs);
    clock.Advance(500 * kMs);
    EXPECT_EQ(RuxRateTrackerGetMeasuredRate(&tracker), 800u);  // 400 over half a second
    EXPECT_EQ(RuxRateTrackerGetRate(&tracker), 400u);          // 400 over the full window
}

TEST_F(RuxRateTrackerTest, AFailedLazyBuildDropsTheUpdateAndTheNextOneRetries)
{
    allocator.failOnce(1);
    RuxRateTrackerUpdateWithTime(&tracker, 5, kT0);
    EXPECT_FALSE(tracker.constructed.load());
    EXPECT_EQ(RuxRateTrackerGetRateWithTime(&tracker, kT0), 0u);
    EXPECT_EQ(RuxRateTrackerUpdateAndGetRate(&tracker, 5, kT0), 5u);

    RuxRateTracker copy;
    ASSERT_EQ(RuxRateTrackerConstructCopy(&copy, &tracker), &copy);
    EXPECT_EQ(RuxRateTrackerGetRateWithTime(&copy, kT0), 5u);
    RuxRateTrackerDestruct(&copy);
}

TEST_F(RuxRateTrackerTest, UpdatesAndQueriesFromSeveralThreads)
{
    constexpr int kThreads = 3;
    constexpr int kUpdates = 2000;
    std::atomic<bool> reading{true};
    std::thread reader(
        [&]
        {
            while (reading)
            {
                RuxRateTrackerGetRateWithTime(&tracker, kT0);
                RuxRateTrackerGetMax(&tracker, kT0);
            }
        });
    std::vector<std::thread> writers;
    for (int i = 0; i < kThreads; ++i)
        writers.emplace_back(
            [&]
            {
                for (int n = 0; n < kUpdates; ++n) RuxRateTrackerUpdateWithTime(&tracker, 1, kT0);
            });
    for (auto& w : writers) w.join();
    reading = false;
    reader.join();
    EXPECT_EQ(RuxRateTrackerGetTotal(&tracker), uint64_t{kThreads} * kUpdates);
}

TEST(RuxClockRateTrackerTest, RatesFromStoredSamples)
{
    constexpr RuxTime t = kT0;
    struct Case
    {
        const char* name;
        std::vector<std::pair<uint32_t, RuxTime>> samples;
        uint32_t rtpTs;
        RuxTime time;
        uint64_t rate;
    } cases[] = {
        {"empty", {}, 90000, t, 0},
        {"one second apart", {{0, t}}, 90000, t + kSecond, 90000},
        {"two samples", {{0, t}, {45000, t + kSecond / 2}}, 90000, t + kSecond, 90000},
        {"across the wrap", {{0xFFFFFFFFu - 44999, t}}, 45000, t + kSecond, 90000},
        {"same instant left out", {{0, t}, {7, t + kSecond}}, 90000, t + kSecond, 90000},
        {"only the same instant", {{7, t}}, 90000, t, 0},
        {"restart runs backwards", {{900000, t}}, 0, t + kSecond, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RuxTestAllocator allocator;
        RuxClockRateTracker tracker;
        RuxClockRateTrackerConstruct(&tracker, 3, allocator.get());
        for (auto [ts, time] : c.samples)
            ASSERT_TRUE(RuxClockRateTrackerUpdate(&tracker, ts, time));
        EXPECT_EQ(RuxClockRateTrackerGetRate(&tracker, c.rtpTs, c.time), c.rate);
        RuxClockRateTrackerDestruct(&tracker);
        EXPECT_EQ(allocator.liveBlocks(), 0u);
    }
}

TEST(RuxClockRateTrackerTest, KeepsTheLastSamplesOfItsSize)
{
    RuxTestAllocator allocator;
    RuxClockRateTracker tracker;
    RuxClockRateTrackerConstruct(&tracker, 3, allocator.get());
    for (uint32_t i = 0; i < 4; ++i)
        RuxClockRateTrackerUpdate(&tracker, i * 1000, kT0 + i * kSecond);
    ASSERT_EQ(RuxDeque_RuxClockRateTrackerSampleSize(&tracker.samples), 3u);
    EXPECT_EQ(RuxDeque_RuxClockRateTrackerSampleAt(&tracker.samples, 0)->rtpTs, 1000u);
    EXPECT_EQ(RuxDeque_RuxClockRateTrackerSampleAt(&tracker.samples, 2)->rtpTs, 3000u);
    RuxClockRateTrackerReset(&tracker);
    EXPECT_EQ(RuxClockRateTrackerGetRate(&tracker, 5000, kT0 + 5 * kSecond), 0u);
    RuxClockRateTrackerDestruct(&tracker);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}
