/*
 * Checks the delay-based congestion control at two levels, with expected rates worked out by hand.
 * Some tests call the bandwidth calculation directly on a prepared state, with the time passed in;
 * others drive a whole object through a small wrapper that feeds it packets and records the
 * feedback it sends back. In most of the whole-object tests a test clock stands in for real time,
 * so packet spacing, feedback intervals and round-trip times come out exact. The clock is created
 * before the wrapper and moves only when the test advances it.
 */
#include "RuxAba.h"

#include <gtest/gtest.h>

#include <vector>

#include "RuxLogCapture.h"
#include "RuxMediaPayloadTesting.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"

using namespace mptest;

namespace
{
// Registered during static initialisation, so it is in place before the tests run. GoogleTest
// takes ownership of the environment; the variable exists only to give the call somewhere to run.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new MediaPayloadEnvironment);

// RuxTime counts nanoseconds, while the wire timestamps and round-trip times are in microseconds;
// hence the divisions by 1000 below.
constexpr RuxTime kMs = 1000000;

struct Feedback
{
    RuxTime when;
    uint32_t echoed;
    uint32_t abaRate;
    uint32_t loss;
    uint32_t mode;
};

// Owns one RuxAba and passes its own address as the callback's user data, so an instance must stay
// where it was constructed.
class Aba
{
public:
    explicit Aba(RuxAllocator* allocator = RuxAllocatorGetDefault())
    {
        EXPECT_NE(RuxAbaConstruct(&aba_, &Aba::OnFeedback, "test", this, allocator), nullptr);
    }
    ~Aba() { RuxAbaDestruct(&aba_); }
    RuxAba* get() { return &aba_; }
    // One packet sent now with the given one-way delay already elapsed.
    void Receive(uint32_t rttUs, const uint32_t* seq, uint32_t receiveRate = 1000000,
                 uint32_t tsShift = 0)
    {
        // The send time is the 32-bit microsecond clock less 20000, a constant 20 ms of transit,
        // so genuine packets show no delay growth or jitter. The arithmetic wraps modulo 2^32, so
        // a large tsShift works as a negative one: 0xF0000000 moves the send time back by about
        // 268 s.
        const RuxTime now = RuxTimeGetCurrentMonotonicTime();
        RuxTfrcExtensionHeader tfrc;
        RuxTfrcExtensionHeaderConstruct(&tfrc, rttUs,
                                        static_cast<uint32_t>(now / 1000) - 20000 + tsShift);
        RuxAbaRtpPacketReceived(&aba_, &tfrc, seq, now, receiveRate, nullptr);
        RuxTfrcExtensionHeaderDestruct(&tfrc);
    }
    std::vector<Feedback> feedback;

private:
    // Runs synchronously inside Receive, on the same thread, so a test can look at the recorded
    // feedback right after each packet. The equality check also requires the new remote bandwidth
    // to be stored before the callback is made.
    static void OnFeedback(void* userData, uint32_t echoed, uint32_t, uint32_t, uint32_t loss,
                           uint32_t abaRate, int32_t, uint32_t, uint32_t mode)
    {
        auto* self = static_cast<Aba*>(userData);
        // The lock is released: calling back in must not deadlock.
        EXPECT_EQ(RuxAbaGetRemoteBandwidth(&self->aba_), abaRate);
        self->feedback.push_back({RuxTimeGetCurrentMonotonicTime(), echoed, abaRate, loss, mode});
    }
    RuxAba aba_;
};

// The fields not set here stay zero, including the last change time and the long-term bandwidth.
// Tests therefore call the calculation at 10 s, far beyond the 500 ms in which a recent congestion
// result blocks the next one.
RuxAbaAlgorithm FreshState(uint32_t mode)
{
    RuxAbaAlgorithm s{};
    RuxAbaSetMode(&s, mode);
    s.probingPercentage = 110;
    s.bandwidthBound = 20000000;
    s.probing = true;
    return s;
}

// The 1 ms round trip would make feedback due at practically every packet, so only the start-up
// second can hold it back. 150 packets at 10 ms cover 1.5 s, which leaves room for feedback after
// it.
TEST(Aba, NoFeedbackInTheFirstSecondWhateverTheLoss)
{
    RuxTestClock clock;
    Aba aba;
    const RuxTime start = clock.Now();
    uint32_t seq = 1;
    for (int i = 0; i < 150; ++i)
    {
        // Every third packet is lost.
        seq += (i % 3 == 0) ? 2 : 1;
        aba.Receive(1000, &seq);
        clock.AdvanceMilliseconds(10);
    }
    ASSERT_FALSE(aba.feedback.empty());
    EXPECT_GE(aba.feedback.front().when - start, 1000 * kMs);
    EXPECT_EQ(aba.feedback.front().mode, 1u);
}

TEST(Aba, FeedbackIsDueAfterTheRoundTripLimitedTo500Ms)
{
    struct Case
    {
        uint32_t rttUs;
        // Feedback goes out with the first packet that arrives strictly later than the interval.
        // With packets every 10 ms, an 80 ms round trip gives 90 ms, and 2 s is cut to 500 ms and
        // gives 510 ms.
        RuxTime spacing;  // between consecutive feedback, packets every 10 ms
    };
    for (const Case& c : {Case{2000000, 510 * kMs}, Case{80000, 90 * kMs}})
    {
        SCOPED_TRACE(c.rttUs);
        RuxTestClock clock;
        Aba aba;
        uint32_t seq = 0;
        for (int i = 0; i < 400; ++i)
        {
            ++seq;
            aba.Receive(c.rttUs, &seq);
            clock.AdvanceMilliseconds(10);
        }
        // At least three entries give two gaps to compare; with fewer than two, the loop below
        // would pass without checking anything.
        ASSERT_GE(aba.feedback.size(), 3u);
        for (size_t i = 1; i < aba.feedback.size(); ++i)
            EXPECT_EQ(aba.feedback[i].when - aba.feedback[i - 1].when, c.spacing) << i;
    }
}

TEST(Aba, FirstReceiverCalculationStartsFrom100Mbps)
{
    RuxTestClock clock;
    Aba aba;
    uint32_t seq = 0;
    // Stops at the first feedback because a further calculation would replace the recorded current
    // bandwidth, which is what shows the starting value.
    for (int i = 0; i < 120 && aba.feedback.empty(); ++i)
    {
        ++seq;
        aba.Receive(1000, &seq);
        clock.AdvanceMilliseconds(10);
    }
    ASSERT_EQ(aba.feedback.size(), 1u);
    EXPECT_EQ(RuxAbaAlgorithmGetLastCurrentBandwidth(&aba.get()->receiverState), 100000000u);
    EXPECT_EQ(aba.feedback[0].abaRate, RuxAbaGetRemoteBandwidth(aba.get()));
}

TEST(AbaAlgorithm, CongestionLowersByTheBoundedReduction)
{
    RuxAbaAlgorithm s = FreshState(0);
    uint32_t out = 0;
    const RuxTime t = 10000 * kMs;
    ASSERT_TRUE(RuxAbaAlgorithmCalculateBandwidth(&s, 1000000, 800000, "n", &out, "sender", t,
                                                  30 * kMs, 100 * kMs, 0));
    // r = 110 * 30 / 100 = 33, limited to 25; the scaled measurement (10 Mbit/s) is above b.
    EXPECT_EQ(out, 600000u);
    // The bound falls from 20 Mbit/s to the bandwidth in use when congestion appeared, not to the
    // reduced 600000.
    EXPECT_EQ(RuxAbaAlgorithmGetBandwidthBound(&s), 800000u);
    // Again within 500 ms after a congestion result: nothing counts.
    EXPECT_FALSE(RuxAbaAlgorithmCalculateBandwidth(&s, 1000000, 600000, "n", &out, "sender",
                                                   t + 400 * kMs, 30 * kMs, 100 * kMs, 0));
    // The wait runs from the last congestion result at t, not from the ignored call. Had the call
    // at t + 400 ms restarted it, this one would come only 200 ms later and be refused. The result
    // is 600000 less 25 %.
    EXPECT_TRUE(RuxAbaAlgorithmCalculateBandwidth(&s, 1000000, 600000, "n", &out, "sender",
                                                  t + 600 * kMs, 30 * kMs, 100 * kMs, 0));
    EXPECT_EQ(out, 450000u);
}

TEST(AbaAlgorithm, ReductionIsLimitedTo5To25Percent)
{
    // c is the average delay difference and d the average arrival difference. The reduction in
    // percent is 110 * c / d: 30 over 800 gives 4, raised to 5; 400 over 800 gives 55, cut to 25;
    // 100 over 1000 gives 11, used as it is.
    struct Case
    {
        int64_t c;
        int64_t d;
        uint32_t expected;
    };
    // m = b = 1000000 and d above 0.75 s keeps m unscaled.
    for (const Case& k : {Case{30 * kMs, 800 * kMs, 950000}, Case{400 * kMs, 800 * kMs, 750000},
                          Case{100 * kMs, 1000 * kMs, 890000}})
    {
        // A new state for each case, since they share one time and a congestion result would block
        // the next case.
        RuxAbaAlgorithm s = FreshState(0);
        uint32_t out = 0;
        EXPECT_TRUE(RuxAbaAlgorithmCalculateBandwidth(&s, 1000000, 1000000, "n", &out, nullptr,
                                                      10000 * kMs, k.c, k.d, 0));
        EXPECT_EQ(out, k.expected) << k.c;
    }
}

TEST(AbaAlgorithm, BetweenTheBandAndTheThresholdNothingChanges)
{
    // False comes from either side of the no-congestion band: 15 ms in mode 0 is above it but
    // short of congestion, and -10 ms is below it. The limits depend on the mode: 30 ms changes
    // nothing in mode 1, yet counts as congestion in mode 0.
    struct Case
    {
        uint32_t mode;
        int64_t c;
        bool changes;
    };
    for (const Case& k :
         {Case{0, 15 * kMs, false}, Case{0, 5 * kMs, true}, Case{0, -10 * kMs, false},
          Case{1, 30 * kMs, false}, Case{1, -40 * kMs, true}, Case{2, 50 * kMs, false}})
    {
        RuxAbaAlgorithm s = FreshState(k.mode);
        uint32_t out = 0;
        EXPECT_EQ(RuxAbaAlgorithmCalculateBandwidth(&s, 1000000, 1000000, "n", &out, nullptr,
                                                    10000 * kMs, k.c, 100 * kMs, 0),
                  k.changes)
            << k.mode << " " << k.c;
    }
}

TEST(AbaAlgorithm, ProbingGrowsByTenPercent)
{
    RuxAbaAlgorithm s = FreshState(0);
    // Measured, current and long-term bandwidth are equal, so averaging leaves no gap to recover
    // and probing goes on: 1000000 * 110 / 100.
    s.longTermBandwidth = 1000000;
    uint32_t out = 0;
    ASSERT_TRUE(RuxAbaAlgorithmCalculateBandwidth(&s, 1000000, 1000000, "n", &out, nullptr,
                                                  10000 * kMs, 0, 100 * kMs, 0));
    EXPECT_EQ(out, 1100000u);
    EXPECT_TRUE(s.probing);
}

TEST(AbaAlgorithm, RecoveryClosesAQuarterOfTheGapToTheLongTermBandwidth)
{
    RuxAbaAlgorithm s = FreshState(0);
    s.longTermBandwidth = 2000000;
    uint32_t out = 0;
    ASSERT_TRUE(RuxAbaAlgorithmCalculateBandwidth(&s, 500000, 1000000, "n", &out, nullptr,
                                                  10000 * kMs, 0, 100 * kMs, 0));
    // The state starts with probing set, so this call cleared it: even after averaging in the low
    // measurement, the long-term bandwidth is still above the current one.
    EXPECT_FALSE(s.probing);
    // Long-term (2000000 + 500000) / 2 = 1250000; 1000000 + 250000 / 4.
    EXPECT_EQ(out, 1062500u);
}

TEST(Aba, SessionSequenceStartsAtOneAndWrapsAt24Bits)
{
    Aba aba;
    // Uses up a number first, so that the 1 below proves the reset and not just the construction.
    RuxAbaNextSessionSequence(aba.get());
    RuxAbaReset(aba.get());
    EXPECT_EQ(RuxAbaNextSessionSequence(aba.get()), 1u);
    uint32_t last = 1;
    // Brings the total to 2^24 numbers since the reset. The last one wraps from 0xFFFFFF to 0, so
    // 0 is a valid session number after a wrap.
    for (uint32_t i = 2; i <= (1u << 24); ++i) last = RuxAbaNextSessionSequence(aba.get());
    EXPECT_EQ(last, 0u);
    EXPECT_EQ(RuxAbaNextSessionSequence(aba.get()), 1u);
}

TEST(Aba, FeedbackTurnsIntoTheLocalBandwidthAndTheRoundTrip)
{
    RuxTestClock clock;
    LogCapture log("error");
    struct Case
    {
        int32_t ddUs;
        uint32_t adUs;
        uint32_t bandwidth;
    };
    // From 100 Mbit/s: congestion caps at the scaled measurement (1 Mbit/s over 100 ms) less
    // 25 %; an arrival difference of 0 is refused and leaves the start value.
    for (const Case& c : {Case{30000, 100000, 7500000}, Case{30000, 0, 100000000}})
    {
        SCOPED_TRACE(c.adUs);
        Aba aba;
        const uint32_t nowUs = static_cast<uint32_t>(clock.Now() / 1000);
        RuxRtcpPsfbAfbAbafb fb;
        // The round trip is now less the echoed time less the far end's delay: 30000 - 10000 =
        // 20000 µs, exact because the clock stands still. The receiver's own rate of 900000 is not
        // adopted here; the sender runs its own calculation. Refused feedback still returns true
        // and still updates the round trip, loss and delay difference.
        RuxRtcpPsfbAfbAbafbConstructFull(&fb, 1, nowUs - 30000, 10000, 1000000, 1234, 900000,
                                         c.ddUs, c.adUs);
        EXPECT_TRUE(RuxAbaFeedbackReceived(aba.get(), &fb));
        EXPECT_EQ(RuxAbaGetRtt(aba.get()), 20000u);
        EXPECT_EQ(RuxAbaGetReportedLoss(aba.get()), 1234u);
        EXPECT_EQ(RuxAbaGetReportedDelayDifference(aba.get()), c.ddUs);
        EXPECT_EQ(RuxAbaGetBandwidth(aba.get()), c.bandwidth);
        RuxAbaDisableSender(aba.get());
        EXPECT_EQ(RuxAbaGetBandwidth(aba.get()), UINT32_MAX);
    }
    // The capture spans both cases, so a count of one also shows that the accepted feedback logs
    // no such error.
    EXPECT_EQ(
        log.Count(RUX_LOG_ERROR, "average_arrival_difference is zero; not using the ABA feedback"),
        1u);
}

TEST(Aba, RoundTripOver24BitsIsStoredAsZero)
{
    RuxTestClock clock;
    Aba aba;
    const uint32_t nowUs = static_cast<uint32_t>(clock.Now() / 1000);
    RuxRtcpRtpfbAbafb old;
    // Echoed from the future: the 32-bit difference is huge.
    RuxRtcpRtpfbAbafbConstructFull(&old, 1, nowUs + 1000, 0, 0, 0, 640000);
    // now - (now + 1000) is 4294966296 in 32 bits, above the limit of 0xFFFFFF. It is stored as 0
    // rather than cut to the maximum.
    EXPECT_TRUE(RuxAbaOldFeedbackReceived(aba.get(), &old));
    EXPECT_EQ(RuxAbaGetRtt(aba.get()), 0u);
    // The old form carries a finished bandwidth, which is taken as it stands without running the
    // calculation.
    EXPECT_EQ(RuxAbaGetBandwidth(aba.get()), 640000u);
}

// The far end's measured receive rate is what the last feedback of either form said, also when
// the feedback is not used for the estimate, until a reset.
TEST(Aba, TheLastFeedbacksReceiveRateIsKeptUntilTheNextOrAReset)
{
    RuxTestClock clock;
    LogCapture log("error");
    Aba aba;
    EXPECT_EQ(RuxAbaGetReportedReceiveRate(aba.get()), 0u);
    const uint32_t nowUs = static_cast<uint32_t>(clock.Now() / 1000);
    struct Step
    {
        const char* what;
        uint32_t rate;
        uint32_t arrivalDifference;  // ABAFB only; 0 refuses it for the estimate
        bool old;
    };
    // Neighbouring steps differ in rate, so a step that failed to store its value would show the
    // previous one. The last step checks that a reported 0 replaces an earlier rate instead of
    // being taken for no report.
    const Step steps[] = {{"ABAFB", 1000000, 100000, false},
                          {"old form", 420000, 0, true},
                          {"ABAFB with no arrival difference", 777000, 0, false},
                          {"rate 0", 0, 100000, false}};
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        if (step.old)
        {
            RuxRtcpRtpfbAbafb old;
            RuxRtcpRtpfbAbafbConstructFull(&old, 1, nowUs, 0, step.rate, 7, 640000);
            EXPECT_TRUE(RuxAbaOldFeedbackReceived(aba.get(), &old));
        }
        else
        {
            RuxRtcpPsfbAfbAbafb fb;
            RuxRtcpPsfbAfbAbafbConstructFull(&fb, 1, nowUs, 0, step.rate, 7, 900000, 0,
                                             step.arrivalDifference);
            EXPECT_TRUE(RuxAbaFeedbackReceived(aba.get(), &fb));
        }
        EXPECT_EQ(RuxAbaGetReportedReceiveRate(aba.get()), step.rate);
    }
    // The steps ended on 0, so a nonzero rate is needed before the reset can be seen to clear it.
    RuxRtcpPsfbAfbAbafb fb;
    RuxRtcpPsfbAfbAbafbConstructFull(&fb, 1, nowUs, 0, 1500000, 7, 900000, 0, 100000);
    RuxAbaFeedbackReceived(aba.get(), &fb);
    ASSERT_EQ(RuxAbaGetReportedReceiveRate(aba.get()), 1500000u);
    EXPECT_TRUE(RuxAbaReset(aba.get()));
    EXPECT_EQ(RuxAbaGetReportedReceiveRate(aba.get()), 0u);
}

TEST(Aba, FollowReceiverTakesTheReceiversRate)
{
    RuxTestClock clock;
    Aba aba;
    RuxAbaFollowReceiver(aba.get());
    RuxRtcpPsfbAfbAbafb fb;
    RuxRtcpPsfbAfbAbafbConstructFull(&fb, 1, static_cast<uint32_t>(clock.Now() / 1000), 0, 1000000,
                                     0, 333000, 0, 100000);
    RuxAbaFeedbackReceived(aba.get(), &fb);
    EXPECT_EQ(RuxAbaGetBandwidth(aba.get()), 333000u);
}

// A burst of forged copies of the stream's packets, their session numbers and send times moved
// far off, among a genuine stream with some loss: the feedback (rates, loss, delay difference)
// and the jitter are those of the genuine stream alone, during the burst and after it, and the
// log stays quiet once it stops.
TEST(Aba, ForgedPacketsLeaveTheRatesAsTheGenuineStreamMakesThem)
{
    struct Case
    {
        uint32_t seqShift;
        uint32_t tsShift;  // µs
    };
    for (const Case& c : {Case{7700000, 0}, Case{9000000, 3000000}, Case{5000, 0x80000000u},
                          Case{0, 3000000}, Case{0, 0xF0000000u}})
    {
        SCOPED_TRACE(c.seqShift);
        RuxTestClock clock;
        LogCapture log("warning");
        // Both objects get the same genuine packets at the same clock times; plain is the
        // reference, and only forged also gets the burst.
        Aba plain;
        Aba forged;
        uint32_t seq = 1473000;
        uint32_t x = 7;
        size_t warningsAtEnd = 0;
        for (int i = 0; i < 1500; ++i)
        {
            seq += (i % 50 == 0) ? 2 : 1;
            plain.Receive(40000, &seq);
            forged.Receive(40000, &seq);
            // A fixed-seed generator whose unsigned overflow wraps by definition, so each run
            // forges the same packets.
            x = x * 1103515245u + 12345u;
            if (i >= 200 && i < 800 && (x >> 16) % 3 == 0)
            {
                // With no sequence shift the forged packet repeats the genuine number just
                // received, so only its send time is wrong. Otherwise up to 1048575 is added to
                // scatter the numbers, and the result is kept within 24 bits.
                const uint32_t spread = c.seqShift ? (x >> 8) & 0xFFFFF : 0;
                const uint32_t off = (seq + c.seqShift + spread) & 0xFFFFFF;
                // A forged packet follows a genuine one and is itself followed by a genuine one,
                // so two forged transit times are never adjacent and a held one is not confirmed.
                forged.Receive(40000, &off, 1000000, c.tsShift + (c.tsShift ? x >> 24 : 0));
            }
            // Taken about a second after the last possible forged packet, so a delayed warning
            // from the burst is still included; any later one fails the comparison at the end.
            if (i == 900)
                warningsAtEnd = log.CountLevel(RUX_LOG_WARNING);
            clock.AdvanceMilliseconds(10);
        }
        // Must be an assertion that ends the test, since the loop below indexes both lists by the
        // same position.
        ASSERT_EQ(forged.feedback.size(), plain.feedback.size());
        ASSERT_GT(plain.feedback.size(), 10u);
        for (size_t i = 0; i < plain.feedback.size(); ++i)
        {
            EXPECT_EQ(forged.feedback[i].when, plain.feedback[i].when) << i;
            EXPECT_EQ(forged.feedback[i].abaRate, plain.feedback[i].abaRate) << i;
            EXPECT_EQ(forged.feedback[i].loss, plain.feedback[i].loss) << i;
        }
        EXPECT_EQ(RuxAbaGetJitter(forged.get()), RuxAbaGetJitter(plain.get()));
        EXPECT_EQ(log.CountLevel(RUX_LOG_WARNING), warningsAtEnd);
        // The burst's six seconds log the gap at most once a second.
        EXPECT_LE(warningsAtEnd, 7u);
    }
}

TEST(Aba, ConstructionUndoesItsStepsWithoutMemory)
{
    // Makes the memory run out at different points; both must fail, and blocks obtained before the
    // failure must be given back.
    for (long n = 0; n < 2; ++n)
    {
        RuxTestAllocator allocator;
        allocator.failAfter(n);
        // A bare struct instead of the wrapper, whose destructor would destruct an object that was
        // never constructed.
        RuxAba aba;
        EXPECT_EQ(RuxAbaConstruct(&aba, nullptr, "a name long enough to need storage", nullptr,
                                  allocator.get()),
                  nullptr);
        EXPECT_EQ(allocator.liveBlocks(), 0u);
    }
}
}  // namespace
