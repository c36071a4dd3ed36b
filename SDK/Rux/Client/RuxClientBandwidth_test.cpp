/*
 * Exercises how a client media session divides its send bandwidth, going from pure arithmetic to
 * live sessions. The plan tests feed named figures to the reallocation and compare exact
 * allocations and targets. The session tests then register senders with recording encoders, start
 * them, and read back what each encoder was told, what the log says and what the shaper and RTCP
 * were given. Since a start, a stop, a changed limit and feedback can themselves cause a run, a
 * test empties the event record before the step it wants to observe. The last tests let runs come
 * from several threads at once and destroy a session while a run is due or held.
 */
#include "RuxClientBandwidth.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RuxBandwidthReallocation.h"
#include "RuxClientMediaSession.h"
#include "RuxClientRangedEncoders.h"
#include "RuxClientSender.h"
#include "RuxClientSessionFixture.h"
#include "RuxLogCapture.h"
#include "RuxMediaPayloadTesting.h"
#include "RuxTestClock.h"

using cltest::MediaSessionTest;
using cltest::Owner;
using cltest::ranged::Declared;

namespace
{
// Static initialisation registers the environment before the tests run. GoogleTest takes ownership
// of the object, so it is created with new and never deleted here; the variable exists only to
// carry the call.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new cltest::ClientEnvironment);

using Events = std::vector<std::string>;

// ---- The reallocation's arithmetic on exact figures ----

TEST(BandwidthPlan, TheDelayCurveRisesFrom5To100)
{
    // The delay is divided by 10 before the curve is read, and the division truncates: 19 ms is
    // still point 1 and gives 5, while 20 ms is point 2 and gives 10. 30 ms is point 3, a third of
    // the way from (2, 10) to (5, 20), so 10 + 10 / 3 = 13. UINT64_MAX shows that a huge delay
    // ends at 100 and does not overflow on the way.
    struct Row
    {
        uint64_t delayMs;
        uint32_t percent;
    };
    // p = delay / 10 (at most 100), interpolated between (1, 5), (2, 10), (5, 20), (30, 30),
    // (50, 50), (60, 60), (90, 75), (100, 100).
    const Row rows[] = {
        {0, 5},    {10, 5},   {19, 5},   {20, 10},    {30, 13},    {300, 30},
        {400, 40}, {800, 70}, {900, 75}, {1000, 100}, {5000, 100}, {UINT64_MAX, 100},
    };
    for (const Row& r : rows)
        EXPECT_EQ(RuxClientBandwidthDelayCurve(r.delayMs), r.percent) << r.delayMs << " ms";
}

TEST(BandwidthPlan, TheRtcpShareIsATwentiethOfTheLargerRateAtMostAFifthOfTheAllocation)
{
    struct Row
    {
        uint64_t alloc, receive, share;
    };
    // In the third row a twentieth of the 10000000 received would be 500000, but a fifth of the
    // 100000 allocated is 20000 and wins. In the last row that same cap would give 0, so it has to
    // be left out when nothing is allocated.
    const Row rows[] = {
        {1000000, 0, 50000},
        {1000000, 2000000, 100000},  // max(alloc, receive) / 20
        {100000, 10000000, 20000},   // capped at alloc / 5
        {0, 400000, 20000},          // no allocation: no cap
    };
    for (const Row& r : rows)
        EXPECT_EQ(RuxClientBandwidthRtcpShare(r.alloc, r.receive), r.share)
            << r.alloc << " " << r.receive;
}

// Figures of one run, set by name.
struct Figures
{
    // Value-initialised, so a type that is not named has no connection, no started source and no
    // delay.
    RuxClientBandwidthFigures f{};
    // All three limits start at 100 Mbit/s, so that a row which lowers one of them knows which
    // limit binds.
    Figures() { f.maxBw = f.availBw = f.remoteBw = 100000000; }
    // Sets the connection and the started source together, because a type takes part in a plan
    // only with both. The setters return the object itself, so a row can build its figures in one
    // expression, from which the table then keeps a copy.
    Figures& Type(uint32_t t, uint64_t minimum, uint64_t maximum, uint64_t maxSum)
    {
        f.hasConnection[t] = true;
        f.started[t] = 1;
        f.rangeMin[t] = minimum;
        f.rangeMax[t] = maximum;
        f.maxSum[t] = maxSum;
        return *this;
    }
    // The type indices are 0 for video, 1 for audio and 2 for data, the same order as the result
    // arrays of the rows.
    Figures& Audio(uint64_t mn, uint64_t mx, uint64_t sum) { return Type(1, mn, mx, sum); }
    Figures& Video(uint64_t mn, uint64_t mx, uint64_t sum) { return Type(0, mn, mx, sum); }
    Figures& Data(uint64_t mn, uint64_t mx, uint64_t sum) { return Type(2, mn, mx, sum); }
    // Lowering this below the other two limits makes it the amount that the plan divides.
    Figures& Avail(uint32_t v)
    {
        f.availBw = v;
        return *this;
    }
    // The two data delays act in different places. The current one decides how video and data
    // share the bandwidth and is what the next run remembers; the average one can take the data
    // target down to 0, as the row with 1500 ms shows.
    Figures& Delays(uint32_t video, uint32_t dataNow, uint32_t dataAverage)
    {
        f.videoDelay = video;
        f.dataDelay = dataNow;
        f.dataAverageDelay = dataAverage;
        return *this;
    }
    // At quality 2 a data delay gives data its full 40 %, whereas at quality 3 that part is scaled
    // by the delay curve.
    Figures& Quality(uint32_t q)
    {
        f.dataQuality = q;
        return *this;
    }
    // The rows fit a delayThresh of three frame intervals in whole milliseconds: at 30 fps 3 × 33
    // = 99, at 5 fps 3 × 200 = 600, which is cut to 250. With 0 frames per second delayThresh
    // stays 0.
    Figures& Fps(uint32_t v)
    {
        f.videoFrameRate = v;
        return *this;
    }
    Figures& Remote(uint32_t v)
    {
        f.remoteBw = v;
        return *this;
    }
};

TEST(BandwidthPlan, EachCaseOfTheReallocation)
{
    struct Row
    {
        const char* what;
        Figures figures;
        // The data delay remembered from the previous run. It goes in and out of the plan, so one
        // run's result depends on the one before.
        uint64_t lastDataDelay;
        // video, audio, data
        uint64_t alloc[3];
        // The target is what the encoders are to aim for, the allocation what the type may send.
        // They can differ either way: audio below its maximum is allocated 8000 with a target of
        // 64000, and capped video is allocated 330000 with a target of 300000.
        uint64_t target[3];
        uint64_t lastDataDelayAfter;
        uint32_t delayThresh;
    };
    // How the curve rows come about: data's base share is 40 %, scaled by the curve. At 400 ms the
    // curve gives 40, so data gets 40 % × 40 % = 16 % of 1000000, or 160000. With no delay now and
    // 400 remembered, 200 ms is used: point 20 lies between (5, 20) and (30, 30), giving 20 + 15 ×
    // 10 / 25 = 26, hence 104000. Halved again, 100 ms gives 22 and 88000. The video delay rows
    // scale the target by (d - delay) / d, where d is 6 × delayThresh: 297 of 594 leaves half.
    const Row rows[] = {
        {"audio alone with room for its maximum",
         Figures().Avail(100000).Audio(8000, 64000, 64000),
         0,
         {0, 64000, 0},
         {0, 64000, 0},
         0,
         0},
        {"audio alone below its maximum gets its minimum",
         Figures().Avail(50000).Audio(8000, 64000, 64000),
         0,
         {0, 8000, 0},
         {0, 64000, 0},
         0,
         0},
        // Audio takes 64000 of 1000000; video 60 % and data 40 % of the 936000 left.
        {"video and data share 60/40 with a data delay at quality 2",
         Figures()
             .Avail(1000000)
             .Audio(8000, 64000, 64000)
             .Video(100000, 2000000, 2000000)
             .Data(50000, 1000000, 1000000)
             .Delays(0, 50, 50)
             .Quality(2),
         0,
         {561600, 64000, 374400},
         {561600, 64000, 374400},
         50,
         0},
        // Video's target 300000 caps its share at 330000; data gets the rest of 936000.
        {"video is then capped at 110 % of its target",
         Figures()
             .Avail(1000000)
             .Audio(8000, 64000, 64000)
             .Video(100000, 300000, 300000)
             .Data(50000, 1000000, 1000000)
             .Delays(0, 50, 50)
             .Quality(2),
         0,
         {330000, 64000, 606000},
         {300000, 64000, 606000},
         50,
         0},
        {"no data delay now or before: video everything, data 1000 (target its minimum)",
         Figures()
             .Avail(1000000)
             .Video(100000, 2000000, 2000000)
             .Data(50000, 1000000, 1000000)
             .Quality(5),
         0,
         {1000000, 0, 1000},
         {1000000, 0, 50000},
         0,
         0},
        // Quality 3 follows the curve: 40 % of the 40 % gives way at 400 ms.
        {"a data delay of 400 ms at quality 3",
         Figures()
             .Avail(1000000)
             .Video(100000, 2000000, 2000000)
             .Data(50000, 1000000, 1000000)
             .Delays(0, 400, 400)
             .Quality(3),
         0,
         {840000, 0, 160000},
         {840000, 0, 160000},
         400,
         0},
        {"then no delay: half the last one, 200 ms (curve 26)",
         Figures()
             .Avail(1000000)
             .Video(100000, 2000000, 2000000)
             .Data(50000, 1000000, 1000000)
             .Quality(3),
         400,
         {896000, 0, 104000},
         {896000, 0, 104000},
         200,
         0},
        {"and again: 100 ms (curve 22)",
         Figures()
             .Avail(1000000)
             .Video(100000, 2000000, 2000000)
             .Data(50000, 1000000, 1000000)
             .Quality(3),
         200,
         {912000, 0, 88000},
         {912000, 0, 88000},
         100,
         0},
        {"quality 1 gives data 40 % of what audio left as its target",
         Figures()
             .Avail(1000000)
             .Video(100000, 2000000, 2000000)
             .Data(50000, 1000000, 1000000)
             .Delays(0, 100, 100)
             .Quality(1),
         0,
         {600000, 0, 400000},
         {600000, 0, 400000},
         100,
         0},
        {"both below the video minimum: data a fifth",
         Figures()
             .Avail(90000)
             .Video(100000, 2000000, 2000000)
             .Data(50000, 1000000, 1000000)
             .Quality(2),
         0,
         {72000, 0, 18000},
         {100000, 0, 50000},
         0,
         0},
        // 30 fps: delayThresh 30 × (1000 / 30) / 10 = 99, the target falls to 0 at 6 × 99 ms.
        {"video delay of six times delayThresh sets the video target to 0",
         Figures().Avail(1000000).Video(100000, 2000000, 2000000).Delays(594, 0, 0).Fps(30),
         0,
         {1000000, 0, 0},
         {0, 0, 0},
         0,
         99},
        {"half of that halves it",
         Figures().Avail(1000000).Video(100000, 2000000, 2000000).Delays(297, 0, 0).Fps(30),
         0,
         {1000000, 0, 0},
         {500000, 0, 0},
         0,
         99},
        {"a delay up to delayThresh leaves it alone",
         Figures().Avail(1000000).Video(100000, 2000000, 2000000).Delays(99, 0, 0).Fps(30),
         0,
         {1000000, 0, 0},
         {1000000, 0, 0},
         0,
         99},
        {"delayThresh is at most 250",
         Figures().Avail(1000000).Video(100000, 2000000, 2000000).Delays(1500, 0, 0).Fps(5),
         0,
         {1000000, 0, 0},
         {0, 0, 0},
         0,
         250},
        // Without a frame rate d is 250: 30 ms keeps 88 %, below the minimum, which is then the
        // target; at 60 ms (above 49) the 76 % stands.
        {"the video minimum floors a delay of at most 49 ms",
         Figures().Avail(50000).Video(100000, 2000000, 2000000).Delays(30, 0, 0),
         0,
         {50000, 0, 0},
         {100000, 0, 0},
         0,
         0},
        {"but not a longer one",
         Figures().Avail(50000).Video(100000, 2000000, 2000000).Delays(60, 0, 0),
         0,
         {50000, 0, 0},
         {38000, 0, 0},
         0,
         0},
        {"an average data delay above 1000 ms gives data 0",
         Figures().Avail(1000000).Data(50000, 1000000, 1000000).Delays(0, 0, 1500),
         0,
         {0, 0, 1000000},
         {0, 0, 0},
         0,
         0},
        {"800 ms keeps 30 %",
         Figures().Avail(1000000).Data(50000, 1000000, 1000000).Delays(0, 0, 800),
         0,
         {0, 0, 1000000},
         {0, 0, 1000000},
         0,
         0},
        // At 100 Mbit/s avail × 60 is 6e9 and t × 110 5.5e9: both wrap 32 bits (to about 17 M and
        // 1.3 G).
        {"the initial limits of 100,000,000 bit/s in 64 bits",
         Figures()
             .Video(1000000, 50000000, 50000000)
             .Data(50000, 90000000, 90000000)
             .Delays(0, 10, 10)
             .Quality(2),
         0,
         {55000000, 0, 45000000},
         {50000000, 0, 45000000},
         10,
         0},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.what);
        // A copy, because the plan writes the remembered delay back through the pointer and the
        // row is const.
        uint64_t lastDataDelay = r.lastDataDelay;
        RuxClientBandwidthPlan plan;
        RuxClientBandwidthPlanRun(&r.figures.f, &lastDataDelay, &plan);
        // An ASSERT, since the figures compared below say nothing when the plan is not to be
        // applied.
        ASSERT_TRUE(plan.apply);
        EXPECT_EQ(plan.alloc[0], r.alloc[0]);
        EXPECT_EQ(plan.alloc[1], r.alloc[1]);
        EXPECT_EQ(plan.alloc[2], r.alloc[2]);
        EXPECT_EQ(plan.target[0], r.target[0]);
        EXPECT_EQ(plan.target[1], r.target[1]);
        EXPECT_EQ(plan.target[2], r.target[2]);
        EXPECT_EQ(lastDataDelay, r.lastDataDelayAfter);
        EXPECT_EQ(plan.delayThresh, r.delayThresh);
    }
}

TEST(BandwidthPlan, NoBandwidthOrNoStartedSourceChangesNothing)
{
    RuxClientBandwidthPlan plan;
    // Not 0, so that a run which halved or cleared the remembered delay would be noticed.
    uint64_t last = 400;
    Figures none = Figures().Video(100000, 2000000, 2000000).Data(0, 1000000, 1000000);
    // One limit of 0 is enough to leave no bandwidth; the other two are still at 100 Mbit/s here.
    none.Remote(0);
    RuxClientBandwidthPlanRun(&none.f, &last, &plan);
    EXPECT_TRUE(plan.noBandwidth);
    EXPECT_FALSE(plan.apply);
    EXPECT_EQ(last, 400u);
    Figures idle;
    idle.f.hasConnection[0] = true;  // a connection, but nothing started
    RuxClientBandwidthPlanRun(&idle.f, &last, &plan);
    // The plan object is reused from the run above, where this flag was true, so the check also
    // shows that a run clears it.
    EXPECT_FALSE(plan.noBandwidth);
    EXPECT_FALSE(plan.apply);
    // A started source on a type without connection does not count.
    Figures orphan;
    // The counterpart of the previous figures: started is set but hasConnection is not, so neither
    // half alone brings a type into the plan.
    orphan.f.started[0] = 1;
    RuxClientBandwidthPlanRun(&orphan.f, &last, &plan);
    EXPECT_FALSE(plan.apply);
}

// ---- Sessions with ranged recording encoders ----

class BandwidthTest : public MediaSessionTest
{
protected:
    // The base class comes first because it sets up the session. The release callback is installed
    // before any source is registered, since TearDown waits for the handles that come back through
    // it, and the plug-in is registered with this test's declarations, from which the encoders
    // take their ranges.
    void SetUp() override
    {
        MediaSessionTest::SetUp();
        RuxClientMediaSessionSetLocalSourceReleasedCallback(&session, Owner::SourceReleased);
        ASSERT_TRUE(RuxClientMediaSessionRegisterEncoderPlugIn(&session, "RANGED",
                                                               &cltest::ranged::kOps, &declared));
    }
    // Creates the connection on first use and returns the existing one afterwards, so several
    // senders of one type share a single connection. Payload type 100 at 90000 Hz is repeated in
    // Local, Send and ApplyRemote and has to agree among them.
    RuxMediaConnection* Connection(RuxSourceType type)
    {
        RuxMediaConnection* mc = RuxClientMediaSessionGetMediaConnection(&session, type);
        return mc ? mc : Add(type, {{100, "RANGED", 90000}});
    }
    // A registered local source whose encoder declares d (none without encoder).
    RuxClientSender* Local(RuxSourceType type, uint32_t id, Declared d, bool encoder = true,
                           const char* name = "")
    {
        // Makes sure that the type has its connection before a source of that type is registered.
        if (!Connection(type))
            return nullptr;
        // Declared before the codec is selected below, so that the encoder has its range from the
        // start.
        declared.Declare(id, d);
        RuxSource source;
        RuxSourceConstruct(&source, type, id, RuxAllocatorGetDefault());
        RuxSourceSetNameCStr(&source, name);
        // The session gives this handle back through the release callback, which frees it. After a
        // successful registration the fixture keeps just the address, to recognise it in TearDown;
        // after a failed one nobody else has it, so it is deleted here.
        int* handle = new int(static_cast<int>(id));
        uint32_t status = 0;
        RuxClientSender* sender =
            RuxClientMediaSessionRegisterLocalSource(&session, &source, handle, &status);
        // Destructed ahead of the null check, so that the failing path releases it as well.
        RuxSourceDestruct(&source);
        if (!sender)
        {
            delete handle;
            return nullptr;
        }
        senders[id] = sender;
        handles.push_back(handle);
        // Without a selected codec the sender stays without an encoder, which is the state that
        // the rows with encoder = false need.
        if (encoder)
        {
            RuxMedia codec;
            RuxMediaConstruct(&codec, 100, "RANGED", RuxAllocatorGetDefault());
            RuxMediaSetClockRate(&codec, 90000);
            EXPECT_TRUE(RuxClientMediaSessionSelectCodec(&session, id, &codec));
            RuxMediaDestruct(&codec);
        }
        return sender;
    }
    void Start(uint32_t id)
    {
        RuxClientMediaSessionStartLocalSource(&session, id, nullptr, nullptr);
    }
    // Packets of 10000 bits each (1210 payload bytes, 12 of header, 28 of IPv4 and UDP) until
    // `bits` have been handed to the session, at the test clock's time.
    void Send(uint32_t id, uint64_t bits, bool operatingPointChanged = false)
    {
        // 1210 + 12 + 28 = 1250 bytes, which is 10000 bits.
        const std::vector<uint8_t> body(1210, 0x44);
        // A do loop, so a call sends at least one packet, and an amount that is not a multiple of
        // 10000 is rounded up: 500000 bits are 50 packets, 15000 would be 2. The clock is not
        // moved, so all of them carry the same time.
        do
        {
            cltest::Fields f;
            f.Seq(seq_).Ts(3000u * seq_).Ssrc(id).Pt(100).Payload(body);
            mptest::Packet p(f.f);
            const uint32_t sent = RuxClientSenderSend(senders[id], p.header(), nullptr, p.payload(),
                                                      nullptr, clock.Now(), false, false, false, 0,
                                                      1, seq_, operatingPointChanged);
            // The counter is shared by all senders of the test, so one sender's numbers ascend but
            // may have gaps where another one sent.
            ++seq_;
            if (RuxClientSenderGetSourceType(senders[id]) == RUX_SOURCETYPE_VIDEO)
            {
                // The size is checked for video alone. A failing ASSERT leaves just this helper,
                // so the calling test carries on with fewer bits sent than it asked for.
                ASSERT_EQ(sent, 1250u);
            }
            // Stops at 0 instead of subtracting, because an unsigned amount below 10000 would wrap
            // and keep the loop going.
            bits = bits > 10000 ? bits - 10000 : 0;
        } while (bits > 0);
    }
    // Gives the session a remote side for one type. This is what starts the periodic reallocation,
    // so tests that look at single runs either do without it or call it late.
    void ApplyRemote(RuxSourceType type)
    {
        RuxTransportAddress rtp = Address(cltest::kRemotePort);
        RuxTransportAddress rtcp = Address(cltest::kRemotePort + 1);
        cltest::Description remote(type, &rtp, &rtcp, {{100, "RANGED", 90000}});
        RuxVector_RuxConnection remotes;
        RuxVector_RuxConnectionConstructDefault(&remotes, RuxAllocatorGetDefault());
        // The description, the addresses and the vector all outlive the call below and are
        // released by this function afterwards.
        RuxVector_RuxConnectionPushBack(&remotes, remote.get());
        RuxClientMediaSessionApplyRemoteConnections(&session, &remotes, false);
        RuxVector_RuxConnectionDestruct(&remotes);
        RuxTransportAddressDestruct(&rtp);
        RuxTransportAddressDestruct(&rtcp);
    }
    // One old-form ABA feedback as the RTCP thread delivers it.
    void DeliverAbaFeedback(RuxClientMediaSession* s, RuxMediaConnection* mc)
    {
        // Nanoseconds to microseconds, cut to 32 bits. The cut value wraps after about 71.6
        // minutes, and the subtraction below wraps with it, so the difference of 30 ms is kept.
        const uint32_t nowUs = static_cast<uint32_t>(RuxTimeGetCurrentMonotonicTime() / 1000);
        RuxRtcpSubpacket old;
        // Reports 600000 bit/s for a time 30 ms ago. The tests rely on this number: once it has
        // been delivered, the video target follows it down to 600000.
        RuxRtcpRtpfbAbafbConstructFull(&old.rtpfb.abafb, 1, nowUs - 30000, 0, 500000, 0, 600000);
        // Handed straight to the session's receive handler, with no socket in between and on the
        // caller's thread. The subpacket remains the caller's, which is why it is destructed here.
        RuxClientMediaSessionOnRtcpReceived(RuxMediaConnectionGetRtpSession(mc), &old);
        RuxRtcpSubpacketDestruct(&old);
        (void)s;
    }
    // One ABA feedback of the newer form (AFB) reporting `bandwidth`; the estimator weighs it
    // rather than taking it.
    void DeliverAfbFeedback(RuxMediaConnection* mc, uint32_t bandwidth)
    {
        const uint32_t nowUs = static_cast<uint32_t>(RuxTimeGetCurrentMonotonicTime() / 1000);
        RuxRtcpSubpacket afb;
        // Goes through the other branch of the RTCP union, payload-specific feedback instead of
        // transport feedback, but ends in the same handler.
        RuxRtcpPsfbAfbAbafbConstructFull(&afb.psfb.afb.abafb, 1, nowUs - 45000, 0, 500000, 0,
                                         bandwidth, 0, 20000);
        RuxClientMediaSessionOnRtcpReceived(RuxMediaConnectionGetRtpSession(mc), &afb);
        RuxRtcpSubpacketDestruct(&afb);
    }
    // Let the loop thread run what the last clock step made due.
    void Idle() { ASSERT_TRUE(clock.WaitForIdle(1)); }
    // Every handle comes back before the session closes: a sender whose last reference a run on
    // another thread drops after the session's stop would release its handle unseen.
    void TearDown() override
    {
        // Covers the senders still on record. A test that unregisters its own clears the map
        // itself, and then just the wait below is left to do.
        for (const auto& [id, sender] : senders)
            RuxClientMediaSessionUnregisterLocalSource(&session, id);
        senders.clear();
        // Polls, because another thread may hold the last reference to a sender. The handles are
        // compared as addresses and never read, since the callback may have freed them already.
        EXPECT_TRUE(RuxTestWaitFor(
            [&]
            {
                const std::vector<void*> released = owner.Released();
                for (int* handle : handles)
                    if (std::find(released.begin(), released.end(), handle) == released.end())
                        return false;
                return true;
            }));
        // The base class goes last: the wait above needs the session still open.
        MediaSessionTest::TearDown();
    }

    // Holds the ranges that the encoders report and records what they are told. Take hands out the
    // record so far and empties it, so two calls in a row bracket one step.
    cltest::ranged::Declarations declared;
    // Borrowed pointers, good until the source is unregistered.
    std::map<uint32_t, RuxClientSender*> senders;
    std::vector<int*> handles;  // every local source's, freed by the release callback
    uint16_t seq_ = 1;
};

// ---- Division among the senders of a type ----

struct Party
{
    uint32_t id;
    RuxSourceType type;
    uint32_t minimum, maximum;
    // Wider than the rates it holds, so that -1 can mean none without taking away a valid 32-bit
    // value.
    int64_t maxOverride;  // -1: none
    // Matters in two ways: set against lastTarget it gives the utilisation, and a sender that has
    // never sent is not paused. Rows that expect a pause therefore send one packet of 10000 bits.
    uint64_t sentBits;    // 0: never sent
    // With 0 there is nothing to measure against and the utilisation counts as 100 %.
    uint32_t lastTarget;  // the sender's target before the run
    bool encoder = true;
    bool started = true;
};

struct AllocationRun
{
    RuxSourceType type;
    uint32_t target;
    Events events;                         // what the encoders were told, in order
    // Senders left out of this map are not checked, so an empty map checks no target at all.
    std::map<uint32_t, uint32_t> targets;  // the senders' targets afterwards
    // Unlike the targets, this is compared for every party of the row: one that is not listed must
    // not be paused. A pause from an earlier run stays listed, as sender 15 does in the data run.
    std::vector<uint32_t> paused;          // the paused senders afterwards
    // Has to appear exactly once in the run; null skips the check.
    const char* logged = nullptr;          // a DEBUG line of the run (exact)
};

TEST_F(BandwidthTest, AllocationAmongTheSendersOfAType)
{
    const RuxSourceType V = RUX_SOURCETYPE_VIDEO;
    const RuxSourceType A = RUX_SOURCETYPE_AUDIO;
    const RuxSourceType D = RUX_SOURCETYPE_APPLICATION;
    struct Row
    {
        const char* what;
        std::vector<Party> parties;
        std::vector<AllocationRun> runs;
    };
    // Round 1 weighs each sender by its maximum and utilisation, round 2 hands out whole
    // percentages within the limits, and round 3 moves what is left in the reserve. Percentages
    // truncate: 500 k of 1.5 M is 33 %, so sender 4 gets 495000 and not 500000. For senders 10 and
    // 11 the weights 1 M and 300 k give 76 % and 23 % of 2 M, that is 1520000 and 460000. The caps
    // return 520000 and 160000; of these 680000, 200000 lift sender 11 to its minimum and 480000
    // remain.
    const Row rows[] = {
        {"maxima 1 M and 3 M share 2 M as 25 % and 75 %",
         {{1, V, 100000, 1000000, -1, 0, 0}, {2, V, 100000, 3000000, -1, 0, 0}},
         {{V, 2000000, {"1 rate 500000", "2 rate 1500000"}, {{1, 500000}, {2, 1500000}}, {}}}},
        {"a single sender is capped at its maximum and the rest stays in the reserve",
         {{3, V, 100000, 1000000, -1, 0, 0}},
         {{V,
           3000000,
           {"3 rate 1000000"},
           {{3, 1000000}},
           {},
           "ROUND-2(2) : source 3 [] alloc 1000000, reserve 2000000"}}},
        // Sender 4 used 500 k of its last 1 M target: utilisation 50, weight 500 k against 1 M,
        // ratios 33 % and 66 % of 1.5 M.
        {"utilisation 50 halves the weight",
         {{4, V, 100000, 1000000, -1, 500000, 1000000},
          {5, V, 100000, 1000000, -1, 1000000, 1000000}},
         {{V, 1500000, {"4 rate 495000", "5 rate 990000"}, {{4, 495000}, {5, 990000}}, {}}}},
        // Sender 6 gets 500 k, borrows 100 k up to its minimum; sender 7 pays it back.
        {"borrowing in round 2 and its pay-back",
         {{6, V, 600000, 1000000, -1, 0, 0}, {7, V, 100000, 3000000, -1, 0, 0}},
         {{V, 2000000, {"6 rate 600000", "7 rate 1400000"}, {{6, 600000}, {7, 1400000}}, {}}}},
        {"99 below the minimum is raised to it",
         {{8, V, 300000, 1000000, -1, 10000, 0}},
         {{V, 299901, {"8 rate 300000"}, {{8, 300000}}, {}}}},
        {"100 below with nothing in reserve gets 0 and is paused",
         {{9, V, 300000, 1000000, -1, 10000, 0}},
         {{V, 299900, {"9 pause"}, {{9, 0}}, {9}}}},
        // Sender 11's configured maximum (300 k) is below its encoder's minimum (500 k): what
        // sender 10 could not take (520 k) and its own excess (160 k) reach that minimum in
        // round 3.
        {"one further below reaches its minimum from the reserve",
         {{10, V, 100000, 1000000, -1, 0, 0}, {11, V, 500000, 2000000, 300000, 0, 0}},
         {{V,
           2000000,
           {"10 rate 1000000", "11 rate 500000"},
           {{10, 1000000}, {11, 500000}},
           {},
           "ROUND-3(3) : source 11 [] alloc 500000, reserve 480000"}}},
        // 900 k below the sum of minima (1 M): no borrowing; 16 % and 83 % give 144 k and 747 k,
        // and 747 k is far below 900 k. With 2 M both are capped, and 13 reaches its minimum.
        {"far below with too little reserve gets 0 and is paused; a later run resumes it",
         {{12, V, 100000, 200000, -1, 0, 0}, {13, V, 900000, 1000000, -1, 10000, 0}},
         {{V,
           900000,
           {"12 rate 144000", "13 pause"},
           {{12, 144000}, {13, 0}},
           {13},
           "ROUND-3(3) : source 13 [] alloc 0, reserve 747000"},
          {V,
           2000000,
           {"12 rate 200000", "13 resume", "13 rate 1000000"},
           {{12, 200000}, {13, 1000000}},
           {}}}},
        {"audio is never paused",
         {{14, A, 8000, 64000, -1, 10000, 0}},
         {{A, 4000, {}, {{14, 0}}, {}}, {A, 0, {}, {{14, 0}}, {}}}},
        {"target 0 pauses every started video or application sender that has sent media",
         {{15, V, 100000, 1000000, -1, 10000, 500000},
          {16, V, 100000, 1000000, -1, 0, 500000},
          {17, V, 100000, 1000000, -1, 10000, 777000, true, false},
          {18, D, 100000, 1000000, -1, 10000, 500000}},
         {{V,
           0,
           {"15 pause"},
           {{15, 0}, {16, 0}, {17, 777000}},
           {15},
           "Bit rate set to 0 (out of 0 kbps) on source 15 []"},
          {D, 0, {"18 pause"}, {{18, 0}}, {15, 18}}}},
        {"a sum of maxima of 0 changes no target",
         {{19, V, 0, 0, -1, 0, 123000, false}},
         {{V, 1000000, {}, {{19, 123000}}, {}, "Sum max bit rate is 0 for source type 0"}}},
        // A started sender without an encoder counts 0, not its "none" of 4294967295, which
        // would wrap the sum of maxima to 999999 and give the other sender 100 % of 2 M.
        {"a started sender without an encoder counts 0",
         {{20, V, 100000, 1000000, -1, 0, 0}, {21, V, 0, 0, -1, 0, 0, false}},
         {{V,
           2000000,
           {"20 rate 1000000"},
           {{20, 1000000}, {21, 0}},
           {},
           "ROUND-2(1) : source 20 [] ratio 100%, alloc 2000000, min 100000, reserve 0, "
           "sumBorrowed 0"}}},
        // 80 M × 100 and 100 M × 61 pass 2^32: the ratios are 61 % and 38 % of 100 M.
        {"at the initial limits of 100,000,000 bit/s the figures need 64 bits",
         {{22, V, 1000000, 80000000, -1, 0, 0}, {23, V, 1000000, 50000000, -1, 0, 0}},
         {{V,
           100000000,
           {"22 rate 61000000", "23 rate 38000000"},
           {{22, 61000000}, {23, 38000000}},
           {},
           "ROUND-1 : sender 22 [] maxBr 80000000, actBr 0, targBr 0, util 100%"},
          {V,
           100000000,
           {"22 rate 61000000", "23 rate 38000000"},
           {},
           {},
           "ROUND-2(1) : source 23 [] ratio 38%, alloc 38000000, min 1000000, reserve 0, "
           "sumBorrowed 0"}}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        for (const Party& p : row.parties)
        {
            ASSERT_NE(Local(p.type, p.id, {p.minimum, p.maximum, 0, 0}, p.encoder), nullptr);
            if (p.maxOverride >= 0)
                RuxClientMediaSessionSetMaxEncodeBitRateSource(
                    &session, p.id, static_cast<uint32_t>(p.maxOverride));
        }
        // A second pass, after all parties are registered, because a start can itself cause a
        // reallocation.
        for (const Party& p : row.parties)
            if (p.started)
                Start(p.id);
        for (const Party& p : row.parties)
        {
            if (p.sentBits)
                Send(p.id, p.sentBits);
            // Set after all the starts and packets, as the runs they cause would overwrite it. The
            // utilisation of the run under test is measured against this value.
            RuxClientSenderSetTargetBitRate(senders[p.id], p.lastTarget);
        }
        // Drops what the encoders were told during the set-up, so that the first run starts with
        // an empty record.
        declared.Take();
        for (const AllocationRun& run : row.runs)
        {
            // A fresh capture for each run, so that a count of 1 refers to this run and not to an
            // earlier one with the same figures.
            LogCapture log("debug");
            RuxClientMediaSessionSetTargetEncodeBitRate(&session, run.type, run.target);
            // The order counts too: sender 13 is resumed before it is given its rate.
            EXPECT_EQ(declared.Take(), run.events);
            // The type keeps the target it was given even if no sender could take it, as in the
            // rows with target 0 or a sum of maxima of 0.
            EXPECT_EQ(RuxClientMediaSessionGetTargetBitRateOfType(&session, run.type), run.target);
            for (const auto& [id, target] : run.targets)
                EXPECT_EQ(RuxClientSenderGetTargetBitRate(senders[id]), target) << id;
            for (const Party& p : row.parties)
            {
                const bool paused =
                    std::find(run.paused.begin(), run.paused.end(), p.id) != run.paused.end();
                EXPECT_EQ(RuxClientSenderIsPaused(senders[p.id]), paused) << p.id;
            }
            if (run.logged)
            {
                EXPECT_EQ(log.Count(RUX_LOG_DEBUG, run.logged), 1u) << run.logged;
            }
        }
        // Leaves the session without senders, so that the next row divides among its own parties
        // only. The ids are not reused between rows, which keeps events and log lines apart.
        for (const Party& p : row.parties)
            RuxClientMediaSessionUnregisterLocalSource(&session, p.id);
        senders.clear();
    }
}

TEST_F(BandwidthTest, ASenderWithoutARecordSitsTheRunOut)
{
    ASSERT_NE(Local(RUX_SOURCETYPE_VIDEO, 1, {100000, 1000000, 0, 0}), nullptr);
    ASSERT_NE(Local(RUX_SOURCETYPE_VIDEO, 2, {100000, 1000000, 0, 0}), nullptr);
    Start(1);
    Start(2);
    // The starts have already given both senders a target. Setting it to 0 makes an untouched
    // sender recognisable at the end and sets the utilisation to 100 %.
    RuxClientSenderSetTargetBitRate(senders[1], 0);
    RuxClientSenderSetTargetBitRate(senders[2], 0);
    declared.Take();
    // Room for both records fails, room for one does not: that one gets all of its maximum.
    allocator.failOnce(1);
    RuxClientMediaSessionSetTargetEncodeBitRate(&session, RUX_SOURCETYPE_VIDEO, 2000000);
    const Events events = declared.Take();
    ASSERT_EQ(events.size(), 1u);
    // Which of the two gets the single record is left open. The ids are 1 and 2, so 3 - served is
    // the other one.
    const uint32_t served = events[0] == "1 rate 1000000" ? 1 : 2;
    EXPECT_EQ(events[0], std::to_string(served) + " rate 1000000");
    EXPECT_EQ(RuxClientSenderGetTargetBitRate(senders[served]), 1000000u);
    // Still the 0 set above, and with one event in all, the sender left out was neither paused nor
    // given a rate.
    EXPECT_EQ(RuxClientSenderGetTargetBitRate(senders[3 - served]), 0u);
}

// An encoder plug-in calls back into the session from under its own lock (its send path sums
// the other senders' minima), so the session must never ask an encoder while it holds its
// senders lock: the two threads would wait on each other.
TEST_F(BandwidthTest, EncodersAreAskedWithoutTheSendersLockHeld)
{
    // The third figure is the quality level: of 5 and 7 the session has to report 7. The ranges
    // add up to 300000 and 3000000.
    ASSERT_NE(Local(RUX_SOURCETYPE_VIDEO, 1, {100000, 1000000, 5, 30}), nullptr);
    ASSERT_NE(Local(RUX_SOURCETYPE_VIDEO, 2, {200000, 2000000, 7, 15}), nullptr);
    Start(1);
    Start(2);
    // The sum of minima counts senders that have sent something, so the expected 300000 needs a
    // packet from both.
    Send(1, 10000);
    Send(2, 10000);
    // Counts the questions, so that a request which never reached an encoder cannot pass
    // unnoticed. Both counters are atomic because the session's own threads may ask an encoder
    // too.
    std::atomic<int> calls{0};
    std::atomic<int> underLock{0};
    {
        // The hook is set and cleared under the declarations' mutex, as encoders may be asked from
        // other threads meanwhile.
        std::lock_guard<std::mutex> l(declared.mutex);
        declared.onCall = [&]
        {
            ++calls;
            // Held by a caller up this stack: the lock's owner is this thread. (A probe thread's
            // try-lock also failed while the session's own threads held it for a moment, as
            // they may, on a loaded machine.)
            if (session.sendersLock.mutex.__data.__owner == static_cast<int>(gettid()))
                ++underLock;
        };
    }
    struct Ask
    {
        const char* what;
        std::function<void()> run;
    };
    const Ask asks[] = {
        {"maximum quality level",
         [&] {
             EXPECT_EQ(RuxClientMediaSessionGetMaxQualityLevel(&session, RUX_SOURCETYPE_VIDEO), 7u);
         }},
        {"sum of maxima",
         [&] {
             EXPECT_EQ(RuxClientMediaSessionGetSumOfMaxBitRates(&session, RUX_SOURCETYPE_VIDEO),
                       3000000u);
         }},
        {"sum of minima",
         [&] {
             EXPECT_EQ(RuxClientMediaSessionGetSumOfMinBitRates(&session, RUX_SOURCETYPE_VIDEO),
                       300000u);
         }},
        {"bit-rate range",
         [&]
         {
             uint32_t lo = 0, hi = 0;
             RuxClientMediaSessionGetBitRateRange(&session, RUX_SOURCETYPE_VIDEO, &lo, &hi);
             EXPECT_EQ(lo, 300000u);
             EXPECT_EQ(hi, 3000000u);
         }},
        {"a target shared out", [&]
         { RuxClientMediaSessionSetTargetEncodeBitRate(&session, RUX_SOURCETYPE_VIDEO, 1500000); }},
        {"a target of 0",
         [&]
         {
             RuxClientMediaSessionSetTargetEncodeBitRate(&session, RUX_SOURCETYPE_VIDEO, 0);
             EXPECT_EQ(RuxClientSenderGetTargetBitRate(senders[1]), 0u);
             EXPECT_EQ(RuxClientSenderGetTargetBitRate(senders[2]), 0u);
         }},
        {"a whole reallocation", [&] { RuxBandwidthReallocationCalculate(&session); }},
    };
    for (const Ask& ask : asks)
    {
        SCOPED_TRACE(ask.what);
        calls = 0;
        underLock = 0;
        ask.run();
        // For the whole reallocation just the lock is checked; whether it has to ask an encoder is
        // left open.
        if (std::string(ask.what) != "a whole reallocation")
        {
            EXPECT_GT(calls.load(), 0);
        }
        EXPECT_EQ(underLock.load(), 0);
    }
    // The hook refers to local variables by reference, and TearDown still works with the encoders
    // after these are gone, so it has to be removed before the test returns.
    std::lock_guard<std::mutex> l(declared.mutex);
    declared.onCall = nullptr;
}

TEST_F(BandwidthTest, TheRoundsOfOneRunReadAsTyped)
{
    ASSERT_NE(Local(RUX_SOURCETYPE_VIDEO, 6, {600000, 1000000, 0, 0}, true, "cam"), nullptr);
    ASSERT_NE(Local(RUX_SOURCETYPE_VIDEO, 7, {100000, 3000000, 0, 0}, true, "screen"), nullptr);
    Start(6);
    Start(7);
    // Clears the targets left by the two starts; the expected lines show targBr 0 and util 100%
    // because of this.
    RuxClientSenderSetTargetBitRate(senders[6], 0);
    RuxClientSenderSetTargetBitRate(senders[7], 0);
    LogCapture log("debug");
    RuxClientMediaSessionSetTargetEncodeBitRate(&session, RUX_SOURCETYPE_VIDEO, 2000000);
    // Maxima 1 M and 3 M, minima 600 k and 100 k, 2 M to share (the sum of minima, 700 k, is
    // below it, so the first may borrow): 25 % is 500 k, 100 k short of 600 k; 75 % is 1.5 M,
    // which pays the 100 k back; no reserve, nothing for round 3 to move.
    const Events golden = {
        "ROUND-1 : sender 6 [cam] maxBr 1000000, actBr 0, targBr 0, util 100%",
        "ROUND-1 : sender 7 [screen] maxBr 3000000, actBr 0, targBr 0, util 100%",
        "ROUND-2(1) : source 6 [cam] ratio 25%, alloc 500000, min 600000, reserve 0, sumBorrowed 0",
        "ROUND-2(3) : source 6 [cam] alloc 600000, borrowed 100000",
        "ROUND-2(1) : source 7 [screen] ratio 75%, alloc 1500000, min 100000, reserve 0, "
        "sumBorrowed 100000",
        "ROUND-2(4) : source 7 [screen] alloc 1400000, borrowed 0",
        "ROUND-3(1) : source 6 [cam] alloc 600000, reserve 0, borrowed 0",
        "ROUND-3(1) : source 7 [screen] alloc 1400000, reserve 0, borrowed 0",
    };
    // Compares the complete list, which fixes the order as well: round 2 finishes one sender
    // before it turns to the next, so the loan to sender 6 is on the books when sender 7 is
    // reached.
    EXPECT_EQ(log.Messages(RUX_LOG_DEBUG, "ROUND-"), golden);
    // The rate is padded to four places, hence two blanks before 600 and one before 1400.
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Bit rate set to  600 kbps (out of 2000) on source 6 [cam]"),
              1u);
    EXPECT_EQ(
        log.Count(RUX_LOG_DEBUG, "Bit rate set to 1400 kbps (out of 2000) on source 7 [screen]"),
        1u);
}

TEST_F(BandwidthTest, TheFirstPacketSeedsTheEstimateWithTheMinimaOfTheSendingSenders)
{
    ASSERT_NE(Local(RUX_SOURCETYPE_VIDEO, 30, {300000, 1000000, 0, 0}), nullptr);
    ASSERT_NE(Local(RUX_SOURCETYPE_VIDEO, 31, {8000, 64000, 0, 0}), nullptr);
    ASSERT_NE(Local(RUX_SOURCETYPE_VIDEO, 32, {500000, 2000000, 0, 0}), nullptr);  // never sends
    RuxAba* aba = RuxClientMediaSessionGetAba(&session);
    // The largest 32-bit value stands for no estimate yet.
    ASSERT_EQ(RuxClientMediaSessionGetAvailableSendBandwidth(&session), UINT32_MAX);
    struct Step
    {
        const char* what;
        uint32_t id;
        bool operatingPointChanged;
        int64_t estimateBefore;  // -1: leave it
        uint32_t estimateAfter;
    };
    // The steps build on each other and must keep their order. The second packet adds 300000 to
    // the 8000 of the first sender. Then the estimate is forced to 100000, below that sum, and an
    // ordinary packet leaves it there; the operating-point change lifts it back to 308000 but does
    // not touch 1000000.
    const Step steps[] = {
        {"the first sender alone: its minimum", 31, false, -1, 8000},
        {"the second: its minimum and the first's", 30, false, -1, 308000},
        {"seeded once only", 30, false, 100000, 100000},
        {"an operating-point change seeds again", 30, true, -1, 308000},
        {"never lowering a larger estimate", 30, true, 1000000, 1000000},
    };
    for (const Step& st : steps)
    {
        SCOPED_TRACE(st.what);
        if (st.estimateBefore >= 0)
            RuxAbaSetBandwidth(aba, static_cast<uint32_t>(st.estimateBefore));
        Send(st.id, 10000, st.operatingPointChanged);
        EXPECT_EQ(RuxClientMediaSessionGetAvailableSendBandwidth(&session), st.estimateAfter);
    }
    // Sender 32 has sent nothing, so its 500000 is missing from the sum. None of the three was
    // started, so having sent is what counts here.
    EXPECT_EQ(RuxClientMediaSessionGetSumOfMinBitRates(&session, RUX_SOURCETYPE_VIDEO), 308000u);
}

TEST_F(BandwidthTest, AbaThresholdLevelsAndUplinkAdvice)
{
    struct Level
    {
        uint32_t level;
        int64_t estimatorMs;  // congestion threshold of both estimators
        int64_t trackerMs;    // high threshold of the delay-difference tracker
        size_t warnings;
    };
    // Level 7 is not a known one: it logs the warning and ends with 50 ms for the estimators but
    // 20 ms for the tracker, a pair that none of the valid levels gives.
    const Level levels[] = {{0, 20, 20, 0}, {2, 80, 80, 0}, {1, 50, 50, 0}, {7, 50, 20, 1}};
    for (const Level& l : levels)
    {
        SCOPED_TRACE(l.level);
        LogCapture log("warning");
        RuxClientMediaSessionSetAbaThreshold(&session, l.level);
        // The table is in milliseconds, the thresholds are kept in nanoseconds.
        EXPECT_EQ(session.aba.senderState.congestionThreshold, l.estimatorMs * 1000000);
        EXPECT_EQ(session.aba.receiverState.congestionThreshold, l.estimatorMs * 1000000);
        EXPECT_EQ(session.aba.delayDiffTracker.highThreshold, l.trackerMs * 1000000);
        EXPECT_EQ(
            log.Count(RUX_LOG_WARNING, "Invalid ABA algorithm DDT leve " + std::to_string(l.level)),
            l.warnings);
    }

    RuxString advice;
    RuxStringConstructCStr(&advice, "", RuxAllocatorGetDefault());
    // No estimate yet: the maximum plus ten per cent, 100,000,000 × 110 / 100000 (past 2^32).
    RuxClientMediaSessionGetUplinkAdvice(&session, &advice);
    EXPECT_STREQ(RuxStringCStr(&advice),
                 " Good uplink channel: Increase your Tx Bandwidth to 110000.");
    RuxAbaSetBandwidth(&session.aba, 512345);
    // The same string is passed again, so the exact comparison also shows that the advice replaces
    // the old text and is not appended. 512345 bit/s is cut to 512 kbit/s.
    RuxClientMediaSessionGetUplinkAdvice(&session, &advice);
    EXPECT_STREQ(RuxStringCStr(&advice), " Your available bandwidth is 512.");
    RuxStringDestruct(&advice);
}

// ---- The reallocation in the session ----

TEST_F(BandwidthTest, RunsEvery100MsOnceConnectedAndOnEveryLimitChange)
{
    RuxMediaConnection* video = Connection(RUX_SOURCETYPE_VIDEO);
    RuxMediaConnection* audio = Connection(RUX_SOURCETYPE_AUDIO);
    ASSERT_NE(Local(RUX_SOURCETYPE_VIDEO, 1, {100000, 1000000, 0, 0}), nullptr);
    ASSERT_NE(Local(RUX_SOURCETYPE_AUDIO, 2, {8000, 64000, 0, 0}), nullptr);
    Start(1);
    Start(2);
    declared.Take();
    // Three periods of the timer, which would give three runs if it were already going.
    clock.AdvanceMilliseconds(300);
    Idle();
    EXPECT_EQ(declared.Take(), Events{}) << "no timer before the remote connections";

    // 2 Mbit/s: audio takes its maximum, video the remaining 1936 k for its shaper slot, with a
    // target of its own maximum; RTCP gets a twentieth of each (audio's 3200 is raised to the
    // connection's floor of 10000).
    LogCapture bw("debug");
    RuxClientMediaSessionSetMaxSendBandwidth(&session, 2000000);
    // Video is told before audio, following the type indices.
    EXPECT_EQ(declared.Take(), (Events{"1 rate 1000000", "2 rate 64000"}));
    EXPECT_EQ(bw.Count(RUX_LOG_DEBUG, "max TX bandwidth 2000000 set"), 1u);
    EXPECT_EQ(RuxRateShaperSetGetAvailableBandwidth(&session.shaperSet, RUX_SOURCETYPE_VIDEO),
              1936000u);
    EXPECT_EQ(RuxRtpSessionGetSessionBandwidth(RuxMediaConnectionGetRtpSession(video)), 96800u);
    // The 3200 from the share of 64000 / 20 is still what the table further down prints as rtcpBw
    // 3; only the connection itself raises it.
    EXPECT_EQ(RuxRtpSessionGetSessionBandwidth(RuxMediaConnectionGetRtpSession(audio)), 10000u);
    EXPECT_EQ(RuxClientMediaSessionGetTargetBitRateOfType(&session, RUX_SOURCETYPE_VIDEO),
              1000000u);
    EXPECT_EQ(RuxClientMediaSessionGetTargetBitRateOfType(&session, RUX_SOURCETYPE_AUDIO), 64000u);
    RuxClientMediaSessionSetMaxSendBandwidth(&session, 2000000);
    EXPECT_EQ(declared.Take(), Events{}) << "the same value runs nothing";

    // Connected: a run every 100 ms, and the table at most every 500 ms.
    ApplyRemote(RUX_SOURCETYPE_VIDEO);
    LogCapture info("info");
    std::vector<int> tableRuns;
    size_t tables = 0;
    // The clock moves one period at a time and the loop thread is waited for after each step, so
    // every step sees the events of exactly one run.
    for (int step = 1; step <= 10; ++step)
    {
        clock.AdvanceMilliseconds(100);
        Idle();
        EXPECT_EQ(declared.Take(), (Events{"1 rate 1000000", "2 rate 64000"})) << step;
        const size_t now = info.CountContaining(RUX_LOG_INFO, "\nAudio: tx-br");
        if (now != tables)
            tableRuns.push_back(step);
        tables = now;
    }
    // Ten runs over one second leave room for two tables. Which step prints the first depends on
    // the runs before, so the distance between them is checked and not their position.
    ASSERT_EQ(tableRuns.size(), 2u);
    EXPECT_EQ(tableRuns[1] - tableRuns[0], 5);
    // The figures are in kbit/s, cut to whole numbers. With no estimate yet, availBw is 4294967295
    // / 1000 = 4294967, and the RTCP total is (96800 + 3200) / 1000 = 100.
    EXPECT_EQ(
        info.Count(RUX_LOG_INFO,
                   "\nAudio: tx-br     0, alloc    64, rtcpBw     3, enc-br     0 (tar    64, "
                   "max    64), sources 1"
                   "\nVideo: tx-br     0, alloc  1936, rtcpBw    96, enc-br     0 (tar  1000, "
                   "max  1000), sources 1, delay    0, delayThresh 0, fps 0"
                   "\nData : tx-br     0, alloc     0, rtcpBw     0, enc-br     0 (tar     0, "
                   "max     0), sources 0, delay    0"
                   "\nTotal: tx-br     0, alloc  2000, rtcpBw   100, enc-br     0, maxBw  "
                   "2000, remoteBw 100000, availBw 4294967"),
        2u);

    // What the connection receives counts when it is larger: 2 Mbit/s arriving gives video's RTCP
    // a twentieth of that (the allocation's fifth, 387200, is no limit here).
    const std::vector<uint8_t> body(1210, 0x55);
    // 200 packets of 10000 bits at one instant of the test clock come to the 2000000 bit/s checked
    // below.
    for (uint16_t seq = 0; seq < 200; ++seq)
        Deliver(video, cltest::Fields().Seq(seq).Ts(seq * 3000u).Ssrc(0x99).Payload(body));
    EXPECT_EQ(RuxClientMediaSessionGetReceiveBitRate(&session, RUX_SOURCETYPE_VIDEO), 2000000u);
    EXPECT_EQ(RuxClientMediaSessionGetReceiveBitRate(&session, RUX_CLIENT_MEDIA_SESSION_ALL_TYPES),
              2000000u);
    // One bit per second more than before, because an unchanged limit would cause no run. The
    // shaper figure at the end of the test, 1936001, comes from here.
    RuxClientMediaSessionSetMaxSendBandwidth(&session, 2000001);
    EXPECT_EQ(RuxRtpSessionGetSessionBandwidth(RuxMediaConnectionGetRtpSession(video)), 100000u);
    declared.Take();

    // No bandwidth at all: the line, and nothing changes.
    RuxClientMediaSessionSetReceiveBandwidthLimit(&session, 0);
    // The receive limit of 0 leaves nothing to divide; this change of the other limit causes the
    // run whose line is looked for.
    RuxClientMediaSessionSetMaxSendBandwidth(&session, 3000000);
    EXPECT_EQ(info.Count(RUX_LOG_INFO,
                         "No bandwidth is available for reallocation: max 3000000, "
                         "remote 0, avail 4294967295"),
              1u);
    EXPECT_EQ(declared.Take(), Events{});
    // The slot still holds the result of the last run that was applied, instead of dropping to 0.
    EXPECT_EQ(RuxRateShaperSetGetAvailableBandwidth(&session.shaperSet, RUX_SOURCETYPE_VIDEO),
              1936001u);
}

TEST_F(BandwidthTest, StartsStopsAndAbaFeedbackRunIt)
{
    RuxMediaConnection* video = Connection(RUX_SOURCETYPE_VIDEO);
    ASSERT_NE(Local(RUX_SOURCETYPE_VIDEO, 1, {100000, 1000000, 0, 0}), nullptr);
    ASSERT_NE(Local(RUX_SOURCETYPE_VIDEO, 3, {100000, 1000000, 0, 0}), nullptr);
    struct Step
    {
        const char* what;
        std::function<void()> act;
        Events events;
    };
    // Each step continues from the state the last one left. Two started senders both get their
    // full 1000000, as 100 Mbit/s are available. The stop of the last one tells the encoders
    // nothing, since without a started source a plan is not applied. The newer feedback reports
    // 700000, but the target is still 600000 after it.
    const Step steps[] = {
        {"a start", [&] { Start(1); }, {"1 rate 1000000"}},
        {"another start", [&] { Start(3); }, {"1 rate 1000000", "3 rate 1000000"}},
        {"a stop that leaves one",
         [&] { RuxClientMediaSessionStopLocalSource(&session, 3); },
         {"1 rate 1000000"}},
        {"the last stop", [&] { RuxClientMediaSessionStopLocalSource(&session, 1); }, {}},
        {"a start again", [&] { Start(1); }, {"1 rate 1000000"}},
        // The feedback reports 600 kbit/s, which ABA's estimate and then the target follow.
        {"ABA feedback", [&] { DeliverAbaFeedback(&session, video); }, {"1 rate 600000"}},
        {"ABA feedback of the newer form",
         [&] { DeliverAfbFeedback(video, 700000); },
         {"1 rate 600000"}},
        {"the timer once connected",
         [&]
         {
             ApplyRemote(RUX_SOURCETYPE_VIDEO);
             clock.AdvanceMilliseconds(100);
             Idle();
         },
         {"1 rate 600000"}},
        {"no timer after a reset for a new call",
         [&]
         {
             ASSERT_TRUE(RuxClientMediaSessionReset(&session));
             clock.AdvanceMilliseconds(300);
             Idle();
         },
         {}},
    };
    for (const Step& st : steps)
    {
        SCOPED_TRACE(st.what);
        // Empties the record first, so that the events compared below belong to this step alone.
        declared.Take();
        st.act();
        EXPECT_EQ(declared.Take(), st.events);
    }
}

TEST_F(BandwidthTest, RunsFromTheTimerTheRtcpThreadAndTheOwnerAreSerialised)
{
    RuxMediaConnection* video = Connection(RUX_SOURCETYPE_VIDEO);
    ASSERT_NE(Connection(RUX_SOURCETYPE_APPLICATION), nullptr);
    ASSERT_NE(Local(RUX_SOURCETYPE_VIDEO, 1, {100000, 1000000, 0, 0}), nullptr);
    ASSERT_NE(Local(RUX_SOURCETYPE_APPLICATION, 2, {50000, 500000, 3, 0}), nullptr);
    Start(1);
    Start(2);
    ApplyRemote(RUX_SOURCETYPE_VIDEO);
    std::atomic<bool> done{false};
    std::thread rtcp(
        [&]
        {
            for (int i = 0; i < 200; ++i) DeliverAbaFeedback(&session, video);
        });
    std::thread owner(
        [&]
        {
            // The value alternates because setting the same limit twice runs nothing.
            for (int i = 0; i < 200; ++i)
                RuxClientMediaSessionSetMaxSendBandwidth(&session, i % 2 ? 2000000 : 3000000);
        });
    std::thread timer(
        [&]
        {
            while (!done.load()) clock.AdvanceMilliseconds(20);
        });
    // The clock thread loops until it is told to stop, so the two threads with a fixed amount of
    // work are joined first and the flag is set after that.
    rtcp.join();
    owner.join();
    done.store(true);
    timer.join();
    Idle();
    // Nothing was queued for data, so every run saw no data delay: video took all of the
    // 600 kbit/s that the feedback reports.
    RuxClientMediaSessionSetMaxSendBandwidth(&session, 5000000);
    EXPECT_EQ(RuxClientMediaSessionGetTargetBitRateOfType(&session, RUX_SOURCETYPE_VIDEO), 600000u);
    // The remembered delay is carried from run to run and shared by all three callers. It is read
    // here after the threads are joined and the loop is idle.
    EXPECT_EQ(session.bandwidth.lastDataDelay, 0u);
}

// Stop stops the reallocation timer before anything the run reads goes, so that a run that is due
// never starts and one that runs is waited for before Stop takes anything down. The session lives
// on the heap here, so that AddressSanitizer sees any touch after it is gone.
std::atomic<int> g_encodersDestroyed{0};
// Counts in a global because the callback is a plain function, and in an atomic one because the
// destruction happens on another thread than the checks.
void CountEncoderDestroyed(RuxClientMediaSession*, uint32_t, RuxEncoder*, void*, void*)
{
    ++g_encodersDestroyed;
}

TEST_F(BandwidthTest, DestroyingWhileARunIsDueOrRunsIsClean)
{
    for (bool running : {false, true})
    {
        SCOPED_TRACE(running ? "while a run runs" : "while a run is due");
        // Declared ahead of the session and gone after it, since the encoders use it up to their
        // destruction.
        cltest::ranged::Declarations local;
        auto* s = new RuxClientMediaSession;
        ASSERT_NE(RuxClientMediaSessionConstruct(s, "me@example.net", "Heap", false, nullptr,
                                                 Timers(), allocator.get(), &owner),
                  nullptr);
        RuxClientMediaSessionSetLocalSourceReleasedCallback(s, Owner::SourceReleased);
        RuxClientMediaSessionSetEncoderDestroyedCallback(s, CountEncoderDestroyed);
        g_encodersDestroyed = 0;
        ASSERT_TRUE(
            RuxClientMediaSessionRegisterEncoderPlugIn(s, "RANGED", &cltest::ranged::kOps, &local));
        // Ports away from those of the fixture's session, which stays open beside this one and
        // shares its timers, allocator and owner.
        RuxTransportAddress rtp = Address(cltest::kLocalPort + 100);
        RuxTransportAddress rtcp = Address(cltest::kLocalPort + 101);
        cltest::Description d(RUX_SOURCETYPE_VIDEO, &rtp, &rtcp, {{100, "RANGED", 90000}});
        RuxTransportAddressDestruct(&rtp);
        RuxTransportAddressDestruct(&rtcp);
        ASSERT_NE(RuxClientMediaSessionAddMediaConnection(s, d.get()), nullptr);
        local.Declare(1, {100000, 1000000, 0, 0});
        RuxSource source;
        RuxSourceConstruct(&source, RUX_SOURCETYPE_VIDEO, 1, RuxAllocatorGetDefault());
        uint32_t status = 0;
        // The session takes the handle along and returns it through the release callback installed
        // above.
        RuxClientSender* sender =
            RuxClientMediaSessionRegisterLocalSource(s, &source, new int(1), &status);
        ASSERT_NE(sender, nullptr);
        RuxSourceDestruct(&source);
        RuxMedia codec;
        RuxMediaConstruct(&codec, 100, "RANGED", RuxAllocatorGetDefault());
        RuxMediaSetClockRate(&codec, 90000);
        ASSERT_TRUE(RuxClientMediaSessionSelectCodec(s, 1, &codec));
        RuxMediaDestruct(&codec);
        RuxClientMediaSessionStartLocalSource(s, 1, nullptr, nullptr);
        RuxVector_RuxConnection remotes;
        RuxVector_RuxConnectionConstructDefault(&remotes, RuxAllocatorGetDefault());
        // The session's own description serves as the remote one; this is enough to start the
        // periodic runs.
        RuxVector_RuxConnectionPushBack(&remotes, d.get());
        RuxClientMediaSessionApplyRemoteConnections(s, &remotes, false);
        RuxVector_RuxConnectionDestruct(&remotes);

        std::mutex m;
        std::condition_variable cv;
        bool entered = false;
        bool release = false;
        if (running)
        {
            // A paused sender that the run gives its minimum is resumed outside every lock: the
            // run holds there, in the encoder's resume slot.
            RuxClientSenderPause(sender);
            {
                std::lock_guard<std::mutex> l(local.mutex);
                local.onEvent = [&](const std::string& event)
                {
                    // Holds the resume alone. The rate that follows in the same run passes
                    // through, which is how the rest of the run becomes visible later.
                    if (event != "1 resume")
                        return;
                    std::unique_lock<std::mutex> l(m);
                    // A handshake in two steps: entered tells the test that the run has arrived,
                    // release lets it go on. Both flags are guarded by m, and the waits use
                    // predicates, so neither signal can be missed.
                    entered = true;
                    cv.notify_all();
                    cv.wait(l, [&] { return release; });
                };
            }
            clock.AdvanceMilliseconds(100);
            std::unique_lock<std::mutex> l(m);
            // Limited in real time, so that a run which never comes fails the test instead of
            // blocking it.
            ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return entered; }));
        }
        // Drops the start's events and, for the held run, the resume. What is taken after the
        // destruction is then what happened since this point.
        local.Take();
        std::atomic<bool> destructed{false};
        // On a thread of its own, because with a held run the destruction blocks until this thread
        // releases it.
        std::thread destroyer(
            [&]
            {
                RuxClientMediaSessionDestruct(s);
                destructed.store(true);
            });
        if (running)
        {
            // Gives the destruction real time to go too far. If that thread is slow to start, the
            // checks below still hold, so a loaded machine cannot make them fail.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_FALSE(destructed.load());
            EXPECT_EQ(g_encodersDestroyed.load(), 0) << "Stop waits for the running reallocation";
            std::lock_guard<std::mutex> l(m);
            release = true;
            cv.notify_all();
        }
        destroyer.join();
        EXPECT_TRUE(destructed.load());
        EXPECT_EQ(g_encodersDestroyed.load(), 1);
        delete s;
        const Events finished = local.Take();  // the rest of the held run
        // Five periods of the timer that the session had registered with the shared loop; a run
        // left behind would touch the freed session or add an event.
        clock.AdvanceMilliseconds(500);
        Idle();
        EXPECT_EQ(local.Take(), Events{}) << "no run after the session is gone";
        // The held run was allowed to finish and gave its rate before the session went. The run
        // that was merely due never started, as the clock had not moved.
        EXPECT_EQ(finished, running ? Events{"1 rate 1000000"} : Events{});
    }
}

}  // namespace
