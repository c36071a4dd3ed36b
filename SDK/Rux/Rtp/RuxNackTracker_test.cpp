/*
 * Checks the request bookkeeping of a NACK tracker against worked sequence numbers, a set-based
 * model and a failing allocator. The tests drive the tracker through a small owning wrapper:
 * arrivals and requests go in, and outstanding requests come back as PID/BLP pairs to compare with
 * literals. Reading the pairs does not consume them, so a test can look again after each change.
 * The window ends at the newest number seen, whether it arrived or was only requested, and the
 * expected values follow from that.
 */
#include "RuxNackTracker.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "RuxRtpTesting.h"
#include "RuxTestAllocator.h"

namespace
{
// The variable exists for its initializer, which registers the environment before main runs the
// tests. GoogleTest takes ownership of the pointer, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new rtptest::RtpEnvironment);

// One request pair: pid is the first missing number, and bit i of blp asks for pid + i + 1 as
// well.
struct Nack
{
    uint16_t pid;
    uint16_t blp;
    bool operator==(const Nack& o) const { return pid == o.pid && blp == o.blp; }
};
// Lets a failed comparison print the pairs. The stream goes back to decimal because std::hex stays
// in force for later numbers.
std::ostream& operator<<(std::ostream& os, const Nack& n)
{
    return os << "{" << n.pid << ", 0x" << std::hex << n.blp << std::dec << "}";
}

// Owns a tracker for the length of a test and destructs it only if construction succeeded, so a
// refused size or a failed allocation can be tested too.
class Tracker
{
public:
    explicit Tracker(size_t size, RuxAllocator* allocator = RuxAllocatorGetDefault())
    {
        ok_ = RuxNackTrackerConstruct(&t_, size, allocator) != nullptr;
    }
    ~Tracker()
    {
        if (ok_)
            RuxNackTrackerDestruct(&t_);
    }
    RuxNackTracker* get() { return &t_; }
    bool ok() const { return ok_; }
    void Receive(std::initializer_list<int> seqs)
    {
        for (int s : seqs) EXPECT_TRUE(RuxNackTrackerPacketReceived(&t_, uint16_t(s))) << s;
    }
    void Request(std::initializer_list<int> seqs)
    {
        for (int s : seqs) EXPECT_TRUE(RuxNackTrackerSendNack(&t_, uint16_t(s))) << s;
    }
    // The NACK subpackets one compound packet would carry.
    std::vector<Nack> Output()
    {
        // The numbers 7 and 9 are arbitrary sender and media SSRCs; the loop checks that they
        // reach each subpacket unchanged.
        RuxVector_RuxRtcpSubpacket v;
        RuxVector_RuxRtcpSubpacketConstructDefault(&v, RuxAllocatorGetDefault());
        EXPECT_TRUE(RuxNackTrackerAppendNackPackets(&t_, 7, 9, &v));
        std::vector<Nack> out;
        for (size_t i = 0; i < RuxVector_RuxRtcpSubpacketSize(&v); ++i)
        {
            RuxRtcpSubpacket* s = RuxVector_RuxRtcpSubpacketAt(&v, i);
            EXPECT_EQ(RUX_RTCP_RTPFB, s->type);
            EXPECT_EQ(7u, s->rtpfb.nack.senderSsrc);
            EXPECT_EQ(9u, s->rtpfb.nack.mediaSsrc);
            out.push_back({s->rtpfb.nack.pid, s->rtpfb.nack.blp});
        }
        RuxVector_RuxRtcpSubpacketDestruct(&v);
        return out;
    }

private:
    RuxNackTracker t_;
    bool ok_;
};

TEST(NackTracker, RequestsBecomeOnePidBlpPairPerRunOfSeventeen)
{
    Tracker a(8);
    a.Receive({10, 11, 14});
    // A gap alone requests nothing: 12 and 13 are missing between 11 and 14, yet stay unrequested
    // until Request names them.
    EXPECT_FALSE(RuxNackTrackerIsNacking(a.get(), 12));
    EXPECT_FALSE(RuxNackTrackerHasOutstandingNacks(a.get()));
    a.Request({12, 13});
    EXPECT_EQ((std::vector<Nack>{{12, 0x0001}}), a.Output());

    Tracker b(64);
    // 116 is 16 after 100, which is bit 15, the last a BLP can hold. 117 below is 17 after and
    // needs a pair of its own.
    b.Request({100, 116});
    EXPECT_EQ((std::vector<Nack>{{100, 0x8000}}), b.Output());
    Tracker c(64);
    c.Request({100, 117});
    EXPECT_EQ((std::vector<Nack>{{100, 0}, {117, 0}}), c.Output());
}

TEST(NackTracker, RequestsRepeatUntilReceivedOrClearedAndCountOnce)
{
    Tracker t(32);
    t.Receive({1, 2});
    t.Request({3, 4, 5});
    t.Receive({6});
    EXPECT_EQ((std::vector<Nack>{{3, 0x0003}}), t.Output());
    EXPECT_EQ(3u, RuxNackTrackerGetNackCount(t.get()));
    EXPECT_EQ((std::vector<Nack>{{3, 0x0003}}), t.Output());
    EXPECT_EQ(3u, RuxNackTrackerGetNackCount(t.get()));
    // With 4 received, bit 0 goes and 5 stays at bit 1. Clearing 3 then makes 5 the first missing
    // number, so it becomes the PID.
    t.Receive({4});
    EXPECT_EQ((std::vector<Nack>{{3, 0x0002}}), t.Output());
    EXPECT_TRUE(RuxNackTrackerClearNack(t.get(), 3));
    EXPECT_EQ((std::vector<Nack>{{5, 0}}), t.Output());
    t.Request({7});
    EXPECT_EQ((std::vector<Nack>{{5, 0x0002}}), t.Output());
    // The count covers distinct requests 3, 4, 5 and 7. It does not fall when 4 arrives or 3 is
    // cleared.
    EXPECT_EQ(4u, RuxNackTrackerGetNackCount(t.get()));
    // A second request of a requested or received packet changes nothing.
    t.Request({5, 6});
    EXPECT_EQ((std::vector<Nack>{{5, 0x0002}}), t.Output());
    EXPECT_EQ(4u, RuxNackTrackerGetNackCount(t.get()));
}

TEST(NackTracker, WindowFollowsTheNewestAcrossTheWrap)
{
    Tracker t(16);
    t.Receive({65533});
    t.Request({65532});
    t.Receive({5});  // in order: the window is now 65526..5
    EXPECT_TRUE(RuxNackTrackerIsNacking(t.get(), 65532));
    EXPECT_FALSE(RuxNackTrackerSendNack(t.get(), 65525));  // older than the window
    EXPECT_TRUE(RuxNackTrackerSendNack(t.get(), 65526));
    // 65532 is 6 after 65526, hence bit 5, 0x0020.
    EXPECT_EQ((std::vector<Nack>{{65526, 0x0020}}), t.Output());
    EXPECT_FALSE(RuxNackTrackerPacketReceived(t.get(), 65000));

    // A jump of the whole window or more forgets every request.
    t.Receive({21});
    EXPECT_FALSE(RuxNackTrackerHasOutstandingNacks(t.get()));
    EXPECT_EQ(0u, RuxNackTrackerGetNackCount(t.get()));
    EXPECT_TRUE(t.Output().empty());
}

TEST(NackTracker, JumpOneShortOfTheSizeKeepsTheNewestRequest)
{
    Tracker t(16);
    t.Receive({100});
    t.Request({101});
    t.Receive({116});  // window 101..116
    EXPECT_TRUE(RuxNackTrackerIsNacking(t.get(), 101));
    // The request for 101 had already made 101 the newest, so 116 was a jump of 15 and kept it.
    // One more step pushes it out.
    t.Receive({117});  // window 102..117
    EXPECT_FALSE(RuxNackTrackerHasOutstandingNacks(t.get()));
}

TEST(NackTracker, LossFractionCountsFromTheEarliestReceived)
{
    struct Case
    {
        int first;
        int newest;
    };
    // The second case runs from 65530 through the wrap to 3, which is again ten numbers.
    for (const Case c : {Case{100, 109}, Case{65530, 3}})
    {
        Tracker t(64);
        EXPECT_EQ(0u, RuxNackTrackerGetLossFraction(t.get()));
        int received = 0;
        for (int i = 0; i < 10; ++i)
        {
            if (i == 3 || i == 6)
                continue;
            t.Receive({(c.first + i) & 0xFFFF});
            ++received;
        }
        ASSERT_EQ(8, received);
        EXPECT_EQ(c.newest, t.get()->latestSeqSeen);
        // Eight of ten numbers arrived, so the loss is 2/10 as a 32-bit fraction: 0.2 * 4294967296
        // = 858993459.2, cut to 858993459.
        EXPECT_EQ(858993459u, RuxNackTrackerGetLossFraction(t.get())) << c.first;
    }
}

TEST(NackTracker, ResizeKeepsTheNewestEntries)
{
    Tracker t(100);
    for (int s = 0; s < 100; ++s)
    {
        if (s % 3 == 0)
            t.Request({s});
        else
            t.Receive({s});
    }
    ASSERT_TRUE(RuxNackTrackerResize(t.get(), 10));  // keeps 90..99
    // Of 90..99 the multiples of 3 were requested: 90 is the PID, and 93, 96 and 99 lie 3, 6 and 9
    // after it, so bits 2, 5 and 8. The other six were received, the first being 91.
    EXPECT_EQ((std::vector<Nack>{{90, (1u << 2) | (1u << 5) | (1u << 8)}}), t.Output());
    EXPECT_FALSE(RuxNackTrackerIsNacking(t.get(), 87));
    EXPECT_EQ(6u, t.get()->packetsReceived);
    EXPECT_EQ(91, t.get()->earliestSeqReceived);
    t.Receive({100});  // the new size moves the window: 91..100
    EXPECT_EQ((std::vector<Nack>{{93, (1u << 2) | (1u << 5)}}), t.Output());

    Tracker empty(8);
    ASSERT_TRUE(RuxNackTrackerResize(empty.get(), 300));
    EXPECT_EQ(300u, empty.get()->size);
    empty.Request({1000});
    EXPECT_EQ((std::vector<Nack>{{1000, 0}}), empty.Output());
}

TEST(NackTracker, ClearRangesStopBeforeTheirEndAndTheNewest)
{
    Tracker t(32);
    t.Receive({10});
    t.Request({11, 12, 13, 14, 15});
    ASSERT_TRUE(RuxNackTrackerClearNacks(t.get(), 12, 14));
    // The end is exclusive, so 12 and 13 go. 14 and 15 lie 3 and 4 after 11: bits 2 and 3, 0x000c.
    EXPECT_EQ((std::vector<Nack>{{11, 0x000c}}), t.Output());
    ASSERT_TRUE(RuxNackTrackerClearNacks(t.get(), 0, 40));  // end beyond the newest (15)
    EXPECT_EQ((std::vector<Nack>{{15, 0}}), t.Output());
    t.Request({16, 17});
    ASSERT_TRUE(RuxNackTrackerClearNacksBefore(t.get(), 17));
    EXPECT_EQ((std::vector<Nack>{{17, 0}}), t.Output());
    EXPECT_TRUE(RuxNackTrackerClearNack(t.get(), 5000));  // outside: ignored
}

// Sizes that do not divide 65536 ran into two numbers of one window sharing a slot at the wrap.
TEST(NackTracker, InOrderTrafficThroughTheWrapForEverySize)
{
    for (size_t size : {10u, 100u, 7u, 64u, 1u})
    {
        Tracker t(size);
        for (uint32_t s = 65000; s < 65536 + 600; ++s)
            ASSERT_TRUE(RuxNackTrackerPacketReceived(t.get(), uint16_t(s))) << size << " " << s;
        // More than 1100 numbers arrive without a gap, so a full window holds as many received
        // packets as it has slots.
        EXPECT_EQ(size, t.get()->packetsReceived);
        EXPECT_EQ(0u, RuxNackTrackerGetLossFraction(t.get()));
    }
}

// An independent model: extended sequence numbers in ordinary sets.
TEST(NackTracker, MatchesASetModelOnRandomTraffic)
{
    // The fixed seed makes a failing step repeatable.
    std::mt19937 rng(29);
    for (size_t size : {10u, 100u, 16u, 33u})
    {
        Tracker t(size);
        bool saw = false;
        int64_t latest = 0;
        std::set<int64_t> needed;
        std::set<int64_t> received;
        // Picks the extended number nearest to latest. With latest 65540, whose low 16 bits are 4,
        // s = 65535 gives a difference of -5 and so 65535.
        auto unwrap = [&](uint16_t s) { return latest + int16_t(uint16_t(s - uint16_t(latest))); };
        // Moves the model's window and drops what falls off its old end from both sets. A number
        // that is not newer leaves the window alone.
        auto advance = [&](int64_t e)
        {
            if (saw && e <= latest)
                return;
            latest = e;
            saw = true;
            const int64_t earliest = latest - int64_t(size) + 1;
            for (auto* set : {&needed, &received})
                set->erase(set->begin(), set->lower_bound(earliest));
        };
        int64_t cursor = 60000;
        for (int step = 0; step < 20000; ++step)
        {
            const int op = int(rng() % 10);
            // The cursor moves by -1 to 3, one on average, so the run passes the wrap. The rare
            // extra step exceeds the window size and empties it.
            cursor += int64_t(rng() % 5) - 1;
            if (rng() % 200 == 0)
                cursor += int64_t(size) + 3;
            const uint16_t s = uint16_t(cursor + int64_t(rng() % 7) - 3);
            const int64_t e = saw ? unwrap(s) : s;
            // Numbers ahead are accepted at any distance the cursor makes; one that is size or
            // more behind the newest must be refused.
            const bool trackable = !saw || e > latest - int64_t(size);
            if (op < 6)
            {
                ASSERT_EQ(trackable, RuxNackTrackerPacketReceived(t.get(), s));
                if (trackable)
                {
                    advance(e);
                    needed.erase(e);
                    received.insert(e);
                }
            }
            else if (op < 9)
            {
                ASSERT_EQ(trackable, RuxNackTrackerSendNack(t.get(), s));
                // A request for a number already received is accepted but must change nothing, so
                // the model skips it.
                if (trackable && !received.count(e))
                {
                    advance(e);
                    needed.insert(e);
                }
            }
            else
            {
                RuxNackTrackerClearNack(t.get(), s);
                needed.erase(e);
            }
            // Expands the pairs back into extended numbers. Comparing them with a sorted set also
            // checks that the output is in ascending order with no duplicates.
            std::vector<int64_t> fromOutput;
            for (const Nack& n : t.Output())
            {
                const int64_t pid = unwrap(n.pid);
                fromOutput.push_back(pid);
                for (int i = 0; i < 16; ++i)
                    if (n.blp & (1u << i))
                        fromOutput.push_back(pid + i + 1);
            }
            ASSERT_EQ(std::vector<int64_t>(needed.begin(), needed.end()), fromOutput)
                << "size " << size << " step " << step;
            ASSERT_EQ(received.size(), t.get()->packetsReceived);
        }
    }
}

TEST(NackTracker, CopiesAndAllocationFailures)
{
    RuxTestAllocator heap;
    {
        // The inner scope makes both wrappers release their memory before the live blocks are
        // counted. This raw tracker is never constructed successfully, so it is not destructed.
        RuxNackTracker t;
        EXPECT_EQ(nullptr, RuxNackTrackerConstruct(&t, 0, heap.get()));
        heap.failOnce(1);
        EXPECT_EQ(nullptr, RuxNackTrackerConstruct(&t, 10, heap.get()));
        Tracker a(10, heap.get());
        ASSERT_TRUE(a.ok());
        a.Receive({1});
        a.Request({3});
        RuxNackTracker copy;
        heap.failOnce(1);
        EXPECT_EQ(nullptr, RuxNackTrackerConstructCopy(&copy, a.get()));
        ASSERT_TRUE(RuxNackTrackerConstructCopy(&copy, a.get()));
        EXPECT_TRUE(RuxNackTrackerIsNacking(&copy, 3));
        // Clearing the request in the source must not reach the copy, which has to own its
        // entries.
        RuxNackTrackerClearNack(a.get(), 3);
        EXPECT_TRUE(RuxNackTrackerIsNacking(&copy, 3));

        Tracker b(100, heap.get());
        heap.failOnce(1);
        EXPECT_EQ(nullptr, RuxNackTrackerAssign(b.get(), &copy));
        // A failed assignment leaves the target at its old size; the failed resize further down
        // must likewise keep the request for 3.
        EXPECT_EQ(100u, b.get()->size);
        ASSERT_TRUE(RuxNackTrackerAssign(b.get(), &copy));
        EXPECT_EQ((std::vector<Nack>{{3, 0}}), b.Output());
        heap.failOnce(1);
        EXPECT_FALSE(RuxNackTrackerResize(b.get(), 1000));
        EXPECT_EQ((std::vector<Nack>{{3, 0}}), b.Output());
        RuxNackTrackerDestruct(&copy);
    }
    EXPECT_EQ(0u, heap.liveBlocks());
    EXPECT_EQ(0u, heap.badFrees());
}

// A request ahead of the window moves it; the earliest received number moves with it, so the
// loss fraction stays within the window and its serial comparisons hold half a cycle later.
TEST(NackTracker, RequestsAheadOfTheWindowKeepTheEarliestReceivedInside)
{
    Tracker t(10);
    t.Receive({100});
    uint16_t latest = 100;
    // 8000 rounds of 9 numbers cover 72000, more than a full cycle of 65536.
    for (int i = 0; i < 8000; ++i)
    {
        latest = uint16_t(latest + 9);
        t.Request({latest});
        for (int k = 8; k >= 1; --k) t.Receive({uint16_t(latest - k)});
    }
    // The window: the previous request, eight arrivals, the newest request.
    EXPECT_EQ(uint16_t(latest - 9), t.get()->earliestSeqReceived);
    // Latest - 9 and latest were requested and never arrived, so 8 of 10 were received and the
    // loss is again 2/10.
    EXPECT_EQ(858993459u, RuxNackTrackerGetLossFraction(t.get()));
}

// A jump of exactly half the sequence space is a jump of the whole window.
TEST(NackTracker, HalfCycleJumpForgetsTheOldWindow)
{
    Tracker t(16);
    t.Receive({10, 11});
    t.Request({12});
    // The newest is 12, from the request. A difference of 32768 reads equally well as forward or
    // backward in 16 bits, and must count as forward.
    t.Receive({uint16_t(12 + 32768)});
    EXPECT_FALSE(RuxNackTrackerHasOutstandingNacks(t.get()));
    EXPECT_EQ(1u, t.get()->packetsReceived);
    t.Receive({uint16_t(12 + 32768 - 1)});  // the slot 11 had is free again
    EXPECT_EQ(2u, t.get()->packetsReceived);
    // A window over half the sequence space, 32768, is refused, because old and new could no
    // longer be told apart.
    Tracker big(32769);
    EXPECT_FALSE(big.ok());
}
}  // namespace
