/*
 * Exercises an RTCP session against a test clock: its timers run on real loop threads, the test
 * thread moves the time, and the datagrams sent are recorded, parsed and compared with worked-out
 * times, types and fields. The fixture owns the clock, the loop, the endpoints and the delayed
 * links; Advance lets the loop threads finish what is due before and after each move, and RunUntil
 * repeats it in 1 ms steps. Locked reads session fields under the endpoint's mutex, because timers
 * change them on the loop threads. ScheduleModel recomputes the send times independently of the
 * session. BackToBack joins two sessions over links, so that reports, NACKs and FIRs travel
 * between them, and two tests also have tshark decode what was sent.
 */
#include "RuxRtcpSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "RuxLogCapture.h"
#include "RuxRtcpSessionInternal.h"
#include "RuxRtcpSessionTesting.h"
#include "RuxTestAllocator.h"
#include "RuxTsharkDissect.h"

using namespace rtptest;

namespace
{
// Registered from a namespace-scope initializer, so gtest knows the environment before the tests
// start; gtest takes ownership of the object. Just the side effect of the initializer is wanted,
// hence maybe_unused.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new RtpEnvironment);

// The loop is built with this many threads and Settle waits for the same number to be idle, so
// both must use this constant. With two, callbacks of different timers can overlap.
constexpr int kLoopThreads = 2;
// SSRC of the local member in most tests, and the sender SSRC that Subpacket writes into its PLI.
constexpr uint32_t kLocal = 1;
// One millisecond in the nanoseconds RuxTime counts; the step by which RunUntil and
// BackToBack::Run move the clock.
constexpr RuxTime kMs = 1000000;
// The wall clock the capture times follow: a fixed instant, so the NTP timestamps, and with
// them the round trips measured from their 1/65536 s cuts, come out the same in every run.
constexpr RuxTime kWall0 = INT64_C(1767225600123456789);
// A round trip from a report block is exact but for its 1/65536 s fields: LSR drops up to one
// unit from the sender report's timestamp, DLSR up to one from the receiver's delay, both on
// the long side; the NTP conversions of the nanosecond clocks cost under a nanosecond.
constexpr RuxTime kRoundTripCut = 2 * 1000000000 / 65536;

// `links` is the delay of both directions together. The measurement may fall short by 1 ns and
// exceed it by kRoundTripCut, 2000000000 / 65536 = 30517 ns: for links of 50 ms everything from
// 49999999 to 50030517 ns passes. A delivery one 1 ms clock step late lies far outside.
void ExpectRoundTrip(RuxTime links, RuxTime rtt)
{
    EXPECT_GE(rtt, links - 1);
    EXPECT_LE(rtt, links + kRoundTripCut);
}

// Builds the expected text of a log line that names a session, whose address differs from run to
// run. The format must consume exactly one pointer argument, and a result longer than 255
// characters is cut.
std::string WithSession(const char* format, const void* session)
{
    char text[256];
    std::snprintf(text, sizeof text, format, session);
    return text;
}

// Shared fixture. Endpoints and links are held by unique_ptr, so the raw pointers that Make and
// Connect give out stay valid when the vectors grow, up to TearDown.
class RtcpSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
        // loop; the loop name and thread count are fixed here.
        ASSERT_TRUE(RuxTimerLoopConstruct(&loop_, "RtcpSessionTest", 0, kLoopThreads,
                                          RuxAllocatorGetDefault()));
    }
    void TearDown() override
    {
        // The order matters. Links are detached first, each under its endpoint's mutex, so a send
        // callback on a loop thread either finishes with its link or sees null. Then the links go,
        // then the endpoints with their sessions and timers, and last the loop whose timer manager
        // those used.
        for (auto& e : endpoints_)
        {
            RuxMutexGuard g(&e->mutex);  // the send callback reads it under the session's mutex
            e->link = nullptr;
        }
        links_.clear();
        endpoints_.clear();
        RuxTimerLoopDestruct(&loop_);
    }
    RuxTimerManager* Tm() { return RuxTimerLoopGetTimerManager(&loop_); }
    // Uses EXPECT because the ASSERT macros need a function returning void, so a failed
    // construction is recorded and the pointer is still returned. Under AVP the session ignores
    // `regular` and keeps 5 s.
    RtcpEndpoint* Make(uint32_t profile = RUX_RTCP_SESSION_AVPF, uint64_t bandwidth = 64000,
                       RuxTime regular = RuxTimeFromSeconds(1))
    {
        endpoints_.push_back(std::make_unique<RtcpEndpoint>(Tm(), profile, bandwidth, regular));
        EXPECT_TRUE(endpoints_.back()->constructed);
        return endpoints_.back().get();
    }
    // Joins one direction; two-way traffic takes two calls. The link pointer is stored without the
    // mutex under which the send callback reads it, so connect the endpoints before starting RTCP
    // on `from`.
    void Connect(RtcpEndpoint* from, RtcpEndpoint* to, RuxTime delay)
    {
        links_.push_back(std::make_unique<RtcpLink>(Tm(), to, delay));
        from->link = links_.back().get();
    }
    // Moves the clock once the loop threads handled everything due now, and waits until they
    // handled everything due then. Work the test thread started since the last step (a session's
    // first report, due at once on start; a link's 0 ms hop of a report sent now) would else
    // race the move: a hop that reads the clock after it delivers a step late, and a round trip
    // over links of 0 ms measures that step.
    void Advance(RuxTime d)
    {
        Settle();
        clock_.Advance(d);
        Settle();
    }
    // Advances in 1 ms steps until the predicate holds; false after `limit`.
    template <typename F>
    bool RunUntil(F done, RuxTime limit)
    {
        // The predicate is tested before each step, so a condition that already holds costs no
        // time. Whatever fires in between is seen at the next whole step: a packet due 5.3 ms
        // after the start is recorded at 6 ms.
        for (RuxTime t = 0; t < limit; t += kMs)
        {
            if (done())
                return true;
            Advance(kMs);
        }
        // Covers the work done by the last step, which the loop has not looked at yet.
        return done();
    }
    // The clock counts a loop thread as idle while it waits, also when the other loop thread has
    // just woken it for a timer due now (a link's 0 ms hop) and it has not run yet; moving the
    // clock on then would run that timer, and deliver the datagram, a step late. Settled is both
    // threads waiting with no such wake pending, and neither gone to sleep anew while we looked
    // (the first wait only spares a retry while they are still busy).
    void Settle()
    {
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                // Made anew for each attempt because NothingDue appends; counts left from an
                // earlier attempt would take part in the comparison. Equal vectors show that no
                // thread woke and went back to sleep between the two looks.
                std::vector<size_t> before;
                std::vector<size_t> after;
                return clock_.WaitForIdle(kLoopThreads) && NothingDue(&before) &&
                       clock_.WaitForIdle(kLoopThreads) && NothingDue(&after) && before == after;
            }));
    }
    // Visits all threads even after one was found with work due, so that `sleeps` gets one count
    // per thread in thread order. A timer expiring exactly at `now` counts as due, hence the
    // strict comparison.
    bool NothingDue(std::vector<size_t>* sleeps)
    {
        const RuxTime now = clock_.Now();
        bool nothing = true;
        for (size_t i = 0; i < loop_.threadCount; ++i)
        {
            RuxTimerLoopThread* t = &loop_.threads[i];
            // Sleep count and next expiry must come from the same moment, so both are read under
            // the thread's own lock.
            RuxMutexGuard g(&t->lock);
            sleeps->push_back(t->sleepCount);
            nothing = nothing && t->nextExpiry > now;
        }
        return nothing;
    }
    // Runs `f` on the session with the endpoint's mutex held. The plain auto return type hands
    // back a copy, so the value stays good after the unlock, although the session's field may move
    // on at once.
    template <typename F>
    auto Locked(RtcpEndpoint* e, F f)
    {
        RuxMutexGuard g(&e->mutex);
        return f(&e->session);
    }

    // Declared before the loop and the endpoints that depend on it, so it is constructed first and
    // destroyed last.
    RuxTestClock clock_;
    RuxTimerLoop loop_;
    std::vector<std::unique_ptr<RtcpLink>> links_;
    std::vector<std::unique_ptr<RtcpEndpoint>> endpoints_;
};

// ---- Timing ----

TEST_F(RtcpSessionTest, StartWaitsForBandwidthAndTheFirstRegularPacketGoesAtOnce)
{
    // Capture begins before the endpoint exists. The refused start must leave exactly one DEBUG
    // line, and the member added beforehand gives the first packet something to describe.
    LogCapture log;
    RtcpEndpoint* e = Make(RUX_RTCP_SESSION_AVPF, 0);
    e->AddLocal(kLocal);
    EXPECT_FALSE(RuxRtcpSessionStartRtcp(e->get()));
    EXPECT_EQ(1u, log.Count(RUX_LOG_DEBUG,
                            WithSession("Session %p: session bandwidth == 0, RTCP not started",
                                        e->get())));
    const RuxTime start = clock_.Now();
    // Going from 0 to 64000 starts RTCP by itself, with no second start call. The first packet is
    // due at the current time, so it arrives without moving the clock and its time equals `start`
    // exactly.
    ASSERT_TRUE(RuxRtcpSessionSetSessionBandwidth(e->get(), 64000));
    ASSERT_TRUE(RuxTestWaitFor([&] { return e->SentCount() == 1; }));
    EXPECT_EQ(start, e->SentAt(0));
    EXPECT_EQ((std::vector<uint32_t>{RUX_RTCP_RR, RUX_RTCP_SDES}), TypesOf(e->Sent(0)));

    // Lets the timer callback that sent the packet run to its end, so the value read next is the
    // time of the second regular packet.
    Settle();
    const RuxTime next = Locked(e, [](RuxRtcpSession* s) { return s->nextRegularTime; });
    // Starting a running session answers true and leaves its schedule alone. A restart would make
    // a packet due at once, which the following millisecond with an unchanged count rules out.
    EXPECT_TRUE(RuxRtcpSessionStartRtcp(e->get()));
    EXPECT_EQ(next, Locked(e, [](RuxRtcpSession* s) { return s->nextRegularTime; }));
    Advance(kMs);
    EXPECT_EQ(1u, e->SentCount());

    // Regular packets keep coming at about the regular interval.
    ASSERT_TRUE(RunUntil([&] { return e->SentCount() == 5; }, RuxTimeFromSeconds(8)));
    for (size_t i = 1; i < 5; ++i)
    {
        // The 1 s interval is randomised to between 500 and 1500 ms and the packet then waits for
        // the next feedback slot; the room up to 1600 ms covers that slot and the 1 ms clock
        // steps.
        const RuxTime gap = e->SentAt(i) - e->SentAt(i - 1);
        EXPECT_GE(gap, RuxTimeFromMilliseconds(500)) << i;
        EXPECT_LT(gap, RuxTimeFromMilliseconds(1600)) << i;
    }
}

// The schedule as written down for a session that only reports: the 48-bit generator seeded
// with the construction time, intervals randomised to [i/2, 3i/2) with its bits 32..47, regular
// packets on a grid of randomised feedback intervals at or after the randomised regular interval,
// and the first slot after each packet given up to the regular packet.
struct ScheduleModel
{
    // The first three fields are given by aggregate initialisation in this order: generator state,
    // bandwidth in bit/s, regular interval. The others start as they do in a session that has sent
    // nothing.
    uint64_t lcg;
    uint64_t bandwidth;
    RuxTime regular;
    // Sixteen times the smoothed octets per transmission, overhead included, and 0 before the
    // first: 52 octets are kept as 832.
    uint64_t average = 0;
    RuxTime previousRegular = RUX_TIME_INFINITE;
    RuxTime next = RUX_TIME_INFINITE;
    RuxTime previousSlot = RUX_TIME_INFINITE;
    RuxTime nextFeedback = RUX_TIME_INFINITE;
    bool rearm = false;

    // The draw uses the state from before the step, so the first one comes from the seed itself.
    // For 1 s, a draw of 0 gives 500 ms, 32768 gives 1 s and 65535 just under 1.5 s. Each call
    // advances the generator, so one call more, fewer or in another order shifts all later times.
    RuxTime Randomize(RuxTime i)
    {
        const uint64_t state = lcg;
        lcg = (state * 0x5DEECE66Dull + 11) & ((1ull << 48) - 1);
        const int64_t r = int64_t((state >> 32) & 0xFFFF);
        return i / 2 + i * r / 65536;
    }
    // Time the average transmission takes at the session bandwidth, with the average rounded to
    // whole octets. An average of 832 gives 840 / 16 = 52 octets, or 416 bits, and at 64000 bit/s
    // that is 6.5 ms.
    RuxTime Interval() const
    {
        return RuxTime(((average + 8) / 16) * 8) * 1000000000 / RuxTime(bandwidth);
    }
    void Sent(uint64_t octets)
    {
        // The first size becomes the average outright; later ones enter with a weight of 1/16. The
        // rounded average taken off here matches the one in Interval, so equal sizes keep the
        // value: 832 + 52 - 52 = 832.
        average = average ? average + octets - (average + 8) / 16 : octets * 16;
    }
    // Walks a grid of randomised feedback intervals up to the first slot at or after the cutoff.
    // With t1 = 6.5 ms and a cutoff at 1000 ms the walk starts at 987; draws of 5, 5 and 6 ms give
    // slots 992, 997 and 1003, so previousSlot is 997 and next is 1003. A size must have been
    // counted before, since an interval of 0 would keep the walk from advancing.
    void NextRegular(RuxTime now)
    {
        const RuxTime t1 = Interval();
        // The regular interval is drawn before the slots, an order the generator makes part of the
        // result. Taking the later of this and `now` keeps the next packet from being placed in
        // the past.
        const RuxTime cutoff = std::max(now, previousRegular + Randomize(regular));
        // Starting two intervals ahead of the cutoff keeps the walk short however long the regular
        // interval is, and never goes back before the previous regular packet.
        RuxTime t = std::max(previousRegular, cutoff - 2 * t1);
        RuxTime d = Randomize(t1);
        while (t + d < cutoff)
        {
            t += d;
            d = Randomize(t1);
        }
        previousSlot = t;
        next = t + d;
    }
    // Moves the feedback slot on after a transmission. The model sends no early feedback, yet
    // these draws must be made, because the times NextRegular finds afterwards depend on how far
    // the generator has gone.
    void AfterTransmission()
    {
        const RuxTime f = nextFeedback;
        const RuxTime t1 = Interval();
        // True on the first transmission, or when no slot lies between the feedback time and the
        // regular packet. The old regular time then becomes the previous slot, the regular packet
        // moves one randomised interval on, and the feedback time falls together with it.
        if (previousSlot == RUX_TIME_INFINITE || previousSlot <= f)
        {
            previousSlot = next;
            next += Randomize(t1);
            nextFeedback = next;
            rearm = true;
            return;
        }
        RuxTime t = std::max(previousRegular, f - 2 * t1);
        while (t < f) t += Randomize(t1);
        // One interval beyond the first slot at or after the old feedback time, as the slot right
        // after a packet is given up; the minimum below keeps feedback from falling later than the
        // regular packet.
        t += Randomize(t1);
        nextFeedback = std::min(t, next);
    }
    // Sends at `now` and answers the time of the next send.
    RuxTime Send(RuxTime now, uint64_t octets)
    {
        // The size goes in first because both later steps derive their interval from the average.
        // AfterTransmission must come before NextRegular, as it still needs the old regular times
        // and makes its draws first.
        Sent(octets);
        AfterTransmission();
        // On the first send AfterTransmission has already moved `next` by one interval, so the
        // regular interval counts from the moved time and not from `now`. When it leaves `next`
        // alone, this is the time of the packet just sent.
        previousRegular = next;
        NextRegular(now);
        rearm = false;  // the timer only re-arms at the same time
        return next;
    }
};

TEST_F(RtcpSessionTest, FirstFiveRegularPacketsFollowTheWrittenSchedule)
{
    const RuxTime start = clock_.Now();
    RtcpEndpoint* e = Make();
    e->AddLocal(kLocal, "abc");
    ASSERT_TRUE(RuxRtcpSessionStartRtcp(e->get()));
    ASSERT_TRUE(RuxTestWaitFor([&] { return e->SentCount() == 1; }));
    Settle();
    EXPECT_EQ(start, e->SentAt(0));
    // Adds the 28 octets of transport overhead that the session counts per packet, the difference
    // between 1300 and 1272.
    const uint64_t octets = e->Sent(0).size() + 28;

    // The session seeds its generator with the low 48 bits of its construction time. The clock did
    // not move between taking `start` and Make, so the model begins in the same state.
    ScheduleModel model{uint64_t(start) & ((1ull << 48) - 1), 64000, RuxTimeFromSeconds(1)};
    model.next = start;  // the first packet is due at once
    RuxTime expected = model.Send(start, octets);
    for (size_t i = 1; i < 5; ++i)
    {
        // Keeps the step below from being negative: it goes to 1 ns before the expected time,
        // where nothing may have been sent, and the last nanosecond then has to bring the packet.
        // Steps of 1 ms would blur the exact time.
        ASSERT_GT(expected, clock_.Now());
        Advance(expected - 1 - clock_.Now());
        EXPECT_EQ(i, e->SentCount()) << "early, packet " << i;
        Advance(1);
        ASSERT_TRUE(RuxTestWaitFor([&] { return e->SentCount() == i + 1; })) << i;
        EXPECT_EQ(expected, e->SentAt(i)) << i;
        expected = model.Send(expected, e->Sent(i).size() + 28);
    }
}

TEST_F(RtcpSessionTest, FeedbackIntervalAndAverageTransmissionSize)
{
    RtcpEndpoint* e = Make();
    Locked(e,
           [](RuxRtcpSession* s)
           {
               // An average of 100 octets is 800 bits, which take 12.5 ms at 64000 bit/s. It is
               // put back to 0 so that the first real packet sets the average instead of being
               // blended into this one.
               s->averageRtcpSize = 100 * 16;
               EXPECT_EQ(RuxTimeFromMicroseconds(12500), rux::rtcp::GetRtcpInterval(s));
               s->averageRtcpSize = 0;
               return 0;
           });

    e->AddLocal(kLocal, "abc");  // RR 8 + SDES 16 octets
    // With 96 octets of overhead the first transmission counts 24 + 96 = 120 octets, and as the
    // first value it is stored as 120 x 16 = 1920.
    RuxRtcpSessionSetOverhead(e->get(), 96);
    ASSERT_TRUE(RuxRtcpSessionStartRtcp(e->get()));
    ASSERT_TRUE(RuxTestWaitFor([&] { return e->SentCount() == 1; }));
    Settle();
    EXPECT_EQ(24u, e->Sent(0).size());
    EXPECT_EQ(1920u, Locked(e, [](RuxRtcpSession* s) { return s->averageRtcpSize; }));

    // 80 more octets of queued feedback: the next transmission is 104 + 96 = 200 octets.
    RuxRtcpSubpacket record;
    // The 68 octets and the 12 of the feedback header with its two SSRCs make the 80 that are
    // added to the 24 of RR and SDES.
    Str data(Zeros(68));
    ASSERT_TRUE(RuxRtcpPsfbUnknownConstructFull(&record.psfb.unk, 9, kLocal, 0, data.get(),
                                                RuxAllocatorGetDefault()));
    ASSERT_TRUE(RuxRtcpSessionSendFeedbackPacket(e->get(), &record));
    // The record is gone before the packet is sent; the 104 octets that follow show that the
    // queued feedback does not depend on it.
    RuxRtcpSubpacketDestruct(&record);
    ASSERT_TRUE(RunUntil([&] { return e->SentCount() == 2; }, RuxTimeFromSeconds(3)));
    Settle();
    EXPECT_EQ(104u, e->Sent(1).size());
    // The second size is blended in: 1920 + 200 - (1920 + 8) / 16 = 1920 + 200 - 120 = 2000.
    EXPECT_EQ(2000u, Locked(e, [](RuxRtcpSession* s) { return s->averageRtcpSize; }));
}

// A regular packet that cannot be built (no local member) leaves no slot grid; the schedule
// must still go on.
TEST_F(RtcpSessionTest, ScheduleGoesOnWhenNoPacketCanBeBuilt)
{
    LogCapture log("error");
    RtcpEndpoint* e = Make();
    ASSERT_TRUE(RuxRtcpSessionStartRtcp(e->get()));
    // Four seconds hold the attempt due at once and at least one more after a randomised interval
    // of up to 1.5 s, so the error must appear twice or more.
    for (int i = 0; i < 40; ++i) Advance(RuxTimeFromMilliseconds(100));
    EXPECT_GE(log.Count(RUX_LOG_ERROR, "Couldn't build RTCP packet"), 2u);
    // No second start is made: the member alone must be enough for a packet at the next regular
    // time.
    e->AddLocal(kLocal);
    ASSERT_TRUE(RunUntil([&] { return e->SentCount() == 1; }, RuxTimeFromSeconds(3)));
}

// ---- Reports ----

TEST_F(RtcpSessionTest, SixteenRemoteSendersNeedASecondReport)
{
    RtcpEndpoint* e = Make();
    e->AddLocal(kLocal);
    // One RTP packet per source is enough to give it a report block. Sixteen is one more than the
    // 15 blocks put into one RR, so a second RR from the same SSRC must carry the last.
    for (uint32_t i = 0; i < 16; ++i) e->RtpIn(100 + i, 1);
    ASSERT_TRUE(RuxRtcpSessionStartRtcp(e->get()));
    ASSERT_TRUE(RuxTestWaitFor([&] { return e->SentCount() == 1; }));
    Packet p;
    ASSERT_TRUE(p.Read(e->Sent(0)));
    ASSERT_EQ((std::vector<uint32_t>{RUX_RTCP_RR, RUX_RTCP_RR, RUX_RTCP_SDES}),
              TypesOf(e->Sent(0)));
    EXPECT_EQ(15u, RuxVector_RuxRtcpReportBlockSize(&p.At(0)->rr.reportBlocks));
    EXPECT_EQ(1u, RuxVector_RuxRtcpReportBlockSize(&p.At(1)->rr.reportBlocks));
    EXPECT_EQ(kLocal, p.At(1)->rr.ssrc);
    std::set<uint32_t> reported;
    for (size_t i = 0; i < 2; ++i)
        for (const RuxRtcpReportBlock* b = p.At(i)->rr.reportBlocks.begin;
             b != p.At(i)->rr.reportBlocks.end; ++b)
            reported.insert(b->ssrc);
    // The two RRs hold 16 blocks together, so 16 different SSRCs mean that no source is reported
    // twice or left out.
    EXPECT_EQ(16u, reported.size());
}

TEST_F(RtcpSessionTest, SilentSourceLosesItsRequestsAndIsReportedAfterTheSend)
{
    RtcpEndpoint* e = Make();
    e->AddLocal(kLocal);
    e->RtpIn(7, 1);
    // Must precede the NACK request, which is refused for a source without a tracker.
    ASSERT_TRUE(RuxRtcpSessionSetNackTrackerSize(e->get(), 7, 64));
    e->RtpIn(7, 2);
    e->RtpIn(8, 1);
    ASSERT_TRUE(RuxRtcpSessionSendNack(e->get(), 7, 3));
    ASSERT_TRUE(RuxRtcpSessionSendFir(e->get(), 7));

    // Shows that the callback runs with the mutex released. The mutex is recursive, so locking it
    // again from the callback's own thread would prove nothing; another thread has to get it while
    // the callback is still waiting.
    std::atomic<bool> mutexFree{false};
    size_t sentAtCallback = 0;
    std::thread prober;
    e->onAbandoned = [&]
    {
        // Noted inside the callback, so that the packet sent just before it can be picked out
        // later, even if early packets with the FIR and the NACK went out in between.
        sentAtCallback = e->SentCount();
        prober = std::thread(
            [&]
            {
                RuxMutexLock(&e->mutex);
                RuxMutexUnlock(&e->mutex);
                mutexFree = true;
            });
        RuxTestWaitFor([&] { return mutexFree.load(); }, 2000);
    };
    ASSERT_TRUE(RuxRtcpSessionStartRtcp(e->get()));
    ASSERT_TRUE(RuxTestWaitFor([&] { return e->SentCount() == 1; }));
    Packet first;
    ASSERT_TRUE(first.Read(e->Sent(0)));
    // Both sources were heard before the first report, so each has a block and source 7 keeps its
    // requests for now.
    EXPECT_EQ(2u, RuxVector_RuxRtcpReportBlockSize(&first.At(0)->rr.reportBlocks));

    // Source 8 keeps sending; 7 falls silent.
    const size_t before = e->SentCount();
    ASSERT_TRUE(RunUntil(
        [&]
        {
            // Repeats the same packet of source 8 until something further is sent, which is enough
            // to count it as heard in this interval, while source 7 gets nothing.
            if (e->SentCount() == before)
                e->RtpIn(8, 2);
            // The callback appends to this list on a loop thread, so the test thread looks at it
            // under the same lock.
            std::lock_guard<std::mutex> l(e->m);
            return !e->abandoned.empty();
        },
        RuxTimeFromSeconds(3)));
    // Destroying a std::thread that is still joinable ends the program, and the prober uses locals
    // of this test, so it has to be joined before any check that may return.
    if (prober.joinable())
        prober.join();
    EXPECT_TRUE(mutexFree);
    EXPECT_EQ(std::vector<uint32_t>{7}, e->abandoned);
    ASSERT_GE(sentAtCallback, 2u);
    // The callback follows the send, so the last packet it counted is the regular one. It has to
    // report source 8 alone and ask source 7 for nothing.
    const Bytes regular = e->Sent(sentAtCallback - 1);
    EXPECT_EQ((std::vector<uint32_t>{RUX_RTCP_RR, RUX_RTCP_SDES}), TypesOf(regular));
    Packet p;
    ASSERT_TRUE(p.Read(regular));
    ASSERT_EQ(1u, RuxVector_RuxRtcpReportBlockSize(&p.At(0)->rr.reportBlocks));
    EXPECT_EQ(8u, p.At(0)->rr.reportBlocks.begin->ssrc);
    EXPECT_FALSE(RuxRtcpSessionIsFirOutstanding(e->get(), 7));
    EXPECT_FALSE(RuxRtcpSessionIsNacking(e->get(), 7, 3));
    Locked(e,
           [](RuxRtcpSession* s)
           {
               EXPECT_EQ(0u, s->outstandingFir);
               EXPECT_EQ(0u, s->outstandingNacks);
               return 0;
           });
    EXPECT_EQ(90000u, RuxRtcpSessionGetRemoteMemberSampleRate(e->get(), 7));  // kept
}

TEST_F(RtcpSessionTest, ReceivedReportsCreateMembersOnlyWithContent)
{
    RtcpEndpoint* e = Make();
    // A report without content leaves source 9 unknown, for which the sample rate reads 0. The
    // subpacket still goes to the owner: the count of 2 at the end covers this datagram and the
    // next.
    e->Receive(Hex("80 c9 00 01 00 00 00 09"));
    EXPECT_EQ(0u, RuxRtcpSessionGetRemoteMemberSampleRate(e->get(), 9));
    e->Receive(
        Hex("80 c8 00 06 00 00 00 0a  e0 00 00 00 80 00 00 00  00 00 00 01"
            "00 00 00 02 00 00 00 03"));
    // A source that becomes a member through RTCP alone takes the session's default sample rate.
    EXPECT_EQ(90000u, RuxRtcpSessionGetRemoteMemberSampleRate(e->get(), 10));
    EXPECT_EQ(2u, e->ReceivedCount());
}

TEST_F(RtcpSessionTest, WithManyLocalMembersSdesDescribesOnlySendersAndTheReceiver)
{
    struct Case
    {
        uint32_t members;
        std::set<uint32_t> described;
    };
    std::set<uint32_t> all;
    for (uint32_t i = 1; i <= 64; ++i) all.insert(i);
    // The two cases sit on either side of the limit: with 64 members all are described, with 65
    // just the receiver and the two that sent RTP, 10 and 20.
    for (const Case& c : {Case{64, all}, Case{65, {kLocal, 10, 20}}})
    {
        RtcpEndpoint* e = Make();
        ASSERT_TRUE(RuxRtcpSessionSetLocalReceiver(e->get(), kLocal));
        for (uint32_t i = 1; i <= c.members; ++i) e->AddLocal(i, ("m" + std::to_string(i)).c_str());
        e->RtpOut(10, 1);
        e->RtpOut(20, 1);
        ASSERT_TRUE(RuxRtcpSessionStartRtcp(e->get()));
        ASSERT_TRUE(RuxTestWaitFor([&] { return e->SentCount() >= 1; }));
        Settle();
        std::set<uint32_t> described;
        std::set<uint32_t> srs;
        // Gathers over all datagrams sent, since SDES for 64 members, at no more than 15 chunks
        // per subpacket, need not fit with the reports in one network packet.
        for (size_t k = 0; k < e->SentCount(); ++k)
        {
            Packet p;
            ASSERT_TRUE(p.Read(e->Sent(k)));
            for (size_t i = 0; i < p.Size(); ++i)
            {
                if (p.At(i)->type == RUX_RTCP_SR)
                    srs.insert(p.At(i)->sr.ssrc);
                if (p.At(i)->type != RUX_RTCP_SDES)
                    continue;
                EXPECT_LE(RuxVector_RuxRtcpSdesChunkSize(&p.At(i)->sdes.chunks), 15u);
                for (const RuxRtcpSdesChunk* ch = p.At(i)->sdes.chunks.begin;
                     ch != p.At(i)->sdes.chunks.end; ++ch)
                    described.insert(ch->ssrc);
            }
        }
        EXPECT_EQ(c.described, described) << c.members;
        EXPECT_EQ((std::set<uint32_t>{10, 20}), srs);
        // Endpoints live until TearDown, so RTCP is stopped to keep this one from sending while
        // the next case runs.
        RuxRtcpSessionStopRtcp(e->get());
    }
}

TEST_F(RtcpSessionTest, LongCompoundPacketsAreCutWithTheRightPrefixes)
{
    struct Case
    {
        const char* cname;
        uint32_t localSenders;  // besides the receiver, each with an SR and a CNAME
        uint32_t remoteSenders;
        bool fir;
        std::vector<uint32_t> first;
        std::vector<uint32_t> second;
    };
    std::vector<uint32_t> rrAndSrs(1, RUX_RTCP_RR);
    rrAndSrs.insert(rrAndSrs.end(), 44, RUX_RTCP_SR);
    const std::vector<uint32_t> rr4Sdes = {RUX_RTCP_RR, RUX_RTCP_RR, RUX_RTCP_RR, RUX_RTCP_RR,
                                           RUX_RTCP_SDES};
    // An RR with one block and 44 SRs take 1264 of the 1272 octets; the SDES of all 45 members
    // goes on behind an empty RR. 51 remote senders in RRs of 15, 15, 15 and 6 blocks and the SDES
    // take all 1272; the FIR goes on behind an empty RR and the receiver's CNAME.
    for (const Case& c :
         {Case{"abcdefgh",
               44,
               1,
               false,
               rrAndSrs,
               {RUX_RTCP_RR, RUX_RTCP_SDES, RUX_RTCP_SDES, RUX_RTCP_SDES}},
          Case{"abc", 0, 51, true, rr4Sdes, {RUX_RTCP_RR, RUX_RTCP_SDES, RUX_RTCP_PSFB}}})
    {
        // Where the sizes come from: an RR with one block takes 8 + 24 = 32 octets and an SR
        // without blocks 28, so 32 + 44 x 28 = 1264, with 8 left over. In the other case three RRs
        // of 8 + 15 x 24 = 368, one of 8 + 6 x 24 = 152 and an SDES of 16 give exactly 1272.
        RtcpEndpoint* e = Make();
        e->AddLocal(kLocal, c.cname);
        ASSERT_TRUE(RuxRtcpSessionSetLocalReceiver(e->get(), kLocal));
        for (uint32_t i = 0; i < c.localSenders; ++i)
        {
            // Members get consecutive SSRCs after the receiver's. The RTP packet is what makes
            // each of them a sender with an SR of its own.
            e->AddLocal(kLocal + 1 + i, ("m" + std::to_string(i)).c_str());
            e->RtpOut(kLocal + 1 + i, 1);
        }
        for (uint32_t i = 0; i < c.remoteSenders; ++i) e->RtpIn(100 + i, 1);
        if (c.fir)
        {
            ASSERT_TRUE(RuxRtcpSessionSendFir(e->get(), 100));
        }
        ASSERT_TRUE(RuxRtcpSessionStartRtcp(e->get()));
        ASSERT_TRUE(RuxTestWaitFor([&] { return e->SentCount() >= 2; }));
        EXPECT_EQ(c.first, TypesOf(e->Sent(0))) << c.cname;
        EXPECT_LE(e->Sent(0).size(), 1272u);
        EXPECT_EQ(c.second, TypesOf(e->Sent(1))) << c.cname;
        Packet p;
        ASSERT_TRUE(p.Read(e->Sent(1)));
        // A continuation must be a valid compound packet by itself, so it opens with an RR of the
        // local receiver, and without blocks, as those went out in the first packet.
        EXPECT_EQ(kLocal, p.At(0)->rr.ssrc);
        EXPECT_EQ(0u, RuxVector_RuxRtcpReportBlockSize(&p.At(0)->rr.reportBlocks));
        RuxRtcpSessionStopRtcp(e->get());
    }
}

// ---- Remote member bound and time-out ----

// The sources the report blocks of a datagram tell of, in order.
std::vector<uint32_t> ReportedSources(const Bytes& datagram)
{
    // A datagram that cannot be read is recorded with EXPECT, as this function returns a value.
    // Repeated SSRCs are kept, so a caller can tell a duplicate from the number of entries.
    Packet p;
    std::vector<uint32_t> sources;
    EXPECT_TRUE(p.Read(datagram));
    for (size_t i = 0; i < p.Size(); ++i)
    {
        const RuxRtcpSubpacket* s = p.At(i);
        if (s->type != RUX_RTCP_SR && s->type != RUX_RTCP_RR)
            continue;
        const RuxVector_RuxRtcpReportBlock& blocks =
            s->type == RUX_RTCP_SR ? s->sr.reportBlocks : s->rr.reportBlocks;
        for (const RuxRtcpReportBlock* b = blocks.begin; b != blocks.end; ++b)
            sources.push_back(b->ssrc);
    }
    return sources;
}

// The SSRCs from `first` up to but not including `end`; empty when both are equal.
std::set<uint32_t> Range(uint32_t first, uint32_t end)
{
    std::set<uint32_t> r;
    for (uint32_t i = first; i < end; ++i) r.insert(i);
    return r;
}

// Every SSRC a peer sends would otherwise stay a member for the session's life. RFC 3550 6.3.5:
// a source heard from neither by RTP nor by RTCP for five report intervals has left.
TEST_F(RtcpSessionTest, RemoteMembersAreBoundedAndSilentOnesTimeOut)
{
    LogCapture log("warning");
    RtcpEndpoint* e = Make();  // a regular interval of 1 s: silent members go after 5 s
    e->AddLocal(kLocal);
    const auto members = [&]
    {
        // Counts under the mutex, because the time-out removes members on a loop thread.
        return Locked(
            e, [](RuxRtcpSession* s)
            { return RuxUnordered_RuxRtpSourceId__RuxRtcpRemoteMemberSize(&s->remoteMembers); });
    };
    RtpHeader h;
    size_t refused = 0;
    // 100 new sources meet a bound of 64, so 36 are refused. They share one warning, since the
    // bound is logged once until a member leaves.
    for (uint32_t i = 0; i < 100; ++i)
        refused += !RuxRtcpSessionRtpReceived(e->get(), h.Set(1000 + i, 1), nullptr);
    EXPECT_EQ(size_t{RUX_RTCP_SESSION_DEFAULT_MAX_REMOTE_MEMBERS}, members());
    EXPECT_EQ(36u, refused);
    EXPECT_EQ(1u, log.CountContaining(RUX_LOG_WARNING, "the most it keeps"));
    EXPECT_EQ(0u, log.CountLevel(RUX_LOG_ERROR));
    std::set<uint32_t> kept;
    // A source that was refused has no member, and its sample rate reads 0; this finds the 64 that
    // were kept without relying on which ones they are.
    for (uint32_t i = 0; i < 100; ++i)
        if (RuxRtcpSessionGetRemoteMemberSampleRate(e->get(), 1000 + i) != 0)
            kept.insert(1000 + i);
    ASSERT_EQ(64u, kept.size());
    const uint32_t talker = *kept.begin();               // RTP all along
    const uint32_t reporter = *std::next(kept.begin());  // SRs only
    const uint32_t late = *std::next(kept.begin(), 2);   // RTP again after 4 s
    const uint32_t newcomer = 1099;                      // refused while the table was full
    ASSERT_EQ(0u, kept.count(newcomer));
    Bytes sr =
        Hex("80 c8 00 06 00 00 00 00  e0 00 00 00 80 00 00 00  00 00 00 01"
            "00 00 00 02 00 00 00 03");
    // Writes the reporter's SSRC into octets 4 to 7, most significant octet first: 1001 would
    // become 00 00 03 E9.
    for (int i = 0; i < 4; ++i) sr[4 + i] = uint8_t(reporter >> (24 - 8 * i));

    ASSERT_TRUE(RuxRtcpSessionStartRtcp(e->get()));
    // 70 steps of 100 ms make 7 s. Sources silent from the start pass the 5 s limit and go when
    // the next regular packet is built, at most about 1.5 s later; `late`, heard at 4 s, could not
    // go before 9 s.
    for (int step = 1; step <= 70; ++step)
    {
        Advance(100 * kMs);
        EXPECT_TRUE(
            RuxRtcpSessionRtpReceived(e->get(), h.Set(talker, uint16_t(1 + step)), nullptr));
        // Once a second, well within the limit; an SR without RTP has to keep its source alive.
        if (step % 10 == 0)
            e->Receive(sr);
        if (step == 40)
        {
            EXPECT_TRUE(RuxRtcpSessionRtpReceived(e->get(), h.Set(late, 2), nullptr));
        }
        if (step == 45)
        {
            EXPECT_EQ(64u, members()) << "nobody is silent for 5 s yet";
        }
    }
    EXPECT_EQ(3u, members());
    std::set<uint32_t> removed;
    {
        // The removal callback fills the list on a loop thread. Its 61 entries, together with the
        // equal set below, show that no source was reported removed twice.
        std::lock_guard<std::mutex> l(e->m);
        removed.insert(e->remoteRemoved.begin(), e->remoteRemoved.end());
        EXPECT_EQ(61u, e->remoteRemoved.size());
    }
    std::set<uint32_t> silent = kept;
    for (uint32_t s : {talker, reporter, late}) silent.erase(s);
    EXPECT_EQ(silent, removed);
    // Three members are left, so a source that was refused while the table was full now finds
    // room.
    EXPECT_TRUE(RuxRtcpSessionRtpReceived(e->get(), h.Set(newcomer, 1), nullptr));
    EXPECT_EQ(4u, members());

    // A bound of the owner's choosing.
    EXPECT_FALSE(RuxRtcpSessionSetMaxRemoteMembers(e->get(), 0));
    // Four members under a bound of 5 leave one place: source 2000 gets it and 2001 is refused.
    ASSERT_TRUE(RuxRtcpSessionSetMaxRemoteMembers(e->get(), 5));
    EXPECT_TRUE(RuxRtcpSessionRtpReceived(e->get(), h.Set(2000, 1), nullptr));
    EXPECT_FALSE(RuxRtcpSessionRtpReceived(e->get(), h.Set(2001, 1), nullptr));
    EXPECT_EQ(5u, members());
    RuxRtcpSessionStopRtcp(e->get());
}

// A report tells of as many sources as one network packet and the session bandwidth of one
// regular interval allow (RFC 3550 6.2, 6.4), the most recently heard; the others keep their
// interval for the next report.
TEST_F(RtcpSessionTest, ReportsFitOneDatagramAndTheBandwidthWithTheLatestSources)
{
    struct Case
    {
        uint64_t bandwidth;
        size_t limit;
    };
    // 64 kbit/s for the 1 s interval is more than a datagram of 1300 octets, 1272 without the
    // overhead; 4 kbit/s is 500 octets, 472 without it.
    for (const Case& c : {Case{64000, 1272}, Case{4000, 472}})
    {
        RtcpEndpoint* e = Make(RUX_RTCP_SESSION_AVPF, c.bandwidth);
        e->AddLocal(kLocal);
        for (uint32_t i = 0; i < 64; ++i)
        {
            // Gives each source its own time of being heard; with equal times it would be open
            // which ones count as the latest.
            Advance(kMs);  // each heard later than the one before
            e->RtpIn(100 + i, 1);
        }
        ASSERT_TRUE(RuxRtcpSessionStartRtcp(e->get()));
        ASSERT_TRUE(RuxTestWaitFor([&] { return e->SentCount() >= 1; }));
        Settle();
        ASSERT_EQ(1u, e->SentCount()) << c.bandwidth;
        const Bytes first = e->Sent(0);
        EXPECT_LE(first.size(), c.limit);
        EXPECT_EQ(RUX_RTCP_SDES, TypesOf(first).back());
        const std::vector<uint32_t> reported = ReportedSources(first);
        const uint32_t k = uint32_t(reported.size());
        // Guards the unsigned ranges below, and proves that the limit did cut the report, which
        // would otherwise test nothing.
        ASSERT_LT(k, 64u);
        // One block more (after 15, with the header of a new RR) would not have fitted.
        EXPECT_GT(first.size() + 24 + (k % 15 == 0 ? 8 : 0), c.limit) << k;
        // The last k of the sources 100 to 163: for k = 50 these are 114 to 163. A source reported
        // twice would make the set smaller than the range and fail here.
        EXPECT_EQ(Range(164 - k, 164), std::set<uint32_t>(reported.begin(), reported.end()));

        ASSERT_TRUE(RunUntil([&] { return e->SentCount() >= 2; }, RuxTimeFromSeconds(3)));
        const Bytes second = e->Sent(1);
        EXPECT_LE(second.size(), c.limit);
        const std::vector<uint32_t> next = ReportedSources(second);
        const uint32_t k2 = uint32_t(next.size());
        ASSERT_LE(k2, 64 - k);
        // The second report takes the latest of those left out of the first: with k = 50 and k2 =
        // 14 these are the sources 100 to 113.
        EXPECT_EQ(Range(164 - k - k2, 164 - k), std::set<uint32_t>(next.begin(), next.end()));
        if (c.bandwidth == 64000)
        {
            EXPECT_EQ(64u, k + k2) << "the rest fits the second report";
        }
        RuxRtcpSessionStopRtcp(e->get());
    }
}

// ---- BYE and received packets ----

TEST_F(RtcpSessionTest, ByeForTheLastLocalMemberStopsEverything)
{
    RtcpEndpoint* e = Make();
    e->AddLocal(kLocal);
    e->RtpIn(7, 1);
    ASSERT_TRUE(RuxRtcpSessionStartRtcp(e->get()));
    ASSERT_TRUE(RuxTestWaitFor([&] { return e->SentCount() == 1; }));
    Settle();
    // A source that is not a local member is refused and nothing is sent for it, as the count of 2
    // after the real BYE confirms.
    EXPECT_FALSE(RuxRtcpSessionSendByeForMember(e->get(), 99, "no such"));
    // The BYE packet is sent during the call, so its count is checked without waiting or moving
    // the clock.
    ASSERT_TRUE(RuxRtcpSessionSendByeForMember(e->get(), kLocal, "leaving"));
    ASSERT_EQ(2u, e->SentCount());
    EXPECT_EQ((std::vector<uint32_t>{RUX_RTCP_RR, RUX_RTCP_SDES, RUX_RTCP_BYE}),
              TypesOf(e->Sent(1)));
    Packet p;
    ASSERT_TRUE(p.Read(e->Sent(1)));
    EXPECT_STREQ("leaving", RuxStringCStr(&p.At(2)->bye.reason));
    EXPECT_EQ(kLocal, *p.At(2)->bye.sources.begin);
    EXPECT_EQ(1u, RuxVector_RuxRtcpSdesItemSize(&p.At(1)->sdes.chunks.begin->items));
    // The owner is told of the local member that left. With no local member remaining the session
    // stops, and the remote members are dropped without a callback.
    EXPECT_EQ(std::vector<uint32_t>{kLocal}, e->localRemoved);
    EXPECT_TRUE(e->remoteRemoved.empty());
    EXPECT_FALSE(Locked(e, [](RuxRtcpSession* s) { return s->started; }));
    EXPECT_EQ(0u, RuxRtcpSessionGetRemoteMemberSampleRate(e->get(), 7));
    Advance(RuxTimeFromSeconds(3));
    EXPECT_EQ(2u, e->SentCount());
}

TEST_F(RtcpSessionTest, ByeForAllLocalMembersGoesInOnePacket)
{
    RtcpEndpoint* e = Make();
    e->AddLocal(kLocal, "one");
    e->AddLocal(2, "two");
    e->RtpIn(7, 1);
    ASSERT_TRUE(RuxRtcpSessionStartRtcp(e->get()));
    ASSERT_TRUE(RuxTestWaitFor([&] { return e->SentCount() == 1; }));
    Settle();
    // Describes both members in one SDES and lists both in one BYE. Unlike the BYE for a single
    // member, it does not call localMemberRemoved.
    ASSERT_TRUE(RuxRtcpSessionSendBye(e->get(), "Session terminated"));
    ASSERT_EQ(2u, e->SentCount());
    Packet p;
    ASSERT_TRUE(p.Read(e->Sent(1)));
    ASSERT_EQ((std::vector<uint32_t>{RUX_RTCP_RR, RUX_RTCP_SDES, RUX_RTCP_BYE}),
              TypesOf(e->Sent(1)));
    EXPECT_EQ(2u, RuxVector_RuxRtcpSdesChunkSize(&p.At(1)->sdes.chunks));
    EXPECT_EQ(2u, RuxVector_RuxRtpSourceIdSize(&p.At(2)->bye.sources));
    EXPECT_STREQ("Session terminated", RuxStringCStr(&p.At(2)->bye.reason));
    EXPECT_TRUE(e->localRemoved.empty());
    EXPECT_EQ(0u, RuxRtcpSessionGetNumLocalMembers(e->get()));
    EXPECT_FALSE(Locked(e, [](RuxRtcpSession* s) { return s->started; }));
    EXPECT_FALSE(RuxRtcpSessionSendBye(e->get(), nullptr));  // nobody left
}

TEST_F(RtcpSessionTest, BandwidthZeroStopsAndANewBandwidthStartsAgain)
{
    RtcpEndpoint* e = Make();
    e->AddLocal(kLocal);
    e->RtpIn(7, 1);
    ASSERT_TRUE(RuxRtcpSessionSendFir(e->get(), 7));
    ASSERT_TRUE(RuxRtcpSessionStartRtcp(e->get()));
    ASSERT_TRUE(RuxTestWaitFor([&] { return e->SentCount() == 1; }));
    Settle();
    // Setting the bandwidth to 0 is a stop: the remote members go, and with them the FIR asked for
    // before the start, but no removal callback is made.
    ASSERT_TRUE(RuxRtcpSessionSetSessionBandwidth(e->get(), 0));
    EXPECT_FALSE(Locked(e, [](RuxRtcpSession* s) { return s->started; }));
    EXPECT_FALSE(RuxRtcpSessionIsFirOutstanding(e->get(), 7));  // remote members dropped
    EXPECT_TRUE(e->remoteRemoved.empty());
    Advance(RuxTimeFromSeconds(3));
    EXPECT_EQ(1u, e->SentCount());
    ASSERT_TRUE(RuxRtcpSessionSetSessionBandwidth(e->get(), 32000));
    ASSERT_TRUE(RuxTestWaitFor([&] { return e->SentCount() == 2; }));
    // A restart behaves like a first start, with a packet due at once. That it can be built shows
    // that the local member outlived the stop.
    EXPECT_EQ(clock_.Now(), e->SentAt(1));
}

TEST_F(RtcpSessionTest, RemovingARemoteMemberEndsItsRequests)
{
    RtcpEndpoint* e = Make();
    // RTCP is not started here, so no timer touches the counts and they follow from the calls
    // alone.
    e->RtpIn(7, 1);
    ASSERT_TRUE(RuxRtcpSessionSetNackTrackerSize(e->get(), 7, 32));
    ASSERT_TRUE(RuxRtcpSessionSendNack(e->get(), 7, 5));
    ASSERT_TRUE(RuxRtcpSessionSendFir(e->get(), 7));
    ASSERT_TRUE(RuxRtcpSessionRemoveRemoteMember(e->get(), 7));
    // Removing a source that is not known also answers true, but makes no callback: the list holds
    // just source 7.
    ASSERT_TRUE(RuxRtcpSessionRemoveRemoteMember(e->get(), 8));
    EXPECT_EQ(std::vector<uint32_t>{7}, e->remoteRemoved);
    Locked(e,
           [](RuxRtcpSession* s)
           {
               EXPECT_EQ(0u, s->outstandingFir);
               EXPECT_EQ(0u, s->outstandingNacks);
               return 0;
           });
}

TEST_F(RtcpSessionTest, ReceivedByeAndUnparsableDatagrams)
{
    RtcpEndpoint* e = Make();
    e->RtpIn(7, 1);
    e->Receive(Concat({Rr(), Hex("81 cb 00 01 00 00 00 63")}));  // BYE from 99, unknown
    // A BYE from a source that is no member removes nobody, yet both subpackets of the datagram
    // are handed to the owner.
    EXPECT_TRUE(e->remoteRemoved.empty());
    EXPECT_EQ(90000u, RuxRtcpSessionGetRemoteMemberSampleRate(e->get(), 7));
    EXPECT_EQ(2u, e->ReceivedCount());

    // An SR from a new source whose SDES is cut short: nothing is taken from it.
    e->Receive(
        Hex("80 c8 00 06 00 00 00 0b  e0 00 00 00 80 00 00 00  00 00 00 01"
            "00 00 00 02 00 00 00 03  81 ca 00 05 00 00 00 0b"));
    EXPECT_EQ(0u, RuxRtcpSessionGetRemoteMemberSampleRate(e->get(), 11));
    EXPECT_EQ(2u, e->ReceivedCount());

    e->Receive(Concat({Rr(), Hex("81 cb 00 01 00 00 00 07")}));
    // The same kind of datagram naming a known source removes its member and tells the owner.
    EXPECT_EQ(std::vector<uint32_t>{7}, e->remoteRemoved);
    EXPECT_EQ(0u, RuxRtcpSessionGetRemoteMemberSampleRate(e->get(), 7));
}

TEST_F(RtcpSessionTest, ConstructionRefusesBadArguments)
{
    struct Case
    {
        uint32_t profile;
        uint32_t mode;
        uint32_t rate;
    };
    const RuxRtcpSessionCallbacks callbacks{};
    RuxMutex mutex;
    RuxMutexConstruct(&mutex);
    // Each case has one unacceptable value: a profile of 3 or 0, a mode of 2, or a default sample
    // rate of 0. The bandwidth of 0 passed with all of them is no reason to refuse.
    for (const Case& c : {Case{3, 1, 90000}, Case{0, 1, 90000}, Case{2, 2, 90000}, Case{1, 1, 0}})
    {
        RuxRtcpSession s;
        EXPECT_EQ(nullptr, RuxRtcpSessionConstruct(&s, c.profile, c.mode, &callbacks, Tm(),
                                                   RuxTimeFromSeconds(1), c.rate, 0, nullptr,
                                                   &mutex, RuxAllocatorGetDefault()))
            << c.profile << " " << c.mode << " " << c.rate;
    }
    RuxMutexDestruct(&mutex);
}

TEST_F(RtcpSessionTest, ChangedRemoteCnameIsLoggedEscaped)
{
    LogCapture log("warning");
    RtcpEndpoint* e = Make();
    // The first CNAME is just stored. A different one from the same SSRC gives the warning, where
    // control characters must appear as \x escapes so that a received name cannot disturb the log
    // output.
    e->Receive(Concat({Rr(), Hex("81 ca 00 02 00 00 00 09 01 01 61 00")}));
    e->Receive(Concat({Rr(), Hex("81 ca 00 03 00 00 00 09 01 05 1b 5b 32 4a 0a 00")}));
    EXPECT_EQ(1u, log.Count(RUX_LOG_WARNING,
                            "Remote member 9 changed CNAMEs (was a, now \\x1b[2J\\x0a) -- SSRC "
                            "collision?"));
}

TEST_F(RtcpSessionTest, SessionAllocationFailuresLeaveNothingBehind)
{
    RuxTestAllocator heap;
    const RuxRtcpSessionCallbacks callbacks{};
    RuxMutex mutex;
    RuxMutexConstruct(&mutex);
    // Moves a single allocation failure on by one in each round. If construction still succeeds,
    // the session is destructed; in either case the heap must have no live block left when the
    // round ends.
    for (long k = 1; k <= 8; ++k)
    {
        RuxRtcpSession s;
        heap.failOnce(k);
        if (RuxRtcpSessionConstruct(&s, 2, 1, &callbacks, Tm(), RuxTimeFromSeconds(1), 90000, 0,
                                    nullptr, &mutex, heap.get()))
            RuxRtcpSessionDestruct(&s);
        EXPECT_EQ(0u, heap.liveBlocks()) << k;
    }
    RuxMutexDestruct(&mutex);
    EXPECT_EQ(0u, heap.badFrees());
}

// ---- Early feedback ----

class Subpacket
{
public:
    Subpacket() = default;
    // Runs whether or not Pli was called, so the record must be destructible as constructed.
    // Copying is deleted because two objects would destruct the same content.
    ~Subpacket() { RuxRtcpSubpacketDestruct(&s_); }
    Subpacket(const Subpacket&) = delete;
    Subpacket& operator=(const Subpacket&) = delete;
    // Builds the PLI inside the owned record. Call it once per object, since a second call
    // constructs over the first without a destruct; the pointer is valid as long as the object.
    RuxRtcpSubpacket* Pli(uint32_t media)
    {
        RuxRtcpPsfbPliConstruct(&s_.psfb.pli);
        s_.psfb.pli.senderSsrc = kLocal;
        s_.psfb.pli.mediaSsrc = media;
        return &s_;
    }

private:
    RuxRtcpSubpacket s_;
};

// "type/fmt" of each subpacket of a datagram.
std::vector<std::string> KindsOf(const Bytes& datagram)
{
    Packet p;
    std::vector<std::string> kinds;
    // A datagram that cannot be read gives an empty list, which no expected list matches.
    if (!p.Read(datagram))
        return kinds;
    for (size_t i = 0; i < p.Size(); ++i)
    {
        const RuxRtcpSubpacket* s = p.At(i);
        std::string k = std::to_string(s->type);
        // The format is read through the psfb member for both feedback types, so both layouts must
        // keep it in the same place. An RR, an SDES and a FIR come out as "201", "202" and
        // "206/4", a NACK as "205/1".
        if (s->type == RUX_RTCP_RTPFB || s->type == RUX_RTCP_PSFB)
            k += "/" + std::to_string(s->psfb.unk.fmt);
        kinds.push_back(k);
    }
    return kinds;
}

TEST_F(RtcpSessionTest, AvpRefusesEveryFeedbackRequest)
{
    RtcpEndpoint* e = Make(RUX_RTCP_SESSION_AVP);
    e->RtpIn(7, 1);
    Subpacket pli;
    // The refusal has to come before the source is looked up: under AVPF this call adds an unknown
    // source as a member, here 8 must stay unknown.
    EXPECT_FALSE(RuxRtcpSessionSendFir(e->get(), 8));
    EXPECT_EQ(0u, RuxRtcpSessionGetRemoteMemberSampleRate(e->get(), 8));
    EXPECT_FALSE(RuxRtcpSessionSetNackTrackerSize(e->get(), 7, 64));
    EXPECT_FALSE(RuxRtcpSessionSendNack(e->get(), 7, 3));
    EXPECT_FALSE(RuxRtcpSessionSendFeedbackPacket(e->get(), pli.Pli(7)));
    EXPECT_FALSE(RuxRtcpSessionSendAbaFeedback(e->get(), 1, 2, 3, 4, 5, 6, 7));
    EXPECT_FALSE(RuxRtcpSessionSendOldAbaFeedback(e->get(), 1, 2, 3, 4, 5));
    EXPECT_FALSE(RuxRtcpSessionSendAvailableLinkBitrate(e->get(), 1000));
    EXPECT_EQ(0u, e->PendingFeedback());
    // Make asked for 1 s; under AVP the session keeps its fixed 5 s.
    EXPECT_EQ(RuxTimeFromSeconds(5),
              Locked(e, [](RuxRtcpSession* s) { return s->regularInterval; }));
}

TEST_F(RtcpSessionTest, FirIsRenewedOnceAndEndsWithClear)
{
    LogCapture log;
    RtcpEndpoint* e = Make();
    e->AddLocal(kLocal);
    // A FIR may be requested for a source not heard yet, which adds it as a member. Asking again
    // while the first is outstanding keeps one request but steps its sequence number, so the
    // packet below carries 1 and not 0.
    ASSERT_TRUE(RuxRtcpSessionSendFir(e->get(), 7));
    ASSERT_TRUE(RuxRtcpSessionSendFir(e->get(), 7));
    e->RtpIn(7, 1);  // a silent source would lose its request
    EXPECT_TRUE(RuxRtcpSessionIsFirOutstanding(e->get(), 7));
    EXPECT_EQ(1u, Locked(e, [](RuxRtcpSession* s) { return s->outstandingFir; }));
    ASSERT_TRUE(RuxRtcpSessionStartRtcp(e->get()));
    ASSERT_TRUE(RuxTestWaitFor([&] { return e->SentCount() == 1; }));
    Packet p;
    ASSERT_TRUE(p.Read(e->Sent(0)));
    ASSERT_EQ((std::vector<std::string>{"201", "202", "206/4"}), KindsOf(e->Sent(0)));
    EXPECT_EQ(1u, RuxVector_RuxRtcpReportBlockSize(&p.At(0)->rr.reportBlocks));
    const RuxRtcpPsfbFir* fir = &p.At(2)->psfb.fir;
    ASSERT_EQ(1u, RuxRtcpPsfbFirEntriesSize(fir));
    EXPECT_EQ(7u, RuxRtcpPsfbFirEntriesAt(fir, 0)->ssrc);
    EXPECT_EQ(1u, RuxRtcpPsfbFirEntriesAt(fir, 0)->seqNr);
    EXPECT_EQ(kLocal, fir->senderSsrc);

    // Clearing twice is allowed: the second call also answers true and merely logs that nothing
    // was pending.
    ASSERT_TRUE(RuxRtcpSessionClearFir(e->get(), 7));
    ASSERT_TRUE(RuxRtcpSessionClearFir(e->get(), 7));
    EXPECT_EQ(
        1u, log.Count(RUX_LOG_DEBUG,
                      WithSession("Session %p: Got Intra, no FIR pending for source 7", e->get())));
    // Keeps source 7 heard, so the next regular packet lacks the FIR because of the clear and not
    // because the source fell silent.
    e->RtpIn(7, 2);
    ASSERT_TRUE(RunUntil([&] { return e->SentCount() >= 2; }, RuxTimeFromSeconds(3)));
    EXPECT_EQ((std::vector<std::string>{"201", "202"}), KindsOf(e->Sent(1)));
}

TEST_F(RtcpSessionTest, NackNeedsATrackerAndAKnownSource)
{
    RtcpEndpoint* e = Make();
    // Unlike a FIR, a NACK for an unknown source is refused and adds no member, and neither does
    // setting a tracker size.
    EXPECT_FALSE(RuxRtcpSessionSendNack(e->get(), 5, 1));
    EXPECT_EQ(0u, RuxRtcpSessionGetRemoteMemberSampleRate(e->get(), 5));
    EXPECT_FALSE(RuxRtcpSessionSetNackTrackerSize(e->get(), 5, 64));
    e->RtpIn(7, 1);
    // The source is known now but has no tracker to hold the request, so the outstanding count
    // must stay 0.
    EXPECT_FALSE(RuxRtcpSessionSendNack(e->get(), 7, 3));
    EXPECT_EQ(0u, Locked(e, [](RuxRtcpSession* s) { return s->outstandingNacks; }));
    ASSERT_TRUE(RuxRtcpSessionSetNackTrackerSize(e->get(), 7, 64));
    EXPECT_TRUE(RuxRtcpSessionSendNack(e->get(), 7, 3));
    EXPECT_TRUE(RuxRtcpSessionIsNacking(e->get(), 7, 3));
    EXPECT_EQ(1u, Locked(e, [](RuxRtcpSession* s) { return s->outstandingNacks; }));
    // Dropping the tracker drops its requests from the count.
    ASSERT_TRUE(RuxRtcpSessionSetNackTrackerSize(e->get(), 7, 0));
    EXPECT_EQ(0u, Locked(e, [](RuxRtcpSession* s) { return s->outstandingNacks; }));
}

TEST_F(RtcpSessionTest, BandwidthFeedbackIsRenewedInPlaceOrQueued)
{
    RtcpEndpoint* e = Make();
    Subpacket pli;
    // RTCP is not started, so the queue does not drain. Seven calls leave five entries: the PLI,
    // the renewed ABAFB, the old form stamped 100, the renewed ALBR, and the old form stamped 200.
    ASSERT_TRUE(RuxRtcpSessionSendFeedbackPacket(e->get(), pli.Pli(7)));
    ASSERT_TRUE(RuxRtcpSessionSendAbaFeedback(e->get(), 1, 10, 100, 1, 1000, -5, 3));
    ASSERT_TRUE(RuxRtcpSessionSendOldAbaFeedback(e->get(), 100, 5, 50, 1, 500));
    ASSERT_TRUE(RuxRtcpSessionSendAvailableLinkBitrate(e->get(), 64000));
    ASSERT_TRUE(RuxRtcpSessionSendAbaFeedback(e->get(), 2, 20, 200, 2, 2000, -6, 4));
    ASSERT_TRUE(RuxRtcpSessionSendOldAbaFeedback(e->get(), 200, 6, 60, 2, 600));
    ASSERT_TRUE(RuxRtcpSessionSendAvailableLinkBitrate(e->get(), 128000));
    Locked(e,
           [](RuxRtcpSession* s)
           {
               RuxVector_RuxRtcpSubpacket* v = &s->pendingFeedback;
               EXPECT_EQ(5u, RuxVector_RuxRtcpSubpacketSize(v));
               // EXPECT goes on after a failure and ASSERT cannot be used in a lambda that returns
               // a value, so this keeps the indexing below inside the queue.
               if (RuxVector_RuxRtcpSubpacketSize(v) != 5)
                   return 0;
               EXPECT_EQ(RUX_RTCP_PSFB_PLI, v->begin[0].psfb.unk.fmt);
               const RuxRtcpPsfbAfbAbafb* aba = &v->begin[1].psfb.afb.abafb;
               EXPECT_EQ(RUX_RTCP_PSFB_AFB_ABAFB, aba->afbType);
               EXPECT_EQ(2u, aba->timestamp);
               EXPECT_EQ(2000u, aba->abaRate);
               EXPECT_EQ(-6, aba->averageDelayDifference);
               EXPECT_EQ(100u, v->begin[2].rtpfb.abafb.timestamp);
               EXPECT_EQ(128000u, v->begin[3].psfb.afb.albr.bitrate);
               EXPECT_EQ(200u, v->begin[4].rtpfb.abafb.timestamp);
               return 0;
           });
}

TEST_F(RtcpSessionTest, EarlyPacketCarriesQueuedThenFirThenNacks)
{
    RtcpEndpoint* e = Make();
    e->AddLocal(kLocal);
    // A second SDES item besides the CNAME; the early packet must leave it out, so its chunk is
    // checked for a single item.
    ASSERT_TRUE(RuxRtcpSessionSetLocalMemberSdesItem(e->get(), kLocal, 2, "Me"));
    e->RtpIn(7, 1);
    ASSERT_TRUE(RuxRtcpSessionSetNackTrackerSize(e->get(), 7, 64));
    e->RtpIn(7, 2);
    e->RtpIn(7, 5);
    ASSERT_TRUE(RuxRtcpSessionStartRtcp(e->get()));
    ASSERT_TRUE(RuxTestWaitFor([&] { return e->SentCount() == 1; }));
    Settle();

    Subpacket pli;
    // The requests are made in a different order from the one expected in the packet, so the
    // packet's order cannot come from the order of the calls.
    ASSERT_TRUE(RuxRtcpSessionSendNack(e->get(), 7, 3));
    ASSERT_TRUE(RuxRtcpSessionSendNack(e->get(), 7, 4));
    ASSERT_TRUE(RuxRtcpSessionSendFeedbackPacket(e->get(), pli.Pli(7)));
    ASSERT_TRUE(RuxRtcpSessionSendFir(e->get(), 7));
    const RuxTime requested = clock_.Now();
    ASSERT_TRUE(RunUntil([&] { return e->SentCount() == 2; }, RuxTimeFromSeconds(1)));
    // Sent before the regular time, so this is an early packet; accordingly its RR carries no
    // report blocks, although source 7 was heard.
    EXPECT_LT(e->SentAt(1), Locked(e, [](RuxRtcpSession* s) { return s->nextRegularTime; }));
    EXPECT_GE(e->SentAt(1), requested + RuxTimeFromMilliseconds(5) - kMs);
    EXPECT_EQ((std::vector<std::string>{"201", "202", "206/1", "206/4", "205/1"}),
              KindsOf(e->Sent(1)));
    Packet p;
    ASSERT_TRUE(p.Read(e->Sent(1)));
    EXPECT_EQ(0u, RuxVector_RuxRtcpReportBlockSize(&p.At(0)->rr.reportBlocks));
    ASSERT_EQ(1u, RuxVector_RuxRtcpSdesChunkSize(&p.At(1)->sdes.chunks));
    EXPECT_EQ(1u, RuxVector_RuxRtcpSdesItemSize(&p.At(1)->sdes.chunks.begin->items));
    EXPECT_EQ(3, p.At(4)->rtpfb.nack.pid);
    // Bit 0 of the mask stands for the packet right after the PID, so PID 3 with mask 1 asks for 3
    // and 4 in one entry.
    EXPECT_EQ(1, p.At(4)->rtpfb.nack.blp);
    EXPECT_EQ(7u, p.At(4)->rtpfb.nack.mediaSsrc);
    EXPECT_EQ(0u, e->PendingFeedback());
}

TEST_F(RtcpSessionTest, FeedbackDueWithTheRegularPacketStartsNoTimer)
{
    RtcpEndpoint* e = Make();
    e->AddLocal(kLocal);
    ASSERT_TRUE(RuxRtcpSessionStartRtcp(e->get()));
    ASSERT_TRUE(RuxTestWaitFor([&] { return e->SentCount() == 1; }));
    Settle();
    // Puts the feedback slot onto the regular time, which leaves no early slot. The feedback must
    // then wait for the regular packet, and the feedback timer stays unarmed.
    Locked(e, [](RuxRtcpSession* s) { return s->nextFeedbackTime = s->nextRegularTime; });
    Subpacket pli;
    ASSERT_TRUE(RuxRtcpSessionSendFeedbackPacket(e->get(), pli.Pli(7)));
    EXPECT_FALSE(RuxTimerPending(&e->session.feedbackTimer));
    const RuxTime regular = Locked(e, [](RuxRtcpSession* s) { return s->nextRegularTime; });
    ASSERT_TRUE(RunUntil([&] { return e->SentCount() == 2; }, RuxTimeFromSeconds(3)));
    EXPECT_GE(e->SentAt(1), regular);
    EXPECT_EQ((std::vector<std::string>{"201", "202", "206/1"}), KindsOf(e->Sent(1)));
}

// A NACK asked for after the last packet of a burst, with nothing more arriving to prompt it,
// leaves as early feedback: 5 ms on when no early packet went out lately, in the next slot after
// one, and with the regular packet when no early slot is left before it. The retransmissions
// arriving before the slot after that end it, so it is sent once.
TEST_F(RtcpSessionTest, NackLeavesOnceInTheNextFeedbackSlot)
{
    enum Before
    {
        kIdle,
        kEarlyPacket,
        kNoEarlySlot
    };
    const struct
    {
        const char* name;
        Before before;
    } cases[] = {
        {"idle: 5 ms after the request", kIdle},
        {"just after an early packet: its next slot", kEarlyPacket},
        {"no early slot left: with the regular packet", kNoEarlySlot},
    };
    std::vector<TsharkDatagram> datagrams;
    // Lets the tshark check at the end tell the packets that must hold a NACK from those that must
    // not, across all cases.
    std::vector<size_t> nackAt;  // index in `datagrams` of each case's NACK
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const size_t first = datagrams.size();
        RtcpEndpoint* e = Make();
        e->AddLocal(kLocal);
        e->RtpIn(7, 1);
        ASSERT_TRUE(RuxRtcpSessionSetNackTrackerSize(e->get(), 7, 64));
        ASSERT_TRUE(RuxRtcpSessionStartRtcp(e->get()));
        ASSERT_TRUE(RuxTestWaitFor([&] { return e->SentCount() == 1; }));
        // Moves well away from the first packet, so that in the idle case no recent transmission
        // holds the early one back and the 5 ms count from the request.
        Advance(RuxTimeFromMilliseconds(100));
        e->RtpIn(7, 2);
        e->RtpIn(7, 5);
        if (c.before == kEarlyPacket)
        {
            Subpacket pli;
            ASSERT_TRUE(RuxRtcpSessionSendFeedbackPacket(e->get(), pli.Pli(7)));
            // The PLI goes out as an early packet within 50 ms, so the NACK has to wait for the
            // slot after it.
            ASSERT_TRUE(RunUntil([&] { return e->SentCount() == 2; }, RuxTimeFromMilliseconds(50)));
        }
        else if (c.before == kNoEarlySlot)
        {
            Locked(e, [](RuxRtcpSession* s) { return s->nextFeedbackTime = s->nextRegularTime; });
        }
        const RuxTime regular = Locked(e, [](RuxRtcpSession* s) { return s->nextRegularTime; });
        // Taken before the request is made. An idle session waits a fixed 5 ms, while in the other
        // two cases the slot is already set in nextFeedbackTime.
        const RuxTime due = c.before == kIdle
                                ? clock_.Now() + RuxTimeFromMilliseconds(5)
                                : Locked(e, [](RuxRtcpSession* s) { return s->nextFeedbackTime; });
        ASSERT_GT(due, clock_.Now());
        // Compares two truth values, so it checks both ways: the due time reaches the regular
        // packet in the no-early-slot case and stays before it in the others.
        ASSERT_EQ(c.before == kNoEarlySlot, due >= regular);

        const size_t before = e->SentCount();
        ASSERT_TRUE(RuxRtcpSessionSendNack(e->get(), 7, 3));
        ASSERT_TRUE(RuxRtcpSessionSendNack(e->get(), 7, 4));
        ASSERT_TRUE(RunUntil([&] { return e->SentCount() > before; }, RuxTimeFromSeconds(2)));
        ASSERT_EQ(before + 1, e->SentCount());
        // The clock moves in 1 ms steps: the timer fires at the first step at or after `due`.
        EXPECT_GE(e->SentAt(before), due) << "regular packet due at " << regular;
        EXPECT_LT(e->SentAt(before), due + kMs) << "regular packet due at " << regular;
        EXPECT_EQ((std::vector<std::string>{"201", "202", "205/1"}), KindsOf(e->Sent(before)));
        Packet p;
        ASSERT_TRUE(p.Read(e->Sent(before)));
        ASSERT_EQ(3u, p.Size());
        // Report blocks tell which packet carried the NACK: the regular one reports source 7, an
        // early one has an empty RR.
        EXPECT_EQ(c.before == kNoEarlySlot ? 1u : 0u,
                  RuxVector_RuxRtcpReportBlockSize(&p.At(0)->rr.reportBlocks));
        const RuxRtcpRtpfbNack* nack = &p.At(2)->rtpfb.nack;
        EXPECT_EQ(3, nack->pid);
        EXPECT_EQ(1, nack->blp);
        EXPECT_EQ(kLocal, nack->senderSsrc);
        EXPECT_EQ(7u, nack->mediaSsrc);

        // The retransmissions arrive; the next packet, the regular one, asks for nothing.
        e->RtpIn(7, 3);
        e->RtpIn(7, 4);
        ASSERT_TRUE(RunUntil([&] { return e->SentCount() > before + 1; }, RuxTimeFromSeconds(2)));
        // Fixes the number of packets of this endpoint before they are copied, and keeps it quiet
        // during the next case.
        ASSERT_TRUE(RuxRtcpSessionStopRtcp(e->get()));
        Settle();
        EXPECT_EQ((std::vector<std::string>{"201", "202"}), KindsOf(e->Sent(before + 1)));
        for (size_t i = 0; i < e->SentCount(); ++i) datagrams.push_back({e->Sent(i), true});
        // `first` is where this case's datagrams begin and `before` the NACK's place among them.
        // Idle: 0 + 1 = 1 of three packets; the next case begins at 3 and has its NACK third, at 3
        // + 2 = 5.
        nackAt.push_back(first + before);
    }
    ASSERT_EQ(std::size(cases), nackAt.size());

    // tshark reads one NACK per case, in the packet found above; it lists every packet asked
    // for (the PID, then those of the BLP) as a PID.
    std::vector<TsharkDissection> d;
    std::string error;
    ASSERT_TRUE(RuxTsharkDissect(datagrams,
                                 {"rtcp.rtpfb.nack_pid", "rtcp.rtpfb.nack_blp", "rtcp.mediassrc"},
                                 41000, testing::TempDir(), &d, &error))
        << error;
    ASSERT_EQ(datagrams.size(), d.size());
    typedef std::vector<std::string> V;
    for (size_t i = 0; i < d.size(); ++i)
    {
        EXPECT_FALSE(d[i].malformed) << i;
        EXPECT_FALSE(d[i].expertError) << i;
        const bool nack = std::find(nackAt.begin(), nackAt.end(), i) != nackAt.end();
        // The parentheses keep the macro from splitting the list at its comma. Packets without a
        // NACK must show no PID at all, which also catches a repeated request.
        EXPECT_EQ(nack ? (V{"3", "4"}) : V{}, d[i]["rtcp.rtpfb.nack_pid"]) << i;
        EXPECT_EQ(nack ? V{"0x0001"} : V{}, d[i]["rtcp.rtpfb.nack_blp"]) << i;
        if (nack)
        {
            EXPECT_EQ(V{"0x00000007"}, d[i]["rtcp.mediassrc"]) << i;
        }
    }
}

// An early packet that cannot be built leaves the requests outstanding and the queue as it was:
// the FIR made for the failed packet does not pile up with every retry.
TEST_F(RtcpSessionTest, EarlyPacketWithoutCnameIsNotBuiltAndLeavesTheQueue)
{
    LogCapture log("error");
    RtcpEndpoint* e = Make();
    // Sets an item other than the CNAME, which makes the member exist and still lets the regular
    // packet go out, while the early packet insists on a CNAME.
    ASSERT_TRUE(RuxRtcpSessionSetLocalMemberSdesItem(e->get(), kLocal, 2, "no cname"));
    e->RtpIn(7, 1);
    ASSERT_TRUE(RuxRtcpSessionStartRtcp(e->get()));
    ASSERT_TRUE(RuxTestWaitFor([&] { return e->SentCount() == 1; }));
    Settle();

    ASSERT_TRUE(RuxRtcpSessionSendFir(e->get(), 7));
    // Time enough for the slot 5 ms on: the attempt fails and is logged. The PLI queued next
    // causes a second failing attempt, hence at least two errors.
    Advance(RuxTimeFromMilliseconds(20));
    Subpacket pli;
    ASSERT_TRUE(RuxRtcpSessionSendFeedbackPacket(e->get(), pli.Pli(7)));
    Advance(RuxTimeFromMilliseconds(20));
    EXPECT_EQ(1u, e->SentCount());
    EXPECT_GE(log.Count(RUX_LOG_ERROR, "Local receiver does not have a CNAME"), 2u);
    // Just the PLI is left in the queue; the FIR built for the failed attempts was taken back out
    // and lives on as an outstanding request.
    EXPECT_EQ(1u, e->PendingFeedback());
    EXPECT_TRUE(RuxRtcpSessionIsFirOutstanding(e->get(), 7));

    // The regular packet carries the queue and one FIR.
    e->RtpIn(7, 2);
    ASSERT_TRUE(RunUntil([&] { return e->SentCount() == 2; }, RuxTimeFromSeconds(3)));
    EXPECT_EQ((std::vector<std::string>{"201", "202", "206/1", "206/4"}), KindsOf(e->Sent(1)));
}

TEST_F(RtcpSessionTest, StuckFeedbackQueueWarns)
{
    LogCapture log("warning");
    RtcpEndpoint* e = Make();
    Subpacket pli;
    pli.Pli(7);
    // Nothing drains the queue as RTCP is not started. The 101 calls pass without a warning; it
    // comes when a further call finds 101 entries pending.
    for (int i = 0; i < 101; ++i)
    {
        Subpacket s;
        ASSERT_TRUE(RuxRtcpSessionSendFeedbackPacket(e->get(), s.Pli(7)));
    }
    const std::string text = WithSession(
        "Session %p: 101 pending RTCP feedback packets.  RTCP feedback stuck?", e->get());
    EXPECT_EQ(0u, log.Count(RUX_LOG_WARNING, text));
    Subpacket last;
    ASSERT_TRUE(RuxRtcpSessionSendFeedbackPacket(e->get(), last.Pli(7)));
    EXPECT_EQ(1u, log.Count(RUX_LOG_WARNING, text));
}

// ---- Two sessions back to back ----

class BackToBack : public RtcpSessionTest
{
protected:
    // The two SSRCs are told apart at a glance in a dump; `a` sends as kA and `b` as kB.
    static constexpr uint32_t kA = 0xA0A0A0A0;
    static constexpr uint32_t kB = 0xB0B0B0B0;

    void SetUp() override
    {
        // The base must build the loop first, as Make takes its timer manager. The links of 25 ms
        // each way give the 50 ms round trip the tests expect, and t0 is taken before either
        // session can send.
        RtcpSessionTest::SetUp();
        a = Make(RUX_RTCP_SESSION_AVPF, 256000);
        b = Make(RUX_RTCP_SESSION_AVPF, 256000);
        a->AddLocal(kA, "a@example.net");
        b->AddLocal(kB, "b@example.net");
        Connect(a, b, RuxTimeFromMilliseconds(25));
        Connect(b, a, RuxTimeFromMilliseconds(25));
        t0 = clock_.Now();
        ASSERT_TRUE(RuxRtcpSessionStartRtcp(a->get()));
        ASSERT_TRUE(RuxRtcpSessionStartRtcp(b->get()));
    }
    // A wall clock that follows the test clock, so capture times agree with the monotonic one.
    RuxTime Wall() { return kWall0 + (clock_.Now() - t0); }
    // One 20 ms media tick each way; A's packets listed in `dropped` do not reach B.
    void Media()
    {
        // Elapsed milliseconds times 90 give a 90 kHz timestamp: 1800 after 20 ms. The cast lets
        // it wrap at 32 bits as RTP timestamps do.
        const uint32_t ts = uint32_t((clock_.Now() - t0) / 1000000 * 90);
        // A counts the packet as sent even when it is listed as dropped; the loss exists for B
        // alone. Media reaches the other side directly without delay, while RTCP travels over the
        // links.
        a->RtpOut(kA, seqA, ts, Wall());
        if (!dropped.count(seqA))
            b->RtpIn(kA, seqA, ts);
        ++seqA;
        b->RtpOut(kB, seqB, ts, Wall());
        a->RtpIn(kB, seqB, ts);
        ++seqB;
    }
    // Runs for `d` in 1 ms steps with media every 20 ms; `each` is called once per step.
    template <typename F>
    void Run(RuxTime d, F each)
    {
        for (RuxTime t = 0; t < d; t += kMs)
        {
            // Ticks follow the time since t0 and not the start of this call, so the 20 ms pattern
            // goes on across calls. This needs a clock that moves in whole milliseconds here, as
            // the test would otherwise miss the exact multiples.
            if ((clock_.Now() - t0) % RuxTimeFromMilliseconds(20) == 0)
                Media();
            // Runs after the tick of this step and before the clock moves, so it sees the sequence
            // numbers already advanced.
            each();
            Advance(kMs);
        }
    }
    void Run(RuxTime d)
    {
        Run(d, [] {});
    }
    // Arrival times at A of NACKs from B for packet `seq`.
    std::vector<RuxTime> NacksAtA(uint16_t seq)
    {
        std::vector<RuxTime> at;
        a->ForEachReceived(
            [&](const RuxRtcpSubpacket* s, RuxTime when)
            {
                // Matches the PID alone: a packet asked for through the mask of another PID is not
                // found, so use it for single losses.
                if (s->type == RUX_RTCP_RTPFB && s->rtpfb.unk.fmt == RUX_RTCP_RTPFB_NACK &&
                    s->rtpfb.nack.mediaSsrc == kA && s->rtpfb.nack.senderSsrc == kB &&
                    s->rtpfb.nack.pid == seq)
                    at.push_back(when);
            });
        return at;
    }
    // Pairs of command sequence number and arrival time in the order received, one for each FIR
    // entry that names kA, including repeats of the same request.
    std::vector<std::pair<uint8_t, RuxTime>> FirsAtA()
    {
        std::vector<std::pair<uint8_t, RuxTime>> firs;
        a->ForEachReceived(
            [&](const RuxRtcpSubpacket* s, RuxTime when)
            {
                if (s->type != RUX_RTCP_PSFB || s->psfb.unk.fmt != RUX_RTCP_PSFB_FIR)
                    return;
                const RuxRtcpPsfbFir* fir = &s->psfb.fir;
                for (size_t i = 0; i < RuxRtcpPsfbFirEntriesSize(fir); ++i)
                    if (RuxRtcpPsfbFirEntriesAt(fir, i)->ssrc == kA)
                        firs.emplace_back(RuxRtcpPsfbFirEntriesAt(fir, i)->seqNr, when);
            });
        return firs;
    }

    RtcpEndpoint* a = nullptr;
    RtcpEndpoint* b = nullptr;
    RuxTime t0 = 0;
    uint16_t seqA = 1000;
    uint16_t seqB = 50000;
    std::set<uint16_t> dropped;
};

TEST_F(BackToBack, ReportsFlowBothWaysAndMeasureTheRoundTrip)
{
    // Long enough for what a round trip needs: a sender report has to arrive and a later report
    // block from the other side has to answer it, with regular packets about a second apart.
    Run(RuxTimeFromSeconds(4));
    bool srA = false;
    bool srB = false;
    a->ForEachReceived([&](const RuxRtcpSubpacket* s, RuxTime)
                       { srB = srB || (s->type == RUX_RTCP_SR && s->sr.ssrc == kB); });
    b->ForEachReceived([&](const RuxRtcpSubpacket* s, RuxTime)
                       { srA = srA || (s->type == RUX_RTCP_SR && s->sr.ssrc == kA); });
    EXPECT_TRUE(srA);
    EXPECT_TRUE(srB);
    for (auto [e, peer] : {std::pair{a, kB}, std::pair{b, kA}})
    {
        const RuxTime rtt = RuxRtcpSessionGetRoundTripTime(e->get(), peer);
        ASSERT_NE(RUX_TIME_INFINITE, rtt);
        ExpectRoundTrip(RuxTimeFromMilliseconds(50), rtt);
    }
    RuxString cname;
    RuxStringConstructDefault(&cname, RuxAllocatorGetDefault());
    ASSERT_TRUE(RuxRtcpSessionGetRemoteMemberCname(a->get(), kB, &cname));
    EXPECT_STREQ("b@example.net", RuxStringCStr(&cname));
    RuxStringDestruct(&cname);
}

TEST_F(BackToBack, NackRepeatsUntilThePacketArrivesAndFirCarriesItsNumber)
{
    Run(RuxTimeFromSeconds(2));
    ASSERT_TRUE(RuxRtcpSessionSetNackTrackerSize(b->get(), kA, 64));
    Run(RuxTimeFromMilliseconds(100));

    // Drop A's next packet; B asks for it when the one after arrives.
    const uint16_t lost = seqA;
    dropped.insert(lost);
    RuxTime requested = 0;
    RuxTime interval = 0;
    Run(RuxTimeFromMilliseconds(40),
        [&]
        {
            // The 40 ms hold two ticks: after the first seqA is lost + 1, after the second lost +
            // 2, when B has seen the gap. The cast keeps the comparison right when the 16-bit
            // number wraps, and testing `requested` makes it one request.
            if (requested == 0 && seqA == uint16_t(lost + 2))
            {
                requested = clock_.Now();
                // Taken at the moment of the request, because the interval follows the average
                // packet size and changes with later packets.
                interval =
                    Locked(b, [](RuxRtcpSession* s) { return rux::rtcp::GetRtcpInterval(s); });
                ASSERT_TRUE(RuxRtcpSessionSendNack(b->get(), kA, lost));
            }
        });
    ASSERT_NE(0, requested);
    Run(RuxTimeFromMilliseconds(300));
    std::vector<RuxTime> nacks = NacksAtA(lost);
    ASSERT_GE(nacks.size(), 2u) << "requests repeat";
    // The first went out in the next early slot (at least 5 ms away, at most about one and a
    // half randomised intervals) and took 25 ms to arrive; it was sent with the packet after.
    const RuxTime latest = RuxTimeFromMilliseconds(20 + 25 + 5) + 2 * interval;
    EXPECT_LE(nacks.front() - requested, latest) << "interval " << interval;

    // The retransmission arrives: the requests stop once those in flight have landed.
    b->RtpIn(kA, lost);
    const RuxTime repaired = clock_.Now();
    EXPECT_FALSE(RuxRtcpSessionIsNacking(b->get(), kA, lost));
    Run(RuxTimeFromMilliseconds(500));
    nacks = NacksAtA(lost);
    // B asks no more after the repair, so the last NACK can be at most one that was already on the
    // 25 ms link.
    EXPECT_LE(nacks.back(), repaired + RuxTimeFromMilliseconds(25));
    EXPECT_EQ(1u, RuxRtcpSessionGetNackCount(b->get(), kA));  // one entry, asked for repeatedly

    // FIR with its command sequence number.
    ASSERT_TRUE(RuxRtcpSessionSendFir(b->get(), kA));
    Run(RuxTimeFromMilliseconds(100));
    std::vector<std::pair<uint8_t, RuxTime>> firs = FirsAtA();
    ASSERT_FALSE(firs.empty());
    EXPECT_EQ(0, firs.front().first);
    ASSERT_TRUE(RuxRtcpSessionClearFir(b->get(), kA));
    // Lets FIRs still on the link land before they are counted, so that any beyond this number
    // belong to the second request.
    Run(RuxTimeFromMilliseconds(100));
    const size_t beforeSecond = FirsAtA().size();
    ASSERT_TRUE(RuxRtcpSessionSendFir(b->get(), kA));
    Run(RuxTimeFromMilliseconds(100));
    firs = FirsAtA();
    ASSERT_GT(firs.size(), beforeSecond);
    // Repeats of one request keep their number, and a request made after a clear takes the next
    // one: 0 for the first, 1 here.
    EXPECT_EQ(1, firs.back().first);

    // The whole exchange decodes in tshark.
    std::vector<TsharkDatagram> datagrams;
    for (RtcpEndpoint* e : {a, b})
        for (size_t i = 0; i < e->SentCount(); ++i) datagrams.push_back({e->Sent(i), true});
    std::vector<TsharkDissection> d;
    std::string error;
    ASSERT_TRUE(RuxTsharkDissect(datagrams,
                                 {"rtcp.pt", "rtcp.rtpfb.nack_pid", "rtcp.psfb.fir.fci.csn"}, 41000,
                                 testing::TempDir(), &d, &error))
        << error;
    ASSERT_EQ(datagrams.size(), d.size());
    std::set<std::string> pids;
    std::set<std::string> csns;
    for (size_t i = 0; i < d.size(); ++i)
    {
        EXPECT_FALSE(d[i].malformed) << i;
        EXPECT_FALSE(d[i].expertError) << i;
        EXPECT_FALSE(d[i]["rtcp.pt"].empty()) << i;
        for (const std::string& v : d[i]["rtcp.rtpfb.nack_pid"]) pids.insert(v);
        for (const std::string& v : d[i]["rtcp.psfb.fir.fci.csn"]) csns.insert(v);
    }
    // tshark must find the lost packet's number too, and no FIR numbers other than 0 and 1 in all
    // that was sent.
    EXPECT_TRUE(pids.count(std::to_string(lost)));
    EXPECT_EQ((std::set<std::string>{"0", "1"}), csns);
}

// The links hop through a timer also without delay: a send callback runs under the sender's
// mutex and must not take the receiver's.
TEST_F(RtcpSessionTest, BackToBackWithoutDelayMeasuresNoRoundTrip)
{
    RtcpEndpoint* a = Make(RUX_RTCP_SESSION_AVPF, 256000);
    RtcpEndpoint* b = Make(RUX_RTCP_SESSION_AVPF, 256000);
    a->AddLocal(0xA);
    b->AddLocal(0xB);
    Connect(a, b, 0);
    Connect(b, a, 0);
    const RuxTime t0 = clock_.Now();
    ASSERT_TRUE(RuxRtcpSessionStartRtcp(a->get()));
    ASSERT_TRUE(RuxRtcpSessionStartRtcp(b->get()));
    uint16_t seq = 0;
    // Three seconds in 1 ms steps, with media both ways every 20 ms, for the sender reports and
    // the reports answering them.
    for (int step = 0; step < 3000; ++step)
    {
        if (step % 20 == 0)
        {
            // Advances with the test clock, so the sender reports' NTP times agree with the clock
            // that measures the delays.
            const RuxTime wall = kWall0 + (clock_.Now() - t0);
            a->RtpOut(0xA, seq, 0, wall);
            b->RtpIn(0xA, seq);
            b->RtpOut(0xB, seq, 0, wall);
            a->RtpIn(0xB, seq);
            ++seq;
        }
        Advance(kMs);
    }
    // The u suffix gives both pairs the same type, which the braced list needs for its element
    // type to be deduced.
    for (auto [e, peer] : {std::pair{a, 0xBu}, std::pair{b, 0xAu}})
    {
        const RuxTime rtt = RuxRtcpSessionGetRoundTripTime(e->get(), peer);
        ASSERT_NE(RUX_TIME_INFINITE, rtt);
        // Nothing beyond the 30517 ns of field rounding is allowed, so a single hop delivered one
        // 1 ms step late fails the test.
        ExpectRoundTrip(0, rtt);
    }
}
}  // namespace
