#include "RuxDelayDiffTracker.h"

#include <gtest/gtest.h>

#include <vector>

#include "RuxLogCapture.h"
#include "RuxMediaPayloadTesting.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"

using namespace mptest;

namespace
{
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new MediaPayloadEnvironment);

constexpr RuxTime kMs = 1000000;

class Tracker
{
public:
    explicit Tracker(int32_t level = 0)
    {
        EXPECT_NE(RuxDelayDiffTrackerConstruct(&t_, RuxAllocatorGetDefault()), nullptr);
        RuxDelayDiffTrackerSetMode(&t_, level);
    }
    ~Tracker() { RuxDelayDiffTrackerDestruct(&t_); }
    RuxDelayDiffTracker* get() { return &t_; }
    size_t Stored() { return RuxDeque_RuxDelayDiffSampleSize(&t_.samples); }
    // A packet sent at sendMs arriving after the given one-way delay.
    bool Calculate(RuxTime sendMs, RuxTime delayMs, uint32_t tsBase = 0)
    {
        const uint32_t ts = tsBase + static_cast<uint32_t>(sendMs * 1000);
        return RuxDelayDiffTrackerCalculateDelayDiff(&t_, ts, "test", (sendMs + delayMs) * kMs,
                                                     nullptr);
    }

private:
    RuxDelayDiffTracker t_;
};

TEST(DelayDiffTracker, PacketsCloserThanTheSpacingAreNotStored)
{
    Tracker t;
    for (RuxTime ms = 0; ms < 50; ms += 5)
        RuxDelayDiffTrackerAddPacket_(t.get(), static_cast<uint32_t>(ms * 1000), ms * kMs, nullptr);
    EXPECT_EQ(t.Stored(), 5u);
    // An arrival before the last stored one is not stored either.
    RuxDelayDiffTrackerAddPacket_(t.get(), 0, 20 * kMs, nullptr);
    EXPECT_EQ(t.Stored(), 5u);
}

TEST(DelayDiffTracker, FirstDifferenceNeedsFiveSamplesOver200Ms)
{
    struct Case
    {
        RuxTime stepMs;
        int firstReady;  // index of the first packet that answers true
    };
    for (const Case& c : {Case{10, 20}, Case{50, 4}, Case{100, 4}, Case{300, -1}})
    {
        SCOPED_TRACE(c.stepMs);
        Tracker t;
        int firstReady = -1;
        for (int i = 0; i < 30 && firstReady < 0; ++i)
            if (RuxDelayDiffTrackerAddPacket_(t.get(), static_cast<uint32_t>(i * c.stepMs * 1000),
                                              i * c.stepMs * kMs, nullptr))
                firstReady = i;
        EXPECT_EQ(firstReady, c.firstReady);
    }
}

TEST(DelayDiffTracker, SamplesOlderThanTheWindowAreDropped)
{
    Tracker t;
    for (RuxTime ms = 0; ms <= 3000; ms += 100)
        RuxDelayDiffTrackerAddPacket_(t.get(), static_cast<uint32_t>(ms * 1000), ms * kMs, nullptr);
    EXPECT_EQ(t.Stored(), 11u);
    EXPECT_EQ(t.get()->referenceTime, 2000 * kMs);
}

TEST(DelayDiffTracker, PacketHeldUpInTheSystemIsDiscarded)
{
    LogCapture log("info");
    Tracker t;
    struct Case
    {
        RuxTime readyBeforeMs;
        bool stored;
    };
    RuxTime arrival = 0;
    for (const Case& c : {Case{60, false}, Case{40, true}})
    {
        arrival += 100 * kMs;
        const size_t before = t.Stored();
        RuxTransportPacketInfo info;
        RuxTransportPacketInfoConstruct(&info, 0, arrival - c.readyBeforeMs * kMs, arrival, 0);
        RuxDelayDiffTrackerAddPacket_(t.get(), 0, arrival, &info);
        EXPECT_EQ(t.Stored(), before + (c.stored ? 1 : 0)) << c.readyBeforeMs;
    }
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Packet discarded due to system delay of 60 ms"), 1u);
    // An unknown ready time never discards.
    RuxTransportPacketInfo unknown;
    RuxTransportPacketInfoConstruct(&unknown, 0, INT64_MAX, 0, 0);
    RuxDelayDiffTrackerAddPacket_(t.get(), 0, 300 * kMs, &unknown);
    EXPECT_EQ(t.Stored(), 2u);
}

TEST(DelayDiffTracker, FlatDelayGivesNoDifferenceAcrossTheTimestampWrap)
{
    Tracker t;
    int updates = 0;
    for (RuxTime ms = 0; ms < 2000; ms += 20) updates += t.Calculate(ms, 40, 0xFFFFFFFFu - 500000);
    EXPECT_GT(updates, 50);
    EXPECT_EQ(RuxDelayDiffTrackerGetDelayDiff(t.get()), 0);
    // The arrival span settles near the window of one second.
    EXPECT_NEAR(RuxDelayDiffTrackerGetArrivalDiff(t.get()), 1000 * kMs, 100 * kMs);
}

TEST(DelayDiffTracker, GrowingDelayGivesAPositiveDifference)
{
    Tracker t;
    // 10 % queueing build-up: packets arrive 22 ms apart, so over the one-second arrival window
    // the send span is 1000 / 1.1 ms and the difference about 91 ms.
    for (RuxTime ms = 0; ms < 3000; ms += 20) t.Calculate(ms, 20 + ms / 10);
    EXPECT_NEAR(RuxDelayDiffTrackerGetDelayDiff(t.get()), 91 * kMs, 3 * kMs);
}

TEST(DelayDiffTracker, HighLevelHeldLongEnoughSwitchesToThePlainAverage)
{
    struct Case
    {
        int32_t level;
        int64_t highMs;
    };
    for (const Case& c : {Case{1, 50}, Case{2, 80}, Case{3, 50}})
    {
        SCOPED_TRACE(c.level);
        Tracker t(c.level);
        // Arrivals 60 ms apart for 20 ms of sending: the difference heads to two thirds of a
        // second, the limited average to its band of 100 ms.
        RuxTime above = 0;
        RuxTime switched = 0;
        for (RuxTime ms = 0; ms < 1000 && switched == 0; ms += 20)
        {
            t.Calculate(ms, 2 * ms);
            if (above == 0 && t.get()->limitedAverage > c.highMs * kMs)
                above = 3 * ms * kMs;
            if (!t.get()->useLimitedAverage)
                switched = 3 * ms * kMs;
        }
        ASSERT_NE(above, 0);
        ASSERT_NE(switched, 0);
        EXPECT_GE(switched - above, 200 * kMs);
        EXPECT_LT(switched - above, 260 * kMs);
        EXPECT_GT(RuxDelayDiffTrackerGetDelayDiff(t.get()), 100 * kMs);
        // Once the build-up drains below the low level the limited average is back.
        for (RuxTime ms = 1000; ms < 4000 && !t.get()->useLimitedAverage; ms += 20)
            t.Calculate(ms, 2000);
        EXPECT_TRUE(t.get()->useLimitedAverage);
    }
}

TEST(DelayDiffTracker, LevelZeroAlwaysUsesThePlainAverage)
{
    Tracker t(0);
    for (RuxTime ms = 0; ms < 400; ms += 20) t.Calculate(ms, 20);
    EXPECT_FALSE(t.get()->useLimitedAverage);
    EXPECT_EQ(RuxDelayDiffTrackerGetDelayDiff(t.get()), t.get()->averageDelayDiff);
}

TEST(DelayDiffTracker, DifferenceOverASecondIsWarnedAboutAndLimited)
{
    LogCapture log("warning");
    Tracker t(1);
    for (RuxTime ms = 0; ms < 400; ms += 20) t.Calculate(ms, 20);
    // Send timestamps stepping 600 ms back per sample: each agrees with the one before within a
    // second, the second step lies 1.24 s off the reference 420 ms of arrival before it.
    ASSERT_TRUE(RuxDelayDiffTrackerCalculateDelayDiff(t.get(), static_cast<uint32_t>(-220000),
                                                      "test", 420 * kMs, nullptr));
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "[test]: Delay difference is too large"), 0u);
    const int64_t before = t.get()->averageDelayDiff;
    ASSERT_TRUE(RuxDelayDiffTrackerCalculateDelayDiff(t.get(), static_cast<uint32_t>(-820000),
                                                      "test", 440 * kMs, nullptr));
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "[test]: Delay difference is too large"), 1u);
    EXPECT_EQ(t.get()->averageDelayDiff, (15 * before + 1000 * kMs) >> 4);
}

// Forged timestamps, each a second or more off the stream's, among the genuine packets: none is
// stored or becomes the reference, none moves the averages, and the genuine packets go on being
// measured as if they had not come.

// A tracker fed forged copies among the genuine samples holds what one fed the genuine alone does.
template <typename Tracker>
void ExpectTheSameState(Tracker& forged, Tracker& plain)
{
    EXPECT_EQ(forged.Stored(), plain.Stored());
    EXPECT_EQ(forged.get()->referenceTs, plain.get()->referenceTs);
    EXPECT_EQ(forged.get()->referenceTime, plain.get()->referenceTime);
    EXPECT_EQ(RuxDelayDiffTrackerGetDelayDiff(forged.get()),
              RuxDelayDiffTrackerGetDelayDiff(plain.get()));
    EXPECT_EQ(RuxDelayDiffTrackerGetArrivalDiff(forged.get()),
              RuxDelayDiffTrackerGetArrivalDiff(plain.get()));
}

TEST(DelayDiffTracker, TimestampOutsideTheWindowIsHeldBack)
{
    struct Case
    {
        int64_t offsetMs;  // of the forged timestamp against the genuine one
    };
    for (const Case& c : {Case{1100}, Case{-1100}, Case{700000}, Case{-2000000}})
    {
        SCOPED_TRACE(c.offsetMs);
        LogCapture log("warning");
        Tracker plain(1);
        Tracker forged(1);
        for (RuxTime ms = 0; ms < 3000; ms += 20)
        {
            const bool a = plain.Calculate(ms, 20 + ms / 10);
            const bool b = forged.Calculate(ms, 20 + ms / 10);
            EXPECT_EQ(a, b) << ms;
            if (ms % 100 == 0)
            {
                // A copy of the packet 10 ms later with its timestamp moved.
                const uint32_t ts = static_cast<uint32_t>((ms + c.offsetMs) * 1000);
                EXPECT_FALSE(RuxDelayDiffTrackerCalculateDelayDiff(
                    forged.get(), ts, "test", (ms + 30 + ms / 10) * kMs, nullptr));
            }
        }
        ExpectTheSameState(forged, plain);
        EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "Delay difference is too large"), 0u);
    }
}

// A sender whose clock starts again: the first packet of the new timestamps is held, the next
// one agrees with it and the tracker starts from it.
TEST(DelayDiffTracker, TimestampRestartFollowedByTheNextPacketStartsAgain)
{
    LogCapture log("warning");
    Tracker t(1);
    for (RuxTime ms = 0; ms < 1000; ms += 20) t.Calculate(ms, 20);
    constexpr uint32_t kNewBase = 0x80000000u;
    EXPECT_FALSE(
        RuxDelayDiffTrackerCalculateDelayDiff(t.get(), kNewBase, "test", 1020 * kMs, nullptr));
    EXPECT_GT(t.Stored(), 1u);
    EXPECT_FALSE(RuxDelayDiffTrackerCalculateDelayDiff(t.get(), kNewBase + 20000, "test",
                                                       1040 * kMs, nullptr));
    EXPECT_EQ(t.Stored(), 2u);
    EXPECT_EQ(t.get()->referenceTs, kNewBase);
    EXPECT_EQ(t.get()->referenceTime, 1020 * kMs);
    bool updated = false;
    for (RuxTime ms = 40; ms < 1000; ms += 20)
        updated |= RuxDelayDiffTrackerCalculateDelayDiff(
            t.get(), kNewBase + static_cast<uint32_t>(ms * 1000), "test", (1020 + ms) * kMs,
            nullptr);
    EXPECT_TRUE(updated);
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "Delay difference is too large"), 0u);
}

// Packets in a place of their own, a second or more off the stream, after a genuine packet of
// each 20 ms picture: a forged copy sent again and again (the same send time, later arrivals),
// copies of every picture moved by the same offset (so that each agrees with the one before it,
// but a genuine packet comes between), or the copies of a picture's several packets. None of
// them is taken: the tracker reads as the genuine stream alone. A real restart, two pictures of
// the new clock in a row, is still taken.
TEST(DelayDiffTracker, HeldTimestampIsTakenOnlyWhenALaterPictureFollowsIt)
{
    struct Case
    {
        const char* name;
        int64_t offsetMs;
        // The copies after a genuine picture, all with its send time moved by the offset: their
        // arrivals after it (ms).
        std::vector<int64_t> arrivalsMs;
        bool everyPicture;  // else every tenth picture
    };
    const Case cases[] = {
        {"one forged copy sent again", 5000, {10, 11, 12, 15}, false},
        {"one forged copy sent again, behind", -5000, {10, 12}, false},
        {"every picture copied, moved the same", 700000, {10}, true},
        {"a picture's three packets copied", -1500, {10, 11, 12}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log("warning");
        Tracker plain(1);
        Tracker forged(1);
        int copies = 0;
        for (RuxTime ms = 0; ms < 3000; ms += 20)
        {
            EXPECT_EQ(plain.Calculate(ms, 20 + ms / 10), forged.Calculate(ms, 20 + ms / 10)) << ms;
            if (ms < 400 || (!c.everyPicture && ms % 200 != 0))
                continue;
            const uint32_t ts = static_cast<uint32_t>((ms + c.offsetMs) * 1000);
            for (const int64_t after : c.arrivalsMs)
            {
                ++copies;
                EXPECT_FALSE(RuxDelayDiffTrackerCalculateDelayDiff(
                    forged.get(), ts, "test", (ms + 20 + ms / 10 + after) * kMs, nullptr))
                    << ms;
            }
        }
        ASSERT_GT(copies, 0);
        ExpectTheSameState(forged, plain);
        EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "Delay difference is too large"), 0u);
    }

    // The sender's clock starts again: the new clock's first picture is held, its second packet
    // (the same send time) confirms nothing, the next picture starts the tracker again there.
    Tracker t(1);
    for (RuxTime ms = 0; ms < 1000; ms += 20) t.Calculate(ms, 20);
    constexpr uint32_t kNewBase = 0x40000000u;
    EXPECT_FALSE(
        RuxDelayDiffTrackerCalculateDelayDiff(t.get(), kNewBase, "test", 1020 * kMs, nullptr));
    EXPECT_FALSE(
        RuxDelayDiffTrackerCalculateDelayDiff(t.get(), kNewBase, "test", 1031 * kMs, nullptr));
    EXPECT_GT(t.Stored(), 2u);
    EXPECT_FALSE(RuxDelayDiffTrackerCalculateDelayDiff(t.get(), kNewBase + 20000, "test",
                                                       1040 * kMs, nullptr));
    EXPECT_EQ(t.Stored(), 2u);
    EXPECT_EQ(t.get()->referenceTs, kNewBase);
    EXPECT_EQ(t.get()->referenceTime, 1020 * kMs);
}

// A sender stepping its timestamps back by most of a second each time makes every difference too
// large: the warning comes once a second with the count.
TEST(DelayDiffTracker, TooLargeDifferencesAreLoggedOnceASecondWithTheCount)
{
    RuxTestClock clock;
    LogCapture log("warning");
    Tracker t(1);
    for (RuxTime ms = 0; ms < 400; ms += 20) t.Calculate(ms, 20);
    uint32_t ts = 380000;
    RuxTime arrival = 400 * kMs;
    const auto step = [&](int count)
    {
        for (int i = 0; i < count; ++i)
        {
            ts -= 600000;
            arrival += 20 * kMs;
            RuxDelayDiffTrackerCalculateDelayDiff(t.get(), ts, "test", arrival, nullptr);
        }
    };
    step(40);
    const std::string text = "[test]: Delay difference is too large";
    const size_t first = log.CountContaining(RUX_LOG_WARNING, text);
    EXPECT_EQ(first, 1u);
    clock.AdvanceSeconds(1);
    step(1);
    const std::vector<std::string> lines = log.Messages(RUX_LOG_WARNING, text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find(" more since the last report)"), std::string::npos) << lines[1];
}

TEST(DelayDiffTracker, ResetWidensTheBandAndKeepsTheSamples)
{
    Tracker t(1);
    for (RuxTime ms = 0; ms < 1000; ms += 20) t.Calculate(ms, 20);
    const size_t stored = t.Stored();
    RuxDelayDiffTrackerReset(t.get());
    EXPECT_EQ(t.Stored(), stored);
    EXPECT_EQ(t.get()->bandUpper, 1000 * kMs);
    EXPECT_EQ(t.get()->bandLower, -1000 * kMs);
    EXPECT_EQ(t.get()->highThreshold, 50 * kMs);
    EXPECT_EQ(RuxDelayDiffTrackerGetArrivalDiff(t.get()), 10 * kMs);
}

TEST(DelayDiffTracker, ConstructionFailsWithoutMemory)
{
    RuxTestAllocator allocator;
    allocator.failAfter(0);
    RuxDelayDiffTracker t;
    EXPECT_EQ(RuxDelayDiffTrackerConstruct(&t, allocator.get()), nullptr);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}
}  // namespace
