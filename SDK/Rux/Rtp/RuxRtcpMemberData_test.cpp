#include "RuxRtcpMemberData.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "RuxRtpTesting.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"

namespace
{
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new rtptest::RtpEnvironment);

constexpr uint32_t kRate = 90000;

// RFC 3550 appendix A.1, A.3 and A.8 as the RFC writes them. The three switches turn on this
// system's departures: no probation, the first packet of a jump that does not restart counts as
// received, and a packet within the window ends the wait for a jump's successor. A source's first
// packet gives the jitter estimator its first transit time, as section 6.4.1 defines D only between
// two packets.
struct A1Source
{
    bool probationEnabled = true;
    bool countJumpPacket = false;
    bool inWindowEndsJump = false;
    bool lastWasJump = false;  // the last packet was a jump beyond the window, not confirmed
    bool started = false;
    uint16_t maxSeq = 0;
    uint32_t cycles = 0;
    uint32_t baseSeq = 0;
    uint32_t badSeq = 0;
    uint32_t probation = 0;
    uint32_t received = 0;
    uint32_t expectedPrior = 0;
    uint32_t receivedPrior = 0;
    bool haveTransit = false;
    uint32_t transit = 0;
    uint32_t jitter = 0;

    static constexpr uint32_t RTP_SEQ_MOD = 1 << 16;
    static constexpr int MAX_DROPOUT = 3000;
    static constexpr int MAX_MISORDER = 100;
    static constexpr int MIN_SEQUENTIAL = 2;

    void init_seq(uint16_t seq)
    {
        baseSeq = seq;
        maxSeq = seq;
        badSeq = RTP_SEQ_MOD + 1;
        cycles = 0;
        received = 0;
        receivedPrior = 0;
        expectedPrior = 0;
    }

    int update_seq(uint16_t seq)
    {
        if (!started)
        {
            started = true;
            init_seq(seq);
            if (!probationEnabled)
            {
                received++;
                return 1;
            }
            maxSeq = uint16_t(seq - 1);
            probation = MIN_SEQUENTIAL;
        }
        const uint16_t udelta = uint16_t(seq - maxSeq);
        lastWasJump = false;
        if (probation)
        {
            if (seq == uint16_t(maxSeq + 1))
            {
                probation--;
                maxSeq = seq;
                if (probation == 0)
                {
                    init_seq(seq);
                    received++;
                    return 1;
                }
            }
            else
            {
                probation = MIN_SEQUENTIAL - 1;
                maxSeq = seq;
            }
            return 0;
        }
        else if (udelta < MAX_DROPOUT)
        {
            if (seq < maxSeq)
                cycles += RTP_SEQ_MOD;
            maxSeq = seq;
            if (inWindowEndsJump)
                badSeq = RTP_SEQ_MOD + 1;
        }
        else if (udelta <= RTP_SEQ_MOD - MAX_MISORDER)
        {
            if (seq == badSeq)
            {
                init_seq(seq);
            }
            else
            {
                badSeq = (seq + 1) & (RTP_SEQ_MOD - 1);
                lastWasJump = true;
                if (!countJumpPacket)
                    return 0;
            }
        }
        else if (inWindowEndsJump)
        {
            badSeq = RTP_SEQ_MOD + 1;
        }
        received++;
        return 1;
    }

    void jitter_update(uint32_t arrival, uint32_t timestamp)
    {
        // As RFC 3550 A.8, with the wrap of 32-bit arithmetic made explicit.
        const uint32_t t = arrival - timestamp;
        const int64_t d = int32_t(t - transit);
        transit = t;
        if (!haveTransit)
        {
            haveTransit = true;
            return;
        }
        jitter += uint32_t(d < 0 ? -d : d) - ((jitter + 8) >> 4);
    }

    struct Block
    {
        uint32_t extendedMax;
        int32_t lost;
        uint8_t fraction;
        uint32_t jitter;
    };
    Block report()
    {
        const uint32_t extended_max = cycles + maxSeq;
        const uint32_t expected = extended_max - baseSeq + 1;
        int64_t lost = int64_t(expected) - int64_t(received);
        if (lost > 0x7fffff)
            lost = 0x7fffff;
        else if (lost < -0x800000)
            lost = -0x800000;
        const uint32_t expected_interval = expected - expectedPrior;
        expectedPrior = expected;
        const uint32_t received_interval = received - receivedPrior;
        receivedPrior = received;
        const int32_t lost_interval = int32_t(expected_interval - received_interval);
        uint8_t fraction = 0;
        if (expected_interval != 0 && lost_interval > 0)
            fraction = uint8_t((uint32_t(lost_interval) << 8) / expected_interval);
        return {extended_max, int32_t(lost), fraction, jitter >> 4};
    }
};

class Header
{
public:
    Header() { RuxRtpHeaderConstruct(&h_, RuxAllocatorGetDefault()); }
    ~Header() { RuxRtpHeaderDestruct(&h_); }
    RuxRtpHeader* Set(uint16_t seq, uint32_t timestamp = 0)
    {
        h_.sequenceNumber = seq;
        h_.timestamp = timestamp;
        return &h_;
    }

private:
    RuxRtpHeader h_;
};

class Remote
{
public:
    explicit Remote(RuxAllocator* allocator = RuxAllocatorGetDefault())
    {
        EXPECT_TRUE(RuxRtcpRemoteMemberConstruct(&m, 0x1234, kRate, allocator));
    }
    ~Remote() { RuxRtcpRemoteMemberDestruct(&m); }
    void Receive(std::initializer_list<int> seqs, uint32_t timestamp = 0)
    {
        for (int s : seqs)
            EXPECT_TRUE(
                RuxRtcpRemoteMemberUpdateFromRtp(&m, header.Set(uint16_t(s), timestamp), nullptr));
    }
    RuxRtcpReportBlock Block()
    {
        RuxRtcpReportBlock b{};
        EXPECT_TRUE(RuxRtcpRemoteMemberPopulateReportBlock(&m, &b));
        return b;
    }
    RuxRtcpRemoteMember m;
    Header header;
};

class MembersTest : public ::testing::Test
{
protected:
    RuxTestClock clock;
};

TEST_F(MembersTest, ReportBlocksMatchTheRfcOnAGeneratedTrace)
{
    // Loss, reordering, duplicates, the wrap, jumps that are not confirmed and a restart.
    std::mt19937 rng(3550);
    std::vector<uint16_t> seqs;
    uint32_t next = 65000;
    for (int i = 0; i < 3000; ++i)
    {
        const uint32_t r = rng() % 100;
        if (r < 5)
            next += 1 + rng() % 4;  // loss
        if (r >= 5 && r < 8 && !seqs.empty())
            seqs.push_back(uint16_t(seqs.back() - 1 - rng() % 20));  // late or duplicate
        if (r == 8)
            seqs.push_back(uint16_t(next + 10000));  // a stray jump
        if (r == 10)
        {
            // A stray jump and its successor with a packet of the stream between them.
            seqs.push_back(uint16_t(next + 10000));
            seqs.push_back(uint16_t(next++));
            seqs.push_back(uint16_t(next + 10000));
        }
        if (i == 2000)
            next += 20000;  // restart: two sequential packets after the jump
        seqs.push_back(uint16_t(next++));
        if (r == 9)
            seqs.push_back(seqs.back());  // duplicate
    }

    Remote member;
    A1Source oracle;
    oracle.probationEnabled = false;
    oracle.countJumpPacket = true;
    oracle.inWindowEndsJump = true;
    const RuxTime reference = clock.Now();
    uint32_t timestamp = 0;
    size_t blocks = 0;
    bool wrapped = false;
    for (size_t i = 0; i < seqs.size(); ++i)
    {
        clock.Advance(RuxTimeFromMicroseconds(15000 + rng() % 10000));
        timestamp += 1800;
        member.Receive({seqs[i]}, timestamp);
        oracle.update_seq(seqs[i]);
        wrapped = wrapped || oracle.cycles != 0;
        const uint32_t arrival = uint32_t((clock.Now() - reference) * kRate / 1000000000);
        // A jump that is not confirmed is no valid packet of the source (RFC 3550 A.1 answers
        // 0): its timestamp does not enter the jitter (A.8) either.
        if (!oracle.lastWasJump)
            oracle.jitter_update(arrival, timestamp);
        if (i % 97 != 96)
            continue;
        const RuxRtcpReportBlock b = member.Block();
        const A1Source::Block o = oracle.report();
        ASSERT_EQ(o.extendedMax, b.extendedHighestSeqNum) << i;
        ASSERT_EQ(o.lost, RuxRtcpReportBlockGetCumulativeLost(&b)) << i;
        ASSERT_EQ(o.fraction, b.fractionLost) << i;
        ASSERT_EQ(o.jitter, b.jitter) << i;
        ++blocks;
    }
    EXPECT_GT(blocks, 30u);
    EXPECT_TRUE(wrapped);
    EXPECT_LT(oracle.baseSeq, 65000u);  // the restart
}

// Timestamps are the sender's: transit differences of half the range and more must wrap, not
// overflow, and still follow the RFC's estimator.
TEST_F(MembersTest, JitterFollowsTimestampsThatJumpByHalfTheRange)
{
    const std::vector<uint32_t> timestamps = {0,          0x80000000, 0,          0x7fffffff,
                                              0xffffffff, 0x80000001, 0x12345678, 0x92345678};
    Remote member;
    A1Source oracle;
    const RuxTime reference = clock.Now();
    for (size_t i = 0; i < timestamps.size(); ++i)
    {
        clock.Advance(RuxTimeFromMilliseconds(20));
        member.Receive({int(i)}, timestamps[i]);
        const uint32_t arrival = uint32_t((clock.Now() - reference) * kRate / 1000000000);
        oracle.jitter_update(arrival, timestamps[i]);
        EXPECT_EQ(oracle.jitter >> 4, member.Block().jitter) << i;
    }
    EXPECT_GT(oracle.jitter >> 4, 0x01000000u);
}

// The sender's timestamps start at a random base; an arrival that follows its timestamp exactly
// has no jitter, from the first report block on.
TEST_F(MembersTest, JitterIsZeroForArrivalsThatFollowTheirTimestamps)
{
    std::mt19937 rng(6401);
    for (int round = 0; round < 4; ++round)
    {
        const uint32_t base = rng();
        const RuxTime reference = clock.Now();
        Remote member;
        uint32_t elapsedMs = 0;
        for (int i = 0; i < 50; ++i)
        {
            elapsedMs += 1 + rng() % 40;  // any spacing: 1 ms is 90 units exactly
            clock.Set(reference + RuxTimeFromMilliseconds(elapsedMs));
            member.Receive({i}, base + elapsedMs * (kRate / 1000));
            ASSERT_EQ(0u, member.Block().jitter) << "base " << base << ", packet " << i;
        }
    }
}

// RFC 3550 6.4.1 from the lists alone: D(i-1, i) = (R_i - R_{i-1}) - (S_i - S_{i-1}), and the
// A.8 estimate J += |D| - (J + 8) / 16 in units of 1/16, reported as J / 16.
TEST_F(MembersTest, JitterOfAKnownArrivalPatternIsTheRfcEstimate)
{
    std::mt19937 rng(6402);
    std::vector<uint32_t> arrivalMs;  // from the member's construction; 1 ms is 90 units
    std::vector<uint32_t> timestamps;
    uint32_t t = 0;
    for (uint32_t i = 0; i < 300; ++i)
    {
        const uint32_t due = 20 * i + rng() % 30;  // up to 30 ms late
        arrivalMs.push_back(arrivalMs.empty() ? due : std::max(arrivalMs.back(), due));
        timestamps.push_back(t);
        t += i % 10 == 9 ? 3600 : 1800;  // now and then a frame the sender skipped
    }
    std::vector<uint32_t> expected;
    uint32_t j16 = 0;
    for (size_t i = 0; i < arrivalMs.size(); ++i)
    {
        if (i > 0)
        {
            const int64_t d = int64_t(arrivalMs[i] - arrivalMs[i - 1]) * (kRate / 1000) -
                              int64_t(timestamps[i] - timestamps[i - 1]);
            j16 += uint32_t(d < 0 ? -d : d) - ((j16 + 8) >> 4);
        }
        expected.push_back(j16 >> 4);
    }

    const uint32_t base = 0x9e3779b9;
    const RuxTime reference = clock.Now();
    Remote member;
    for (size_t i = 0; i < arrivalMs.size(); ++i)
    {
        clock.Set(reference + RuxTimeFromMilliseconds(arrivalMs[i]));
        member.Receive({int(i)}, base + timestamps[i]);
        ASSERT_EQ(expected[i], member.Block().jitter) << i;
    }
    // Arrivals up to 30 ms off a 20 ms grid: some 10 ms, 900 units, of jitter.
    EXPECT_GT(expected.back(), 300u);
    EXPECT_LT(expected.back(), 1500u);
}

// A peer may skip up to the dropout limit between any two packets; within one report interval the
// numbers it skips can pass 2^24, where the loss fraction still has to be the byte the RFC defines.
TEST_F(MembersTest, LossFractionHoldsWhenMoreThanTwoToThe24ArePassedOver)
{
    Remote member;
    member.Receive({0});
    member.Block();
    constexpr uint32_t kStep = 2999, kPackets = 5700;  // about 2^24.03 numbers passed over
    for (uint32_t i = 1; i <= kPackets; ++i) member.Receive({int((i * kStep) & 0xffff)});
    const RuxRtcpReportBlock b = member.Block();
    const uint64_t expected = uint64_t(kPackets) * kStep, lost = expected - kPackets;
    ASSERT_GT(lost, uint64_t(1) << 24);
    EXPECT_EQ(kPackets * kStep, b.extendedHighestSeqNum);
    EXPECT_EQ(lost * 256 / expected, b.fractionLost);
}

TEST_F(MembersTest, TrackingStartsOnTheFirstPacketWithoutProbation)
{
    Remote member;
    member.Receive({10, 11});
    const RuxRtcpReportBlock b = member.Block();

    A1Source rfc;  // unmodified: the first packet only starts the probation
    rfc.update_seq(10);
    rfc.update_seq(11);
    EXPECT_EQ(1u, rfc.received);
    EXPECT_EQ(11u, rfc.baseSeq);

    A1Source ours;
    ours.probationEnabled = false;
    ours.update_seq(10);
    ours.update_seq(11);
    EXPECT_EQ(2u, ours.received);
    EXPECT_EQ(10u, ours.baseSeq);
    EXPECT_EQ(10u, member.m.baseSeq);
    EXPECT_EQ(2u, member.m.received);
    EXPECT_EQ(11u, b.extendedHighestSeqNum);
    EXPECT_EQ(0, RuxRtcpReportBlockGetCumulativeLost(&b));
}

TEST_F(MembersTest, FirstPacketOfAnUnconfirmedJumpCountsAsReceived)
{
    Remote member;
    member.Receive({100, 101, 5000});
    const RuxRtcpReportBlock b = member.Block();

    A1Source rfc;
    rfc.probationEnabled = false;
    for (uint16_t s : {100, 101, 5000}) rfc.update_seq(s);
    EXPECT_EQ(0, rfc.report().lost);

    EXPECT_EQ(101u, b.extendedHighestSeqNum);
    EXPECT_EQ(3u, member.m.received);
    EXPECT_EQ(-1, RuxRtcpReportBlockGetCumulativeLost(&b));

    member.Receive({5001});  // confirms the restart
    const RuxRtcpReportBlock restarted = member.Block();
    EXPECT_EQ(5001u, member.m.baseSeq);
    EXPECT_EQ(5001u, restarted.extendedHighestSeqNum);
    EXPECT_EQ(0, RuxRtcpReportBlockGetCumulativeLost(&restarted));
}

TEST_F(MembersTest, SequenceAnchors)
{
    {
        Remote member;
        member.Receive({0});
        const RuxRtcpReportBlock b = member.Block();
        EXPECT_EQ(0u, b.extendedHighestSeqNum);
        EXPECT_EQ(0, RuxRtcpReportBlockGetCumulativeLost(&b));
        RuxRtcpReportBlock untouched{};
        EXPECT_FALSE(RuxRtcpRemoteMemberPopulateReportBlock(&member.m, &untouched));
    }
    {
        Remote member;
        member.Receive({65534, 65535, 0, 1});
        EXPECT_EQ(65536u, member.m.cycles);
        EXPECT_EQ(65537u, member.Block().extendedHighestSeqNum);
    }
    {
        Remote member;
        member.Receive({100, 50});  // late: counted, no sequence change
        EXPECT_EQ(100u, member.m.highestSeq);
        EXPECT_EQ(2u, member.m.received);
        EXPECT_EQ(0, member.Block().fractionLost);
    }
    {
        Remote member;
        member.Receive({1});
        member.Block();
        member.Receive({2, 3, 5, 6, 7, 8, 10, 11});  // 10 expected (2..11), 8 received
        const RuxRtcpReportBlock b = member.Block();
        EXPECT_EQ(51, b.fractionLost);
        EXPECT_EQ(858993459u, RuxRtcpRemoteMemberGetLossFraction(&member.m));
        EXPECT_EQ(2, RuxRtcpReportBlockGetCumulativeLost(&b));
    }
}

TEST_F(MembersTest, LastSrTimesAndRoundTripSmoothing)
{
    Remote member;
    member.Receive({1});
    RuxRtcpReportBlock b = member.Block();
    EXPECT_EQ(0u, b.lsr);
    EXPECT_EQ(0u, b.dlsr);

    RuxRtcpSr sr{};
    sr.ntpTimestamp = 0x0123456789abcdefull;
    RuxRtcpRemoteMemberSrReceived(&member.m, &sr);
    clock.AdvanceMilliseconds(1500);
    member.Receive({2});
    b = member.Block();
    EXPECT_EQ(0x456789abu, b.lsr);
    EXPECT_EQ(98304u, b.dlsr);

    EXPECT_EQ(RUX_TIME_INFINITE, RuxRtcpRemoteMemberGetRoundTripTime(&member.m));
    RuxRtcpRemoteMemberUpdateRoundTripTime(&member.m, RUX_TIME_INFINITE);
    EXPECT_EQ(RUX_TIME_INFINITE, RuxRtcpRemoteMemberGetRoundTripTime(&member.m));
    RuxRtcpRemoteMemberUpdateRoundTripTime(&member.m, RuxTimeFromMilliseconds(100));
    EXPECT_EQ(RuxTimeFromMilliseconds(100), RuxRtcpRemoteMemberGetRoundTripTime(&member.m));
    RuxRtcpRemoteMemberUpdateRoundTripTime(&member.m, RuxTimeFromMilliseconds(200));
    EXPECT_EQ(RuxTimeFromMicroseconds(112500), RuxRtcpRemoteMemberGetRoundTripTime(&member.m));
}

TEST_F(MembersTest, FirSequenceNumbersAndNackForwarding)
{
    Remote member;
    EXPECT_EQ(0, RuxRtcpRemoteMemberStartFir(&member.m));
    EXPECT_EQ(1, RuxRtcpRemoteMemberStartFir(&member.m));
    EXPECT_TRUE(RuxRtcpRemoteMemberIsFirOutstanding(&member.m));
    RuxRtcpRemoteMemberStopFir(&member.m);
    EXPECT_FALSE(RuxRtcpRemoteMemberIsFirOutstanding(&member.m));

    EXPECT_FALSE(RuxRtcpRemoteMemberSendNack(&member.m, 5));
    ASSERT_TRUE(RuxRtcpRemoteMemberSetNackTrackerSize(&member.m, 64));
    member.Receive({1, 2, 4});
    EXPECT_TRUE(RuxRtcpRemoteMemberSendNack(&member.m, 3));
    EXPECT_TRUE(RuxRtcpRemoteMemberHasOutstandingNacks(&member.m));

    RuxRtcpRemoteMember copy;
    ASSERT_TRUE(RuxRtcpRemoteMemberConstructCopy(&copy, &member.m));
    member.Receive({3});
    EXPECT_FALSE(RuxRtcpRemoteMemberHasOutstandingNacks(&member.m));
    EXPECT_TRUE(RuxRtcpRemoteMemberIsNacking(&copy, 3));
    RuxRtcpRemoteMemberDestruct(&copy);

    ASSERT_TRUE(RuxRtcpRemoteMemberSetNackTrackerSize(&member.m, 0));
    EXPECT_EQ(nullptr, member.m.nackTracker);
    EXPECT_EQ(0u, RuxRtcpRemoteMemberGetNackCount(&member.m));
}

// A forged packet with a number far from the stream's and a timestamp of its own, among genuine
// packets with one loss: the jitter and the NACK window stay what the genuine packets make them;
// the genuine loss is still requested, the forged number is not tracked.
TEST_F(MembersTest, UnconfirmedJumpLeavesJitterAndNackWindowAlone)
{
    for (const uint16_t forged : {uint16_t(40000), uint16_t(3200), uint16_t(65436)})
    {
        SCOPED_TRACE(forged);
        Remote plain;
        Remote member;
        ASSERT_TRUE(RuxRtcpRemoteMemberSetNackTrackerSize(&plain.m, 64));
        ASSERT_TRUE(RuxRtcpRemoteMemberSetNackTrackerSize(&member.m, 64));
        for (int s = 100; s < 140; ++s)
        {
            clock.AdvanceMilliseconds(20);
            const uint32_t ts = uint32_t(s) * 1800;
            if (s == 120)
                continue;  // lost
            plain.Receive({s}, ts);
            member.Receive({s}, ts);
            if (s == 110)
                member.Receive({forged + 110}, 0x7FFFFFFFu);
        }
        EXPECT_EQ(member.m.jitter, plain.m.jitter);
        EXPECT_EQ(member.m.transit, plain.m.transit);
        EXPECT_EQ(member.m.highestSeq, 139u);
        EXPECT_TRUE(RuxRtcpRemoteMemberSendNack(&member.m, 120));
        EXPECT_TRUE(RuxRtcpRemoteMemberIsNacking(&member.m, 120));
        EXPECT_FALSE(RuxRtcpRemoteMemberIsNacking(&member.m, uint16_t(forged + 110)));
        EXPECT_EQ(RuxRtcpRemoteMemberGetLossFraction(&member.m),
                  RuxRtcpRemoteMemberGetLossFraction(&plain.m));
    }
}

// A number inside the counters' dropout but a whole NACK window or more ahead (a forged one here)
// would make the NACK tracker forget its window and leave the genuine numbers behind it: the
// window stays the genuine stream's and its loss is still requested. A sender that really jumps
// (the next number follows) moves the window with it.
TEST_F(MembersTest, JumpOfAWholeNackWindowIsTakenOnlyOnceTheNextNumberFollows)
{
    for (const int forged : {64, 500, 2999})
    {
        SCOPED_TRACE(forged);
        Remote member;
        ASSERT_TRUE(RuxRtcpRemoteMemberSetNackTrackerSize(&member.m, 64));
        for (int s = 100; s < 140; ++s)
        {
            clock.AdvanceMilliseconds(20);
            if (s == 120)
                continue;  // lost
            member.Receive({s}, uint32_t(s) * 1800);
            if (s == 110)
                member.Receive({110 + forged}, uint32_t(s) * 1800);
        }
        EXPECT_TRUE(RuxRtcpRemoteMemberSendNack(&member.m, 120));
        EXPECT_TRUE(RuxRtcpRemoteMemberIsNacking(&member.m, 120));
        EXPECT_FALSE(RuxRtcpRemoteMemberIsNacking(&member.m, uint16_t(110 + forged)));
    }
    Remote restarted;
    ASSERT_TRUE(RuxRtcpRemoteMemberSetNackTrackerSize(&restarted.m, 64));
    restarted.Receive({100, 101, 102, 1000, 1001, 1003});
    EXPECT_TRUE(RuxRtcpRemoteMemberSendNack(&restarted.m, 1002));
    EXPECT_TRUE(RuxRtcpRemoteMemberIsNacking(&restarted.m, 1002));
    EXPECT_FALSE(RuxRtcpRemoteMemberSendNack(&restarted.m, 101));
}

// A copy of every genuine packet with its number moved by the same offset beyond the window (far
// ahead, far behind, and with the genuine numbers crossing the wrap), each arriving just after
// its original: the copies follow one another in their own numbering, but a genuine packet
// always comes between two of them, so none restarts the counters (as RFC 3550 A.1 would at
// every second copy). The report reads as the
// genuine stream's (the copies only counted as received), the jitter and the NACK window are the
// genuine packets', and the genuine loss is still requested. A sender whose numbers really start
// again elsewhere (two in a row) is followed there.
TEST_F(MembersTest, ShiftedCopiesAmongTheGenuinePacketsNeverRestartTheCounters)
{
    struct Row
    {
        uint16_t first;  // of the genuine stream
        uint16_t offset;
    };
    for (const Row& row : {Row{1000, 3000}, Row{1000, 20000}, Row{1000, 40000}, Row{1000, 65436},
                           Row{65300, 3000}, Row{300, 65000}})
    {
        SCOPED_TRACE(testing::Message() << row.first << " + " << row.offset);
        Remote plain;
        Remote forged;
        ASSERT_TRUE(RuxRtcpRemoteMemberSetNackTrackerSize(&plain.m, 64));
        ASSERT_TRUE(RuxRtcpRemoteMemberSetNackTrackerSize(&forged.m, 64));
        uint32_t copies = 0;
        uint16_t lost = 0;
        for (int n = 0; n < 500; ++n)
        {
            clock.AdvanceMilliseconds(20);
            const uint16_t s = uint16_t(row.first + n);
            const uint32_t ts = uint32_t(n) * 1800;
            if (n % 97 == 60)
            {
                lost = s;
                continue;
            }
            plain.Receive({s}, ts);
            forged.Receive({s}, ts);
            forged.Receive({uint16_t(s + row.offset)}, ts + 0x40000000u);
            ++copies;
        }
        EXPECT_EQ(forged.m.baseSeq, plain.m.baseSeq);
        EXPECT_EQ(forged.m.highestSeq, plain.m.highestSeq);
        EXPECT_EQ(forged.m.cycles, plain.m.cycles);
        EXPECT_EQ(forged.m.received, plain.m.received + copies);
        EXPECT_EQ(forged.m.jitter, plain.m.jitter);
        EXPECT_EQ(forged.m.transit, plain.m.transit);
        EXPECT_TRUE(RuxRtcpRemoteMemberSendNack(&forged.m, lost));
        EXPECT_TRUE(RuxRtcpRemoteMemberIsNacking(&forged.m, lost));
        EXPECT_EQ(forged.Block().extendedHighestSeqNum, plain.Block().extendedHighestSeqNum);

        const uint16_t restart = uint16_t(plain.m.highestSeq + 30000);
        forged.Receive({restart, uint16_t(restart + 1)});
        EXPECT_EQ(forged.m.baseSeq, uint16_t(restart + 1));
        EXPECT_EQ(forged.m.highestSeq, uint16_t(restart + 1));
    }
}

TEST_F(MembersTest, CnameChangesReportThePreviousName)
{
    Remote member;
    rtptest::Str a(rux::testbytes::Bytes{'a'});
    rtptest::Str b(rux::testbytes::Bytes{'b'});
    rtptest::Str previous;
    bool changed = true;
    ASSERT_TRUE(RuxRtcpRemoteMemberSetCname(&member.m, a.get(), &changed, previous.get()));
    EXPECT_FALSE(changed);  // a first setting
    ASSERT_TRUE(RuxRtcpRemoteMemberSetCname(&member.m, a.get(), &changed, previous.get()));
    EXPECT_FALSE(changed);
    ASSERT_TRUE(RuxRtcpRemoteMemberSetCname(&member.m, b.get(), &changed, previous.get()));
    EXPECT_TRUE(changed);
    EXPECT_STREQ("a", RuxStringCStr(previous.get()));
    EXPECT_STREQ("b", RuxStringCStr(RuxRtcpRemoteMemberGetCname(&member.m)));
}

class Local
{
public:
    Local() { EXPECT_TRUE(RuxRtcpLocalMemberConstruct(&m, 0x55, kRate, RuxAllocatorGetDefault())); }
    ~Local() { RuxRtcpLocalMemberDestruct(&m); }
    void Send(uint32_t timestamp, size_t length, RuxTime captureTime = RUX_TIME_INFINITE)
    {
        RuxRtcpLocalMemberUpdateFromRtp(&m, header.Set(1, timestamp), nullptr, length, captureTime);
    }
    RuxRtcpLocalMember m;
    Header header;
};

class Sr
{
public:
    Sr() { RuxRtcpSrConstruct(&sr, RuxAllocatorGetDefault()); }
    ~Sr()
    {
        RuxRtcpSubpacket* s = reinterpret_cast<RuxRtcpSubpacket*>(&sr);
        RuxRtcpSubpacketDestruct(s);
    }
    RuxRtcpSr sr;
};

TEST_F(MembersTest, SenderReportsFollowTheAssociation)
{
    Local local;
    Sr a;
    EXPECT_FALSE(RuxRtcpLocalMemberPopulateSr(&local.m, &a.sr));
    local.Send(1000, 100);
    local.Send(4000, 50);
    ASSERT_TRUE(RuxRtcpLocalMemberPopulateSr(&local.m, &a.sr));
    EXPECT_EQ(0u, a.sr.ntpTimestamp);  // never associated: the last packet's timestamp
    EXPECT_EQ(4000u, a.sr.rtpTimestamp);
    EXPECT_EQ(2u, a.sr.packetCount);
    EXPECT_EQ(150u, a.sr.octetCount);
    EXPECT_FALSE(RuxRtcpLocalMemberIsSender(&local.m));

    const uint64_t ntp = 0xe000000080000000ull;
    RuxRtcpLocalMemberAssociateTimestamps(&local.m, 90000, ntp);
    ASSERT_TRUE(RuxRtcpLocalMemberSetExtensionBytes(&local.m, "abcd", 4, false));
    EXPECT_FALSE(RuxRtcpLocalMemberSetExtensionBytes(&local.m, "abc", 3, true));
    clock.AdvanceMilliseconds(250);
    local.Send(4000, 10);
    Sr b;
    ASSERT_TRUE(RuxRtcpLocalMemberPopulateSr(&local.m, &b.sr));
    EXPECT_EQ(ntp + (1ull << 30), b.sr.ntpTimestamp);
    EXPECT_EQ(90000u + 22500u, b.sr.rtpTimestamp);
    EXPECT_EQ(4u, RuxStringLength(&b.sr.extension));
    EXPECT_FALSE(RuxRtcpLocalMemberHasExtension(&local.m));

    // Beyond 2^41 ns the 64-bit product of elapsed and 2^23 would overflow.
    clock.AdvanceSeconds(3000);
    local.Send(4000, 10);
    ASSERT_TRUE(RuxRtcpLocalMemberPopulateSr(&local.m, &b.sr));
    EXPECT_EQ(ntp + (3000ull << 32) + (1ull << 30), b.sr.ntpTimestamp);
    EXPECT_EQ(uint32_t(90000u + 22500u + 3000u * kRate), b.sr.rtpTimestamp);
}

TEST_F(MembersTest, RoundTripTimeFromAReportBlock)
{
    Local local;
    EXPECT_EQ(RUX_TIME_INFINITE, RuxRtcpLocalMemberCalculateRoundTripTime(&local.m, 1, 1));
    const uint64_t ntp = 0xe123456780000000ull;
    RuxRtcpLocalMemberAssociateTimestamps(&local.m, 0, ntp);
    clock.AdvanceMilliseconds(100);
    // The peer got our SR sent at `ntp` and held it 0.5 s; it arrives 50 ms later than that.
    const uint32_t lsr = uint32_t(ntp >> 16);
    clock.AdvanceMilliseconds(500 + 50 - 100);
    EXPECT_EQ(RUX_TIME_INFINITE, RuxRtcpLocalMemberCalculateRoundTripTime(&local.m, 0, 32768));
    EXPECT_EQ(RUX_TIME_INFINITE, RuxRtcpLocalMemberCalculateRoundTripTime(&local.m, lsr, 0));
    const RuxTime rtt = RuxRtcpLocalMemberCalculateRoundTripTime(&local.m, lsr, 32768);
    EXPECT_NEAR(double(RuxTimeFromMilliseconds(50)), double(rtt), 20000.0);

    // An hour later: an SR sent 1 s ago, held 950 ms by the peer.
    clock.AdvanceSeconds(3600);
    const uint64_t nowNtp = ntp + (3600ull << 32) + (550ull << 32) / 1000;
    const uint32_t lsr2 = uint32_t((nowNtp - (1ull << 32)) >> 16);
    const RuxTime rtt2 = RuxRtcpLocalMemberCalculateRoundTripTime(&local.m, lsr2, 62259);
    EXPECT_NEAR(double(RuxTimeFromMilliseconds(50)), double(rtt2), 20000.0);
}

TEST_F(MembersTest, SdesItems)
{
    Local local;
    bool changed = false;
    ASSERT_TRUE(RuxRtcpLocalMemberSetSdesItem(&local.m, 1, "me@host", &changed));
    EXPECT_TRUE(changed);
    ASSERT_TRUE(RuxRtcpLocalMemberSetSdesItem(&local.m, 2, "Me", &changed));
    ASSERT_TRUE(RuxRtcpLocalMemberSetSdesItem(&local.m, 1, "me@host", &changed));
    EXPECT_FALSE(changed);
    EXPECT_FALSE(
        RuxRtcpLocalMemberSetSdesItem(&local.m, 3, std::string(256, 'x').c_str(), &changed));
    EXPECT_STREQ("me@host", RuxRtcpLocalMemberGetSdesItem(&local.m, 1));

    RuxRtcpSdesChunk chunk;
    RuxRtcpSdesChunkConstruct(&chunk, RuxAllocatorGetDefault());
    ASSERT_TRUE(RuxRtcpLocalMemberPopulateSdesChunk(&local.m, &chunk));
    EXPECT_EQ(2u, RuxVector_RuxRtcpSdesItemSize(&chunk.items));
    ASSERT_TRUE(RuxRtcpLocalMemberPopulateCnameChunk(&local.m, &chunk));
    EXPECT_EQ(1u, RuxVector_RuxRtcpSdesItemSize(&chunk.items));
    EXPECT_EQ(0x55u, chunk.ssrc);

    ASSERT_TRUE(RuxRtcpLocalMemberSetSdesItem(&local.m, 1, nullptr, &changed));
    EXPECT_TRUE(changed);
    EXPECT_FALSE(RuxRtcpLocalMemberHasCname(&local.m));
    EXPECT_FALSE(RuxRtcpLocalMemberPopulateCnameChunk(&local.m, &chunk));
    RuxRtcpSdesChunkDestruct(&chunk);
}

TEST_F(MembersTest, CopiesSurviveAllocationFailures)
{
    RuxTestAllocator heap;
    {
        RuxRtcpRemoteMember m;
        ASSERT_TRUE(RuxRtcpRemoteMemberConstruct(&m, 1, kRate, heap.get()));
        rtptest::Str name(rux::testbytes::Bytes{'x', 'y'});
        ASSERT_TRUE(RuxRtcpRemoteMemberSetCname(&m, name.get(), nullptr, nullptr));
        ASSERT_TRUE(RuxRtcpRemoteMemberSetNackTrackerSize(&m, 100));
        for (long k = 1; k <= 3; ++k)
        {
            RuxRtcpRemoteMember copy;
            heap.failOnce(k);
            EXPECT_EQ(nullptr, RuxRtcpRemoteMemberConstructCopy(&copy, &m)) << k;
        }
        RuxRtcpLocalMember l;
        ASSERT_TRUE(RuxRtcpLocalMemberConstruct(&l, 1, kRate, heap.get()));
        ASSERT_TRUE(RuxRtcpLocalMemberSetSdesItem(&l, 1, "cname", nullptr));
        RuxRtcpLocalMember l2;
        ASSERT_TRUE(RuxRtcpLocalMemberConstructCopy(&l2, &l));
        EXPECT_STREQ("cname", RuxRtcpLocalMemberGetSdesItem(&l2, 1));
        RuxRtcpLocalMemberSwap(&l, &l2);
        RuxRtcpLocalMemberDestruct(&l2);
        RuxRtcpLocalMemberDestruct(&l);
        RuxRtcpRemoteMemberDestruct(&m);
    }
    EXPECT_EQ(0u, heap.liveBlocks());
    EXPECT_EQ(0u, heap.badFrees());
}
}  // namespace
