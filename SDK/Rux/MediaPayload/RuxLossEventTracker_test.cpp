#include "RuxLossEventTracker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "RuxLogCapture.h"
#include "RuxMediaPayloadTesting.h"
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
    Tracker() { RuxLossEventTrackerConstruct(&t_); }
    ~Tracker() { RuxLossEventTrackerDestruct(&t_); }
    // Feeds one packet arriving at seq milliseconds (or the given time); answers newLossEvent.
    bool Feed(uint32_t seq, uint32_t rttUs = 1000, RuxTime time = -1)
    {
        bool newLossEvent = true;
        RuxLossEventTrackerUpdate(&t_, seq, rttUs, time < 0 ? seq * kMs : time, &newLossEvent);
        return newLossEvent;
    }
    std::vector<bool> FeedAll(const std::vector<uint32_t>& seqs)
    {
        std::vector<bool> events;
        for (uint32_t s : seqs) events.push_back(Feed(s));
        return events;
    }
    RuxLossEventTracker* get() { return &t_; }

private:
    RuxLossEventTracker t_;
};

TEST(LossEventTracker, InOrderPacketsSettleWithoutLoss)
{
    Tracker t;
    EXPECT_EQ(t.FeedAll({1, 2, 3}), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(t.get()->numRecent, 0u);
    EXPECT_TRUE(t.get()->beforeRecent.recvd);
    EXPECT_EQ(t.get()->beforeRecent.seq, 3u);
    EXPECT_EQ(t.get()->numIntervals, 1u);
    EXPECT_EQ(RuxLossEventTrackerIntervalLength(t.get(), 0), 3u);
    EXPECT_EQ(RuxLossEventTrackerGetLossEventRate(t.get()), 0u);
    EXPECT_EQ(RuxLossEventTrackerGetReceived(t.get()), 3u);
    EXPECT_EQ(RuxLossEventTrackerGetExpected(t.get()), 3u);
}

TEST(LossEventTracker, PacketIsLostOnceThreeLaterOnesArrived)
{
    Tracker t;
    EXPECT_EQ(t.FeedAll({1, 3, 4}), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(t.get()->numIntervals, 1u);
    EXPECT_EQ(t.get()->numRecent, 3u);
    EXPECT_TRUE(t.Feed(5));
    EXPECT_EQ(t.get()->numIntervals, 2u);
    EXPECT_EQ(t.get()->intervals[t.get()->latestInterval].seqStart, 2u);
    EXPECT_EQ(t.get()->beforeRecent.seq, 5u);
    EXPECT_EQ(t.get()->numRecent, 0u);
    // The loss time lies between packets 1 and 5 in proportion to the sequence distance.
    EXPECT_EQ(t.get()->intervals[t.get()->latestInterval].startTime, 2 * kMs);
    EXPECT_EQ(RuxLossEventTrackerGetExpected(t.get()) - RuxLossEventTrackerGetReceived(t.get()),
              1u);
}

TEST(LossEventTracker, LatePacketFillsTheHole)
{
    Tracker t;
    EXPECT_EQ(t.FeedAll({1, 3, 2, 4, 5, 6}), std::vector<bool>(6, false));
    EXPECT_EQ(t.get()->numIntervals, 1u);
    EXPECT_EQ(t.get()->beforeRecent.seq, 6u);
    EXPECT_EQ(RuxLossEventTrackerGetLossEventRate(t.get()), 0u);
}

TEST(LossEventTracker, GapWiderThanTheWindowLosesTheOlderPacketsAtOnce)
{
    Tracker t;
    EXPECT_EQ(t.FeedAll({1, 6}), (std::vector<bool>{false, true}));
    EXPECT_EQ(t.get()->numIntervals, 2u);
    EXPECT_EQ(t.get()->numRecent, 3u);
    // 4 and 5 stay in the window and can still arrive.
    EXPECT_EQ(t.FeedAll({4, 5}), (std::vector<bool>{false, false}));
    EXPECT_EQ(t.get()->numRecent, 0u);
    EXPECT_EQ(t.get()->beforeRecent.seq, 6u);
    EXPECT_EQ(t.get()->numIntervals, 2u);
}

TEST(LossEventTracker, DuplicatesAndStalePacketsAreIgnoredWithAnInfoLine)
{
    RuxTestClock clock;
    LogCapture log("info");
    Tracker t;
    t.FeedAll({1, 2, 3});
    EXPECT_FALSE(t.Feed(3));
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "ignoring out-of-order or duplicate packet 3:"),
              1u);
    EXPECT_EQ(t.get()->beforeRecent.seq, 3u);
    // A packet three or more behind the newest of the window is stale too.
    t.FeedAll({5, 6, 7});
    EXPECT_EQ(t.get()->numRecent, 0u);
    EXPECT_EQ(t.get()->numIntervals, 2u);
    clock.AdvanceSeconds(1);  // the line comes once a second
    t.Feed(4);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "ignoring out-of-order or duplicate packet 4:"),
              1u);
    EXPECT_EQ(t.get()->numIntervals, 2u);
}

TEST(LossEventTracker, LargeJumpMarksBadSequenceAndItsSuccessorRestartsCounters)
{
    Tracker t;
    t.FeedAll({9, 10});
    t.Feed(5000);
    EXPECT_EQ(t.get()->badSeq, 5001u);
    EXPECT_EQ(t.get()->maxSeq, 10u);
    t.Feed(5001);
    EXPECT_EQ(t.get()->baseSeq, 5001u);
    EXPECT_EQ(t.get()->maxSeq, 5001u);
    EXPECT_EQ(RuxLossEventTrackerGetReceived(t.get()), 1u);
    EXPECT_EQ(RuxLossEventTrackerGetExpected(t.get()), 1u);
}

TEST(LossEventTracker, ExpectedCountsAcrossTheWrap)
{
    struct Case
    {
        uint32_t first;
        uint32_t count;
    };
    for (const Case& c : {Case{0, 3}, Case{(1u << 24) - 2, 5}, Case{(1u << 24) - 1, 1}})
    {
        SCOPED_TRACE(c.first);
        Tracker t;
        for (uint32_t i = 0; i < c.count; ++i) t.Feed((c.first + i) & 0xFFFFFF, 1000, i * kMs);
        EXPECT_EQ(RuxLossEventTrackerGetExpected(t.get()), c.count);
        EXPECT_EQ(RuxLossEventTrackerGetReceived(t.get()), c.count);
        EXPECT_EQ(t.get()->numIntervals, 1u);
    }
}

TEST(LossEventTracker, LossesWithinTheIntervalRttFormOneEvent)
{
    struct Case
    {
        uint32_t rttUs;
        uint64_t intervals;
    };
    // Losses at 2 ms and 6 ms: one event when the rtt reaches past 6 ms, two otherwise.
    for (const Case& c : {Case{10000, 2}, Case{4000, 2}, Case{3000, 3}})
    {
        SCOPED_TRACE(c.rttUs);
        Tracker t;
        std::vector<bool> events;
        for (uint32_t s : {1, 3, 4, 5, 7, 8, 9}) events.push_back(t.Feed(s, c.rttUs));
        EXPECT_EQ(t.get()->numIntervals, c.intervals);
        EXPECT_EQ(events[3], true);
        EXPECT_EQ(events[6], c.intervals == 3);
    }
}

TEST(LossEventTracker, RateWeighsTheIntervals)
{
    Tracker t;
    // Losses at 100, 200 and 300 leave intervals 100, 100, 100 and an open one of 50.
    for (uint32_t s = 0; s < 350; ++s)
        if (s != 100 && s != 200 && s != 300)
            t.Feed(s);
    ASSERT_EQ(t.get()->numIntervals, 4u);
    EXPECT_EQ(RuxLossEventTrackerIntervalLength(t.get(), 0), 50u);
    for (uint64_t k = 1; k < 4; ++k) EXPECT_EQ(RuxLossEventTrackerIntervalLength(t.get(), k), 100u);
    // W = 30, I0 = 2500, I1 = 3000.
    EXPECT_EQ(RuxLossEventTrackerGetLossEventRate(t.get()),
              static_cast<uint32_t>((30ull << 32) / 3000));
}

TEST(LossEventTracker, EveryOtherPacketLostGivesAHalf)
{
    Tracker t;
    for (uint32_t s = 0; s < 200; s += 2) t.Feed(s, 0);
    EXPECT_EQ(t.get()->numIntervals, static_cast<uint64_t>(RUX_LOSS_EVENT_TRACKER_NINTERVALS));
    // Intervals of length 2: p = W / (2 W) = 1/2.
    EXPECT_EQ(RuxLossEventTrackerGetLossEventRate(t.get()), 0x80000000u);
}

TEST(LossEventTracker, LargeGapIsWarnedAbout)
{
    LogCapture log("warning");
    Tracker t;
    t.Feed(1);
    t.Feed(70000);
    EXPECT_EQ(
        log.CountContaining(RUX_LOG_WARNING, "Session sequence number gap of 69999 (> 65535)"), 1u);
}
// The longest forward jump the 24-bit numbers allow leaves over eight million packets lost by
// one arriving packet. These figures are what recording each loss by itself gives.
TEST(LossEventTracker, LongestJumpGivesThePerLossEvents)
{
    constexpr uint32_t kJump = (1u << 23) - 1;
    struct Case
    {
        uint32_t rttUs;
        RuxTime jumpTime;
        uint32_t rate;
        std::vector<uint32_t> lengths;
        uint32_t openStart;
    };
    const Case cases[] = {
        {1000000, 2002 * kMs, 1024, {4194300, 4194304, 2}, 4194316},
        {1000,
         2002 * kMs,
         1023830,
         {2799, 4195, 4195, 4195, 4195, 4195, 4195, 4195, 4195},
         8385817},
        {0, 2002 * kMs, 0xFFFFFFFFu, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 8388615},
        {0, 2003000, 1536019, {2794, 2796, 2796, 2796, 2797, 2796, 2796, 2796, 2796}, 8385822},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rttUs);
        SCOPED_TRACE(c.jumpTime);
        Tracker t;
        t.Feed(10, c.rttUs, 1 * kMs);
        t.Feed(11, c.rttUs, 2 * kMs);
        // The jump is held until the next packet follows it; then it is taken as it came.
        EXPECT_FALSE(t.Feed(11 + kJump, c.rttUs, c.jumpTime));
        EXPECT_EQ(t.get()->numIntervals, 1u);
        EXPECT_TRUE(t.Feed(12 + kJump, c.rttUs, c.jumpTime + kMs));
        ASSERT_EQ(t.get()->numIntervals, c.lengths.size());
        for (uint64_t k = 0; k < c.lengths.size(); ++k)
            EXPECT_EQ(RuxLossEventTrackerIntervalLength(t.get(), k), c.lengths[k]) << k;
        EXPECT_EQ(t.get()->intervals[t.get()->latestInterval].seqStart, c.openStart);
        EXPECT_EQ(RuxLossEventTrackerGetLossEventRate(t.get()), c.rate);
    }
}

// A peer that sends nothing but longest jumps, each followed by its successor so that it is
// taken, must not buy millions of steps per packet: done loss by loss, these packets take minutes.
TEST(LossEventTracker, LongestJumpsStayCheap)
{
    constexpr uint32_t kJump = (1u << 23) - 1;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t rttUs : {0u, 1u, 1000u})
    {
        Tracker t;
        uint32_t seq = 0;
        for (int i = 0; i < 200; ++i)
        {
            t.Feed(seq, rttUs, (2 * i + 1) * kMs);
            t.Feed((seq + 1) & (RUX_LOSS_EVENT_TRACKER_SEQ_MODULUS - 1), rttUs, (2 * i + 2) * kMs);
            seq = (seq + 1 + kJump) & (RUX_LOSS_EVENT_TRACKER_SEQ_MODULUS - 1);
        }
        EXPECT_EQ(t.get()->numIntervals, static_cast<uint64_t>(RUX_LOSS_EVENT_TRACKER_NINTERVALS));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

constexpr uint32_t kSeqMask = RUX_LOSS_EVENT_TRACKER_SEQ_MODULUS - 1;

// What the rate control reads of a tracker, besides the counters.
void ExpectSameWindow(RuxLossEventTracker* a, RuxLossEventTracker* b)
{
    EXPECT_EQ(a->beforeRecent.seq, b->beforeRecent.seq);
    EXPECT_EQ(a->numRecent, b->numRecent);
    ASSERT_EQ(a->numIntervals, b->numIntervals);
    for (uint64_t k = 0; k < a->numIntervals; ++k)
        EXPECT_EQ(RuxLossEventTrackerIntervalLength(a, k), RuxLossEventTrackerIntervalLength(b, k))
            << k;
    EXPECT_EQ(RuxLossEventTrackerGetLossEventRate(a), RuxLossEventTrackerGetLossEventRate(b));
    EXPECT_EQ(RuxLossEventTrackerGetExpected(a), RuxLossEventTrackerGetExpected(b));
}

// A copy of a genuine packet with its number moved beyond the window, among genuine packets with
// some losses: the window, the loss intervals and the expected count stay what the genuine
// packets alone make them (received counts the forged one too); the gap is warned about once, and
// no genuine packet is ignored as stale.
TEST(LossEventTracker, ForgedNumberBeyondTheWindowDoesNotBecomeTheReference)
{
    for (const uint32_t offset : {7700000u, 16777216u - 7700000u, 3000u, 16777216u - 101u, 70000u})
    {
        SCOPED_TRACE(offset);
        LogCapture log("info");
        Tracker plain;
        Tracker forged;
        for (uint32_t s = 1473700; s < 1474700; ++s)
        {
            if (s % 97 == 0)
                continue;  // genuine losses
            plain.Feed(s);
            forged.Feed(s);
            if (s == 1473801)
                forged.Feed((s + offset) & kSeqMask, 1000, s * kMs + kMs / 2);
        }
        ExpectSameWindow(forged.get(), plain.get());
        EXPECT_EQ(RuxLossEventTrackerGetReceived(forged.get()),
                  RuxLossEventTrackerGetReceived(plain.get()) + 1);
        EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "ignoring out-of-order or duplicate packet"),
                  0u);
        EXPECT_LE(log.CountContaining(RUX_LOG_WARNING, "Session sequence number gap of"), 1u);
    }
}

// A sender that starts again elsewhere: the first packet is held, the next one follows it and the
// window starts again there. Ahead, the gap is lost as any gap is; behind, the window moves back
// and the open interval keeps its length.
TEST(LossEventTracker, JumpFollowedByTheNextPacketRestartsTheWindow)
{
    struct Case
    {
        uint32_t restart;
        uint64_t intervals;  // after the restart
        uint32_t openLength;
    };
    // Before the restart: 100..199 without 150, an open interval of 50. Behind, the held packet
    // takes the place of 199 and two follow it; ahead, the open interval runs from 200 to 60002.
    for (const Case& c : {Case{20, 2, 52}, Case{60000, 3, 59803}, Case{16777000, 2, 52}})
    {
        SCOPED_TRACE(c.restart);
        LogCapture log("info");
        Tracker t;
        for (uint32_t s = 100; s < 200; ++s)
            if (s != 150)
                t.Feed(s);
        ASSERT_EQ(t.get()->numIntervals, 2u);
        ASSERT_EQ(RuxLossEventTrackerIntervalLength(t.get(), 0), 50u);
        // A round trip of a second: the losses of a jump ahead make one event.
        EXPECT_FALSE(t.Feed(c.restart, 1000000, 300 * kMs));
        EXPECT_EQ(t.get()->beforeRecent.seq, 199u);
        t.Feed(c.restart + 1, 1000000, 301 * kMs);
        t.Feed(c.restart + 2, 1000000, 302 * kMs);
        EXPECT_EQ(t.get()->beforeRecent.seq, c.restart + 2);
        EXPECT_EQ(t.get()->numRecent, 0u);
        EXPECT_EQ(t.get()->numIntervals, c.intervals);
        EXPECT_EQ(RuxLossEventTrackerIntervalLength(t.get(), 0), c.openLength);
        EXPECT_EQ(t.get()->baseSeq, c.restart + 1);
        EXPECT_EQ(RuxLossEventTrackerGetExpected(t.get()), 2u);
        EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "ignoring out-of-order or duplicate packet"),
                  0u);
    }
}

// A flood of forged numbers among a genuine stream: the gap is logged once a second with the
// count, and once the flood stops the genuine packets log nothing and the tracker reads as if
// the flood had not come.
TEST(LossEventTracker, FloodOfForgedNumbersIsLoggedOnceASecondAndLeavesNoTrace)
{
    RuxTestClock clock;
    LogCapture log("info");
    Tracker plain;
    Tracker forged;
    uint32_t s = 1000;
    uint32_t x = 12345;
    const auto run = [&](int packets, bool flood)
    {
        for (int i = 0; i < packets; ++i, ++s)
        {
            plain.Feed(s);
            forged.Feed(s);
            if (!flood)
                continue;
            x = x * 1103515245u + 12345u;
            const uint32_t jump = 3000 + (x >> 8) % (RUX_LOSS_EVENT_TRACKER_SEQ_MODULUS - 3100);
            forged.Feed((s + jump) & kSeqMask, 1000, s * kMs + kMs / 2);
        }
    };
    run(1000, true);
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "Session sequence number gap of"), 1u);
    clock.AdvanceSeconds(1);
    run(1, true);
    const std::vector<std::string> lines =
        log.Messages(RUX_LOG_WARNING, "Session sequence number gap of");
    ASSERT_EQ(lines.size(), 2u);
    // Gaps of at most 65535 are not warned about: the count is of those above.
    EXPECT_NE(lines[1].find(" more since the last report)"), std::string::npos) << lines[1];
    clock.AdvanceSeconds(1);
    run(1000, false);
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "Session sequence number gap of"), 2u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "ignoring out-of-order or duplicate packet"), 0u);
    ExpectSameWindow(forged.get(), plain.get());
}

// A copy of every genuine packet with its number moved by the same offset beyond the window,
// each arriving just after its original: the copies follow one another in their own numbering,
// but a genuine packet always comes between two of them, so none restarts the stream. The
// tracker reads as the genuine stream alone, across the 2^24 wrap too, and no genuine packet is
// stale.
TEST(LossEventTracker, ShiftedCopiesAmongTheGenuinePacketsNeverTakeOver)
{
    struct Case
    {
        uint32_t first;  // of the genuine stream
        uint32_t offset;
    };
    for (const Case& c : {Case{1473700, 7700000u}, Case{1473700, 16777216u - 7700000u},
                          Case{1473700, 3000u}, Case{1473700, 16777216u - 101u},
                          Case{16777216u - 500u, 70000u}, Case{300, 16777216u - 70000u}})
    {
        SCOPED_TRACE(testing::Message() << c.first << " + " << c.offset);
        RuxTestClock clock;
        LogCapture log("info");
        Tracker plain;
        Tracker forged;
        uint64_t copies = 0;
        for (uint32_t n = 0; n < 1000; ++n)
        {
            const uint32_t s = (c.first + n) & kSeqMask;
            if (n % 97 == 50)
                continue;  // genuine losses
            const RuxTime at = (n + 1) * kMs;
            bool event = false;
            RuxLossEventTrackerUpdate(plain.get(), s, 1000, at, &event);
            RuxLossEventTrackerUpdate(forged.get(), s, 1000, at, &event);
            RuxLossEventTrackerUpdate(forged.get(), (s + c.offset) & kSeqMask, 1000, at + kMs / 2,
                                      &event);
            EXPECT_FALSE(event) << n;
            EXPECT_TRUE(RuxLossEventTrackerLastHeld(forged.get())) << n;
            ++copies;
        }
        ExpectSameWindow(forged.get(), plain.get());
        EXPECT_EQ(RuxLossEventTrackerGetReceived(forged.get()),
                  RuxLossEventTrackerGetReceived(plain.get()) + copies);
        EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "ignoring out-of-order or duplicate packet"),
                  0u);
        EXPECT_LE(log.CountContaining(RUX_LOG_WARNING, "Session sequence number gap of"), 1u);
    }
}

// A run of forged packets in a place of their own, with no genuine packet between them, reads
// as a sender that started again; once the run stops the genuine packets take the stream back
// after two of them, and from then on log nothing and are all counted without a gap.
TEST(LossEventTracker, BurstOfForgedPacketsThenGenuineOnesResynchronises)
{
    for (const uint32_t offset : {7700000u, 16777216u - 7700000u, 16777216u - 1000u})
    {
        SCOPED_TRACE(offset);
        RuxTestClock clock;
        LogCapture log("info");
        Tracker t;
        uint32_t s = 16777216u - 300u;  // the genuine stream wraps during the test
        for (int n = 0; n < 100; ++n, s = (s + 1) & kSeqMask) t.Feed(s);
        for (int n = 0; n < 200; ++n) t.Feed((s + offset + n) & kSeqMask, 1000, s * kMs);
        for (int n = 0; n < 2; ++n, s = (s + 1) & kSeqMask) t.Feed(s);
        clock.AdvanceSeconds(2);
        const size_t gapLines = log.CountContaining(RUX_LOG_WARNING, "Session sequence number gap");
        EXPECT_LE(gapLines, 1u);
        const uint64_t received = RuxLossEventTrackerGetReceived(t.get());
        const uint64_t expected = RuxLossEventTrackerGetExpected(t.get());
        for (int n = 0; n < 1000; ++n, s = (s + 1) & kSeqMask)
        {
            t.Feed(s);
            EXPECT_FALSE(RuxLossEventTrackerLastHeld(t.get())) << n;
        }
        EXPECT_EQ(t.get()->beforeRecent.seq, (s - 1) & kSeqMask);
        EXPECT_EQ(t.get()->numRecent, 0u);
        EXPECT_EQ(RuxLossEventTrackerGetReceived(t.get()) - received, 1000u);
        EXPECT_EQ(RuxLossEventTrackerGetExpected(t.get()) - expected, 1000u);
        EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "Session sequence number gap"), gapLines);
        EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "ignoring out-of-order or duplicate packet"),
                  0u);
    }
}
}  // namespace
