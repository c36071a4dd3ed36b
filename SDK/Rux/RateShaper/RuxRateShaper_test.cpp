/*
 * Tests one RuxRateShaper on a virtual clock: pacing, order between queues, drops by delay, fill,
 * source and stop, thresholds, statistics, names, and feeding from several threads. Tests usually
 * set the bandwidth to 0 to hold packets back, feed them, raise the bandwidth and advance the
 * clock, then compare what Record saw. The callbacks run on the loop thread as well as on the test
 * thread, so a test waits for the loop to be idle before it reads Record's vectors directly. The
 * last test runs on the real clock instead and is disabled by default.
 */
#include "RuxRateShaper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "RuxRateShaperTesting.h"
#include "RuxString.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"
#include "RuxTimerLoop.h"

namespace
{
constexpr RuxTime kUs = 1000;
constexpr RuxTime kMs = 1000000;
constexpr RuxTime kSecond = 1000000000;
// As a drop threshold this is an age no packet reaches, so delay drops are off unless a test
// lowers it.
constexpr uint64_t kNever = ~uint64_t{0};
constexpr uint32_t kLow = RUX_RATE_SHAPER_QUEUE_LOW;
constexpr uint32_t kNorm = RUX_RATE_SHAPER_QUEUE_NORM;
constexpr uint32_t kHigh = RUX_RATE_SHAPER_QUEUE_HIGH;

// A configuration in which a packet is not dropped for its age. Members not set here are zero, so
// queue statistics are off; a capacity of 0 makes a disabled shaper.
RuxRateShaperConfig MakeConfig(uint64_t capacity)
{
    RuxRateShaperConfig c{};
    c.queueCapacity = capacity;
    std::fill(std::begin(c.dropThreshold), std::end(c.dropThreshold), kNever);
    c.thinningDelay = 0xFFFFFFFF;
    return c;
}

// What the callbacks saw: packets are small integers cast to pointers.
struct Record
{
    // Guards the three vectors, which the callbacks may fill from the loop thread while the test
    // thread reads the counts.
    std::mutex mutex;
    std::vector<std::pair<uintptr_t, RuxTime>> sent;
    std::vector<uintptr_t> sentQueues;
    std::vector<uintptr_t> dropped;
    // Set by a test to make a callback destruct the shaper (heap-allocated) it belongs to.
    // Set while the shaper's timer thread may already be calling back. The test holds `touching`
    // while it still calls the shaper after arming; a destructing callback waits for it.
    std::atomic<RuxRateShaper*> destructOnSend{nullptr};
    std::atomic<RuxRateShaper*> destructOnDrop{nullptr};
    std::mutex touching;

    size_t SentCount()
    {
        std::lock_guard lock(mutex);
        return sent.size();
    }
    size_t DroppedCount()
    {
        std::lock_guard lock(mutex);
        return dropped.size();
    }
    bool WasDropped(uintptr_t id)
    {
        std::lock_guard lock(mutex);
        return std::find(dropped.begin(), dropped.end(), id) != dropped.end();
    }
    bool WasSent(uintptr_t id)
    {
        std::lock_guard lock(mutex);
        for (auto& [p, t] : sent)
            if (p == id)
                return true;
        return false;
    }

    // Notes the packet, the virtual time and the queue, then destructs the shaper if a test has
    // asked for that.
    static bool Send(void* data, void* packet, uint32_t queue, uint32_t)
    {
        auto* r = static_cast<Record*>(data);
        {
            // The lock ends with this block, before the destruction below: destructing hands the
            // remaining packets to Drop, which takes the same non-recursive mutex.
            std::lock_guard lock(r->mutex);
            r->sent.emplace_back(reinterpret_cast<uintptr_t>(packet),
                                 RuxTimeGetCurrentMonotonicTime());
            r->sentQueues.push_back(queue);
        }
        // The exchange disarms the request as it reads it, so one callback at most destructs the
        // shaper.
        if (RuxRateShaper* s = r->destructOnSend.exchange(nullptr))
        {
            // The mutex belongs to Record and not to the shaper, so it can still be unlocked after
            // the delete.
            std::lock_guard waited(r->touching);
            RuxRateShaperDestruct(s);
            delete s;
        }
        return true;
    }
    // Can be entered again from the destruction it starts itself, once for each packet still
    // queued.
    static void Drop(void* data, void* packet)
    {
        auto* r = static_cast<Record*>(data);
        {
            std::lock_guard lock(r->mutex);
            r->dropped.push_back(reinterpret_cast<uintptr_t>(packet));
        }
        // The nested calls find null here and only record their packet. Otherwise they would lock
        // touching a second time on the same thread and destruct the shaper twice.
        if (RuxRateShaper* s = r->destructOnDrop.exchange(nullptr))
        {
            std::lock_guard waited(r->touching);
            RuxRateShaperDestruct(s);
            delete s;
        }
    }
};

// The pointer is only an identity and is not dereferenced; Record casts it back to the number.
void* Packet(uintptr_t id)
{
    return reinterpret_cast<void*>(id);
}

// Registered during static initialisation, before the tests run, as googletest requires.
// Googletest owns the environment and deletes it.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new RuxRateShaperEnvironment);

// A shaper on a timer loop under the test clock. A far keep-alive timer keeps the loop thread in
// a virtual wait, so that WaitForIdle tells when it has handled everything due.
class RuxRateShaperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Installed before the loop is built, so that the loop thread takes its time from the
        // virtual clock from the start.
        clock.emplace();
        ASSERT_EQ(RuxTimerLoopConstruct(&loop, "shaper", 0, 1, RuxAllocatorGetDefault()), &loop);
        RuxTimerConstruct(
            &keepAlive, [](RuxTimer*, void*) {}, nullptr, RuxTimerLoopGetTimerManager(&loop));
        RuxTimerStart(&keepAlive, 3600 * kSecond);
    }
    void TearDown() override
    {
        // The shaper goes first, while the timer manager it was built on still exists; then the
        // timer, the loop and the clock. The allocator is checked last, when the shaper has
        // returned its memory. A test that destructed its shaper has set the pointer to null.
        if (shaper)
            RuxRateShaperDestruct(shaper);
        delete shaper;
        RuxTimerDestruct(&keepAlive);
        RuxTimerLoopDestruct(&loop);
        clock.reset();
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
    }

    void Build(const RuxRateShaperConfig& config)
    {
        // On the heap because a callback may delete it. An earlier shaper is not released here, so
        // a test that builds several must destruct each one and clear the pointer first.
        shaper = new RuxRateShaper;
        ASSERT_EQ(RuxRateShaperConstruct(shaper, &config, RuxTimerLoopGetTimerManager(&loop),
                                         &record, Record::Send, Record::Drop, allocator.get()),
                  shaper);
    }
    // The default of 1250 bytes is 10000 bits: 10 ms at 1 Mbit/s, 1 ms at 10 Mbit/s, 0.1 ms at 100
    // Mbit/s. A timestamp of 0 is replaced by the id, so packets count as separate frames unless a
    // test gives them the same timestamp.
    bool Feed(uintptr_t id, uint32_t queue, uint8_t category = 0, uint16_t seq = 0,
              uint32_t rtpTs = 0, uint32_t srcId = 1, uint64_t bytes = 1250)
    {
        return RuxRateShaperFeed(shaper, Packet(id), bytes, rtpTs ? rtpTs : uint32_t(id), seq,
                                 queue, category, srcId);
    }
    // Moves the clock to t (at least 1 ns on) and waits until the loop has run what is due.
    void RunTo(RuxTime t)
    {
        // A target in the past or at the present still moves time by 1 ns, so the clock does not
        // go backwards or stand still.
        clock->Set(std::max(t, clock->Now() + 1));
        ASSERT_TRUE(clock->WaitForIdle(1));
    }
    void RunFor(RuxTime d) { RunTo(clock->Now() + d); }

    std::optional<RuxTestClock> clock;
    RuxTimerLoop loop;
    RuxTimer keepAlive;
    RuxTestAllocator allocator;
    Record record;
    // Owned by the fixture unless a test takes it out with std::exchange.
    RuxRateShaper* shaper = nullptr;
};
}  // namespace

TEST_F(RuxRateShaperTest, PacketsLeaveAtTheAvailableBandwidth)
{
    struct Case
    {
        uint32_t bandwidth;
        std::vector<std::pair<RuxTime, size_t>> runs;  // offset from the feed, packets sent
    };
    std::vector<std::pair<RuxTime, size_t>> slow;
    // One packet a run, at 0, 9.95, 19.9 ms and so on; the twentieth is due at 19 * 9.95 = 189.05
    // ms.
    for (int k = 0; k < 20; ++k) slow.emplace_back(k * 9950 * kUs, 1);  // 10 ms budget - 50 us
    // At 10 Mbit/s a packet takes 1 ms, so runs 5 ms apart release five each after the first: 1 +
    // 5 + 5 + 5 + 4 = 20.
    const Case cases[] = {
        {1000000, slow},
        {10000000, {{0, 1}, {5 * kMs, 5}, {10 * kMs, 5}, {15 * kMs, 5}, {20 * kMs, 4}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bandwidth);
        record.sent.clear();
        Build(MakeConfig(100));
        // Taken after the build, whose allocations are expected; the comparison at the end covers
        // only feeding and sending.
        const size_t allocations = allocator.sizes().size();
        RuxRateShaperSetAvailableBandwidth(shaper, c.bandwidth);
        const RuxTime fed = clock->Now();
        for (uintptr_t id = 1; id <= 20; ++id) ASSERT_TRUE(Feed(id, kNorm));
        size_t expected = 0;
        for (auto [offset, count] : c.runs)
        {
            if (offset > 0)
            {
                // Stops 1 us short of the due time to show that nothing leaves early, then moves
                // to the exact time.
                RunTo(fed + offset - kUs);
                EXPECT_EQ(record.SentCount(), expected) << "early run before " << offset;
                RunTo(fed + offset);
            }
            else
            {
                // The first run is due at the feed itself: wait for it without moving the clock.
                ASSERT_TRUE(RuxTestWaitFor([&] { return record.SentCount() >= count; }));
                ASSERT_TRUE(clock->WaitForIdle(1));
            }
            expected += count;
            ASSERT_EQ(record.SentCount(), expected) << "run at " << offset;
            // Looks only at the packets of this run. Ids were fed from 1 up, so entry i must hold
            // id i + 1, which also proves that the order was kept.
            for (size_t i = expected - count; i < expected; ++i)
            {
                EXPECT_EQ(record.sent[i].first, i + 1);
                EXPECT_EQ(record.sent[i].second, fed + offset) << "run at " << offset;
            }
        }
        // Time beyond the last run, to show that no packet is sent twice.
        RunFor(100 * kMs);
        EXPECT_EQ(record.SentCount(), 20u);
        EXPECT_EQ(allocator.sizes().size(), allocations);  // feeding and releasing allocate nothing
        RuxRateShaperDestruct(shaper);
        // Cleared so that the next Build starts afresh and TearDown does not destruct the shaper
        // again.
        delete std::exchange(shaper, nullptr);
    }
}

TEST_F(RuxRateShaperTest, HigherQueuesLeaveFirst)
{
    Build(MakeConfig(10));
    RuxRateShaperSetAvailableBandwidth(shaper, 0);
    LogCapture log;
    for (uintptr_t id = 1; id <= 10; ++id) ASSERT_TRUE(Feed(id, kNorm, 0, uint16_t(id)));
    // The ten places are taken, so the eleventh packet is refused and not queued.
    EXPECT_FALSE(Feed(11, kNorm, 0, 11));
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "Drop (overflow)"), 1u);
    RunFor(kMs);  // the run the first feed started has found no bandwidth
    // The low packet numbered after the norm ones, the high one before them (a retransmission).
    ASSERT_TRUE(Feed(100, kLow, 0, 12));
    ASSERT_TRUE(Feed(200, kHigh, 0, 0));
    RuxRateShaperSetAvailableBandwidth(shaper, 100000000);
    RunFor(20 * kMs);
    // Ten norm packets, one low and one high; at 0.1 ms each they need 1.2 ms of the 20 ms given.
    ASSERT_EQ(record.SentCount(), 12u);
    EXPECT_EQ(record.sent.front().first, 200u);
    EXPECT_EQ(record.sent.back().first, 100u);
}

// The layers of one stream sit in different queues: a packet of a higher queue never overtakes an
// earlier-numbered packet of its source in a lower one; a retransmission (an earlier number fed
// late) is not held back behind the lower queues, and another source's packet ahead in a lower
// queue goes when that queue is served.
TEST_F(RuxRateShaperTest, NoPacketOvertakesAnEarlierOneOfItsSource)
{
    Build(MakeConfig(20));
    RuxRateShaperSetAvailableBandwidth(shaper, 0);
    struct Fed
    {
        uintptr_t id;
        uint32_t queue;
        uint16_t seq;
        uint32_t srcId;
    };
    // Source 1 numbered 65533..3 across the wrap as an encoder's layers would be fed: base (high),
    // enhancement (low, norm) of picture one, then picture two; source 2 in the low queue only.
    const Fed fed[] = {
        {1, kHigh, 65533, 1}, {2, kLow, 65534, 1},   {3, kNorm, 65535, 1}, {4, kLow, 7, 2},
        {5, kHigh, 0, 1},     {6, kHigh, 1, 1},      {7, kLow, 2, 1},      {8, kNorm, 3, 1},
        {9, kLow, 8, 2},      {10, kHigh, 65534, 1},  // a retransmission of packet 2
    };
    for (const Fed& f : fed) ASSERT_TRUE(Feed(f.id, f.queue, 0, f.seq, 0, f.srcId));
    // Lets the run started by the first feed pass without bandwidth, so the whole set is queued
    // before any packet can leave.
    RunFor(kMs);
    RuxRateShaperSetAvailableBandwidth(shaper, 100000000);
    RunFor(20 * kMs);
    ASSERT_EQ(record.SentCount(), std::size(fed));
    std::vector<uintptr_t> order;
    for (const auto& sent : record.sent) order.push_back(sent.first);
    // Packet 5 (number 0) waits for 2 and 3 (65534 and 65535) in the lower queues, then 5, 6 and
    // the retransmission 10 empty the high queue. Packet 8 (number 3) must wait for 7 (number 2),
    // and 4 of source 2 lies ahead of 7 in the low queue, so the order goes on 4, 7, 8, 9.
    EXPECT_EQ(order, (std::vector<uintptr_t>{1, 2, 3, 5, 6, 10, 4, 7, 8, 9}));
}

TEST_F(RuxRateShaperTest, WithoutBandwidthNothingLeavesAndTheTimerPolls)
{
    Build(MakeConfig(10));
    RuxRateShaperSetAvailableBandwidth(shaper, 0);
    EXPECT_EQ(RuxRateShaperGetPredictedDelay(shaper, kNorm), 0u);  // nothing queued
    LogCapture log;
    ASSERT_TRUE(Feed(1, kNorm));
    // With a packet queued and no bandwidth the delay has no finite value, and the largest 32-bit
    // number stands for that. An empty queue answers 0 even without bandwidth, as checked above.
    EXPECT_EQ(RuxRateShaperGetPredictedDelay(shaper, kNorm), 0xFFFFFFFFu);
    // Ten small steps and not one jump of 100 ms, so that the timer gets its own run in each
    // interval.
    for (int i = 0; i < 10; ++i) RunFor(10 * kMs);
    EXPECT_EQ(record.SentCount(), 0u);
    // The feed schedules the first run at once; every run schedules the next 10 ms (less the
    // 50 us advance) on.
    const size_t scheduled = log.CountContaining(RUX_LOG_DEBUG, "Timer scheduled");
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "(0.000 ms)"), 1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "(9.950 ms)"), scheduled - 1);
    EXPECT_GE(scheduled, 11u);
}

TEST_F(RuxRateShaperTest, ABandwidthDropEntersWatchModeAndARiseIsSeenWithinTenMilliseconds)
{
    Build(MakeConfig(100));
    RuxRateShaperSetAvailableBandwidth(shaper, 1000000);
    LogCapture log;
    for (uintptr_t id = 1; id <= 5; ++id) ASSERT_TRUE(Feed(id, kNorm));
    RunFor(1);
    ASSERT_EQ(record.SentCount(), 1u);
    // 10000 bits at 50 kbit/s take 200 ms. The second packet still leaves in the steps below, as
    // one run was already planned at the old rate; the third feels the new one.
    RuxRateShaperSetAvailableBandwidth(shaper, 50000);  // the next packet is 200 ms away
    for (int i = 0; i < 5; ++i) RunFor(10 * kMs);
    EXPECT_EQ(record.SentCount(), 2u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "WATCH ON"), 1u);
    EXPECT_GE(log.CountContaining(RUX_LOG_DEBUG, "WATCH CONT"), 3u);

    RuxRateShaperSetAvailableBandwidth(shaper, 10000000);
    const RuxTime raised = clock->Now();
    for (int i = 0; i < 10 && record.SentCount() == 2; ++i) RunFor(kMs);
    ASSERT_GT(record.SentCount(), 2u);
    // The third packet must follow the new rate soon after the rise and not wait out the 200 ms
    // worked out before it.
    EXPECT_LE(record.sent[2].second - raised, 10 * kMs);
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "WATCH OFF"), 1u);
}

TEST_F(RuxRateShaperTest, TheDropLevelFallsWhileTheHighestActiveCategoryIsDroppedForDelay)
{
    RuxRateShaperConfig config = MakeConfig(1000);
    // Only categories 5 to 7 can be dropped for delay, at an age of 10 ms.
    for (int c = 5; c <= 7; ++c) config.dropThreshold[c] = 10;
    Build(config);
    RuxRateShaperSetAvailableBandwidth(shaper, 0);
    // Category 0 fills the link; category 5 comes on top and is dropped once it is 10 ms old.
    uintptr_t id = 0;
    std::vector<uintptr_t> category5;
    // Adds one packet of category 0 with an odd id and one of category 5 with an even id; the
    // checks at the end rely on this parity.
    auto feedPair = [&]
    {
        ++id;
        ASSERT_TRUE(Feed(id, kNorm, 0, uint16_t(id), uint32_t(id)));
        ++id;
        ASSERT_TRUE(Feed(id, kNorm, 5, uint16_t(id), uint32_t(id)));
        category5.push_back(id);
    };
    // Five pairs in 50 ms without bandwidth build up a backlog older than the 10 ms threshold.
    for (int i = 0; i < 5; ++i, RunFor(10 * kMs)) feedPair();
    // Carries one 1250-byte packet in 10 ms, which is just what category 0 brings, so category 5
    // has no room and keeps growing old.
    RuxRateShaperSetAvailableBandwidth(shaper, 1000000);
    // Starts with level 8, which nothing has lowered yet; the loop adds an entry each time the
    // level differs from the last one seen.
    std::vector<std::pair<int32_t, RuxTime>> levels = {{8, clock->Now()}};
    for (int i = 0; i < 120; ++i, RunFor(10 * kMs))
    {
        feedPair();
        const int32_t level = RuxRateShaperGetDropLevel(shaper);
        if (level != levels.back().first)
            levels.emplace_back(level, clock->Now());
    }
    // The starting 8 and the falls to 7, 6 and 5. The level stops at 5, the category that is
    // really being dropped.
    ASSERT_EQ(levels.size(), 4u);
    for (size_t i = 1; i < levels.size(); ++i)
    {
        EXPECT_EQ(levels[i].first, 8 - int32_t(i));
        // The first fall is left out because its predecessor is the start of the measurement and
        // not a change of level. The level is sampled every 10 ms, hence the range above 250 ms.
        if (i > 1)
        {
            EXPECT_GT(levels[i].second - levels[i - 1].second, 250 * kMs);
            EXPECT_LE(levels[i].second - levels[i - 1].second, 280 * kMs);
        }
    }
    // Once the level is 5, no category-5 packet fed before leaves: each reaches the drop
    // callback as it comes to the head.
    const RuxTime reached = levels.back().second;
    // Enough to drain the backlog, so that each packet has been either sent or dropped when the
    // lists are compared.
    RuxRateShaperSetAvailableBandwidth(shaper, 100000000);
    RunFor(100 * kMs);
    std::lock_guard lock(record.mutex);
    for (auto [packet, at] : record.sent)
    {
        const bool isCategory5 =
            std::find(category5.begin(), category5.end(), packet) != category5.end();
        EXPECT_FALSE(isCategory5 && at >= reached) << packet;
    }
    // Odd ids are category 0, so only even ones may appear among the dropped.
    for (uintptr_t p : record.dropped) EXPECT_EQ(p % 2, 0u) << "category 0 dropped: " << p;
    EXPECT_EQ(record.sent.size() + record.dropped.size(), id);
}

TEST_F(RuxRateShaperTest, CategoriesZeroAndOneAreNeverDroppedForDelay)
{
    RuxRateShaperConfig config = MakeConfig(100);
    // With a threshold of 0 any waiting would be too long, so only the exemption of categories 0
    // and 1 can keep these packets.
    std::fill(std::begin(config.dropThreshold), std::end(config.dropThreshold), 0);
    Build(config);
    RuxRateShaperSetAvailableBandwidth(shaper, 0);
    // id % 3 spreads the packets over the three queues and id % 2 alternates between categories 0
    // and 1.
    for (uintptr_t id = 1; id <= 20; ++id)
        ASSERT_TRUE(Feed(id, id % 3, uint8_t(id % 2), uint16_t(id)));
    RunFor(5 * kSecond);
    RuxRateShaperSetAvailableBandwidth(shaper, 100000000);
    RunFor(20 * kMs);
    EXPECT_EQ(record.SentCount(), 20u);
    EXPECT_EQ(record.DroppedCount(), 0u);
}

TEST_F(RuxRateShaperTest, FeedsThatAreRefused)
{
    Build(MakeConfig(10));
    LogCapture log("error");
    // Valid categories are 0 to 7, so 8 is the first one refused.
    EXPECT_FALSE(Feed(1, kNorm, 8));
    EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, "Invalid drop category 8"), 1u);

    RuxRateShaper disabled;
    // Capacity 0 still constructs successfully, but feeds to any queue are refused.
    const RuxRateShaperConfig none = MakeConfig(0);
    ASSERT_EQ(RuxRateShaperConstruct(&disabled, &none, RuxTimerLoopGetTimerManager(&loop), &record,
                                     Record::Send, Record::Drop, allocator.get()),
              &disabled);
    EXPECT_FALSE(RuxRateShaperFeed(&disabled, Packet(2), 100, 1, 1, kNorm, 0, 1));
    EXPECT_FALSE(RuxRateShaperFeed(&disabled, Packet(3), 100, 1, 1, kHigh, 0, 1));
    // The one entry is the fixture's keep-alive timer: refused feeds have scheduled nothing.
    EXPECT_EQ(RuxTimerManagerGetHeapSize(RuxTimerLoopGetTimerManager(&loop), 0), 1u);
    EXPECT_EQ(RuxRateShaperGetQueueFill(&disabled, kNorm, nullptr, nullptr, nullptr), 0u);
    RuxRateShaperDestruct(&disabled);
}

TEST_F(RuxRateShaperTest, AFullNormQueueIsThinnedBeforeTheNewPacketIsQueued)
{
    Build(MakeConfig(100));
    RuxRateShaperSetAvailableBandwidth(shaper, 0);
    // Odd ids get category 0 and even ids category 2, which makes 41 and 40 packets.
    for (uintptr_t id = 1; id <= 81; ++id)
        ASSERT_TRUE(Feed(id, kNorm, uint8_t(id % 2 ? 0 : 2), uint16_t(id)));
    uint64_t bytes = 0;
    EXPECT_EQ(RuxRateShaperGetQueueFill(shaper, kNorm, nullptr, nullptr, &bytes), 81u);
    EXPECT_EQ(bytes, 81u * 1250);
    // This feed finds 81 of 100 places taken and erases the 40 waiting packets of category 2, yet
    // is accepted itself although it has the same category.
    ASSERT_TRUE(Feed(82, kNorm, 2, 82));
    uint32_t packets = 0;
    RuxRateShaperGetQueueFill(shaper, kNorm, nullptr, &packets, &bytes);
    EXPECT_EQ(packets, 82u);       // erased entries stay in the ring
    EXPECT_EQ(bytes, 42u * 1250);  // 41 of category 0 and the new one
    RuxRateShaperSetAvailableBandwidth(shaper, 100000000);
    RunFor(20 * kMs);
    EXPECT_EQ(record.SentCount(), 42u);
    // The erased packets reach the drop callback when the runs come to them, not during the feed.
    EXPECT_EQ(record.DroppedCount(), 40u);
    EXPECT_TRUE(record.WasSent(82));
    EXPECT_EQ(RuxRateShaperGetDroppedCount(shaper), 40u);
}

TEST_F(RuxRateShaperTest, StopHandsEveryQueuedPacketToTheDropCallback)
{
    Build(MakeConfig(10));
    RuxRateShaperSetAvailableBandwidth(shaper, 0);
    for (uintptr_t id = 1; id <= 9; ++id) ASSERT_TRUE(Feed(id, id % 3));
    RuxRateShaperStop(shaper);
    // No time has passed since the feeds: the stop itself hands over the packets of all three
    // queues before it returns.
    EXPECT_EQ(record.DroppedCount(), 9u);
    EXPECT_EQ(RuxRateShaperGetDroppedCount(shaper), 9u);
    EXPECT_FALSE(Feed(10, kNorm));
    // Started again, the shaper's timer runs again.
    RuxRateShaperResetStats(shaper);
    RuxRateShaperSetAvailableBandwidth(shaper, 100000000);
    ASSERT_TRUE(Feed(11, kNorm));
    RunFor(kMs);
    EXPECT_TRUE(record.WasSent(11));
}

TEST_F(RuxRateShaperTest, PauseRefusesFeedsAndTheNextRunDropsWhatIsQueued)
{
    Build(MakeConfig(10));
    RuxRateShaperSetAvailableBandwidth(shaper, 0);
    for (uintptr_t id = 1; id <= 4; ++id) ASSERT_TRUE(Feed(id, kNorm));
    RuxRateShaperPause(shaper);
    EXPECT_FALSE(Feed(5, kNorm));
    // A paused shaper reports an empty queue although the four packets are still held and are only
    // dropped in the run below.
    EXPECT_EQ(RuxRateShaperGetQueueFill(shaper, kNorm, nullptr, nullptr, nullptr), 0u);
    RunFor(20 * kMs);
    EXPECT_EQ(record.DroppedCount(), 4u);
}

TEST_F(RuxRateShaperTest, NormSequenceNumbersOutOfOrderAreReported)
{
    struct Case
    {
        std::vector<uint16_t> sequence;
        std::vector<std::string> reported;
    } cases[] = {
        {{10, 11, 13}, {"prev 11, this 13"}},
        {{65534, 65535, 0, 1}, {}},
        {{7, 7}, {"prev 7, this 7"}},
    };
    uint32_t source = 10;
    for (const Case& c : cases)
    {
        Build(MakeConfig(10));
        RuxRateShaperSetAvailableBandwidth(shaper, 0);
        // A new source for each case, so that numbers from the case before cannot count as its
        // predecessors.
        ++source;
        ASSERT_TRUE(Feed(1, kNorm, 0, c.sequence[0], 1, source));
        LogCapture log;
        for (size_t i = 1; i < c.sequence.size(); ++i)
            ASSERT_TRUE(Feed(i + 1, kNorm, 0, c.sequence[i], 1, source));
        const auto messages = log.Messages(RUX_LOG_DEBUG, "Sequence number misordered");
        ASSERT_EQ(messages.size(), c.reported.size());
        for (size_t i = 0; i < messages.size(); ++i)
            EXPECT_NE(messages[i].find(c.reported[i]), std::string::npos) << messages[i];
        RuxRateShaperDestruct(shaper);
        delete std::exchange(shaper, nullptr);
    }
}

TEST_F(RuxRateShaperTest, ACallbackMayDestructTheShaper)
{
    enum How
    {
        kOnSend,
        kOnErasedDrop,
        kOnFlushDrop,
    };
    // Covers the three places in a run that call back: sending a packet, dropping an erased one
    // and dropping the queue after a pause.
    for (How how : {kOnSend, kOnErasedDrop, kOnFlushDrop})
    {
        SCOPED_TRACE(how);
        record.sent.clear();
        record.dropped.clear();
        Build(MakeConfig(10));
        RuxRateShaperSetAvailableBandwidth(shaper, 0);
        for (uintptr_t id = 1; id <= 5; ++id) ASSERT_TRUE(Feed(id, kNorm, 0, uint16_t(id)));
        // Takes the shaper away from the fixture: the callback deletes it, and TearDown must not
        // do so again.
        RuxRateShaper* victim = std::exchange(shaper, nullptr);
        {
            // Once armed, the shaper may go at any moment: its destruction waits for the test's
            // last call.
            std::lock_guard touching(record.touching);
            switch (how)
            {
                case kOnSend:
                    record.destructOnSend = victim;
                    break;
                case kOnErasedDrop:
                    // Erases the packet numbered 1 at the head of the queue, so the next run
                    // begins with a drop and not with a send.
                    ASSERT_EQ(RuxRateShaperRemoveDuplicates(victim, kNorm, 1), 1u);
                    record.destructOnDrop = victim;
                    break;
                case kOnFlushDrop:
                    RuxRateShaperPause(victim);
                    record.destructOnDrop = victim;
                    break;
            }
            // Still under the touching lock, since the pointer may be dangling as soon as the lock
            // is released.
            RuxRateShaperSetAvailableBandwidth(victim, 100000000);
        }
        RunFor(20 * kMs);
        // Every packet was handed out exactly once, and the shaper is gone.
        EXPECT_EQ(record.SentCount() + record.DroppedCount(), 5u);
        // Null shows that a callback took up the request; the value left from arming would mean
        // that the shaper was never destructed.
        EXPECT_EQ(record.destructOnSend.load(), nullptr);
        EXPECT_EQ(record.destructOnDrop.load(), nullptr);
    }
}

TEST_F(RuxRateShaperTest, ThresholdsFollowTheNormQueue)
{
    Build(MakeConfig(10));
    RuxRateShaperSetAvailableBandwidth(shaper, 0);
    std::vector<std::pair<uint32_t, bool>> notes;
    auto callback = [](void* data, uint32_t type, bool crossed)
    { static_cast<decltype(notes)*>(data)->emplace_back(type, crossed); };
    // A limit of two frames. Packets with the same timestamp belong to one frame, so the first two
    // feeds count as one and the third, with timestamp 200, reaches the limit.
    RuxRateShaperRegisterThreshold(shaper, RUX_RATE_SHAPER_THRESHOLD_FRAMES, 2, callback, &notes);
    ASSERT_TRUE(Feed(1, kNorm, 0, 1, 100));
    ASSERT_TRUE(Feed(2, kNorm, 0, 2, 100));
    EXPECT_TRUE(notes.empty());
    ASSERT_TRUE(Feed(3, kNorm, 0, 3, 200));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], std::make_pair(1u, true));
    // Three packets of 1250 bytes are exactly 3750, so a limit counts as reached when the amount
    // equals it.
    EXPECT_TRUE(RuxRateShaperIsThresholdReached(shaper, RUX_RATE_SHAPER_THRESHOLD_BYTES, 3750));
    RuxRateShaperSetAvailableBandwidth(shaper, 100000000);
    RunFor(20 * kMs);
    ASSERT_GE(notes.size(), 2u);
    // Draining the queue reports the way back below the limit with false.
    EXPECT_EQ(notes.back(), std::make_pair(1u, false));
}

TEST_F(RuxRateShaperTest, RemoveSourceErasesWhatIsNotProtected)
{
    Build(MakeConfig(20));
    RuxRateShaperSetAvailableBandwidth(shaper, 0);
    // Source 7 with every category in NORM, one entry of another source.
    for (uint8_t c = 0; c < 8; ++c) ASSERT_TRUE(Feed(c + 1, kNorm, c, c, 900, 7));
    ASSERT_TRUE(Feed(50, kNorm, 5, 50, 900, 8));
    // Seven of the eight go, as category 0 is protected; id 50 stays because it belongs to source
    // 8.
    EXPECT_EQ(RuxRateShaperRemoveSource(shaper, kNorm, 7, 0, 0, 0), 7u);
    EXPECT_EQ(RuxRateShaperRemoveSource(shaper, kNorm, 7, 0, 0, 0), 0u);  // already erased

    struct Entry
    {
        uintptr_t id;
        uint32_t queue;
        uint16_t seq;
        uint32_t rtpTs;
        bool erased;
    } entries[] = {
        {101, kNorm, 499, 900, true},    // before the protected number, another timestamp
        {102, kNorm, 501, 900, false},   // after it
        {103, kNorm, 499, 1000, false},  // the protected frame
        {104, kLow, 400, 900, true},
        {105, kHigh, 65000, 900, true},  // before 500 in serial order
    };
    for (const Entry& e : entries) ASSERT_TRUE(Feed(e.id, e.queue, 3, e.seq, e.rtpTs, 9));
    // Erases 101, 104 and 105. Number 65000 counts as before 500 because the way forward, across
    // the wrap, is only 1036 steps. 103 stays for its timestamp and 102 for its later number.
    EXPECT_EQ(RuxRateShaperRemoveSource(shaper, RUX_RATE_SHAPER_QUEUE_ALL, 9, 1000, 500, 0), 3u);
    RuxRateShaperSetAvailableBandwidth(shaper, 100000000);
    RunFor(20 * kMs);
    EXPECT_TRUE(record.WasSent(1));   // category 0 is protected
    EXPECT_TRUE(record.WasSent(50));  // another source
    for (uintptr_t id = 2; id <= 8; ++id) EXPECT_TRUE(record.WasDropped(id)) << id;
    for (const Entry& e : entries) EXPECT_EQ(record.WasDropped(e.id), e.erased) << e.id;
}

TEST_F(RuxRateShaperTest, QueueStatistics)
{
    RuxRateShaperConfig config = MakeConfig(10);
    config.queueStatsEnabled = true;
    Build(config);
    RuxRateShaperSetAvailableBandwidth(shaper, 0);
    const RuxTime fed = clock->Now();
    ASSERT_TRUE(Feed(1, kNorm));
    ASSERT_TRUE(Feed(2, kHigh));
    RunFor(kMs);  // the run the first feed started has found no bandwidth
    RuxRateShaperSetAvailableBandwidth(shaper, 1000000);
    uint32_t perMille = 0, packets = 0;
    uint64_t bytes = 0;
    // One packet in ten places: the result is in percent, 10, and the same share per mille is 100.
    EXPECT_EQ(RuxRateShaperGetQueueFill(shaper, kNorm, &perMille, &packets, &bytes), 10u);
    EXPECT_EQ(perMille, 100u);
    EXPECT_EQ(packets, 1u);
    EXPECT_EQ(bytes, 1250u);
    // NORM's predicted delay counts HIGH above it: 2500 bytes at 1 Mbit/s.
    const RuxTime now = clock->Now();
    // 20000 bits at 1 Mbit/s give 20 ms; HIGH has only its own 10000 bits ahead, hence 10 ms.
    EXPECT_EQ(RuxRateShaperGetQueueDelay(shaper, kNorm, 0, 0, now), 20u);
    EXPECT_EQ(RuxRateShaperGetQueueDelay(shaper, kHigh, 0, 0, now), 10u);
    EXPECT_EQ(RuxRateShaperGetQueueDelay(shaper, kLow, 0, 0, now), 0u);  // empty
    // This value is the time a packet has waited since it was fed and does not depend on the
    // bandwidth: 30 ms after the feed it is 30.
    EXPECT_EQ(RuxRateShaperGetQueueDelay(shaper, kNorm, 1, 0, fed + 30 * kMs), 30u);
    EXPECT_EQ(RuxRateShaperGetQueueDelay(shaper, kNorm, 1, 2, fed + 30 * kMs), 30u);
    // Starts at 7 so that the 0 expected below proves the value was written.
    uint32_t delay = 0, dropped = 7;
    int32_t level = 0;
    RuxRateShaperGetQueueStats(shaper, kNorm, 0, 0, &delay, &packets, &dropped, &level);
    EXPECT_EQ(delay, 20u);
    EXPECT_EQ(packets, 1u);
    EXPECT_EQ(dropped, 0u);
    EXPECT_EQ(level, 8);
}

TEST_F(RuxRateShaperTest, NamesAndLogFilters)
{
    Build(MakeConfig(10));
    RuxRateShaper unnamed;
    const RuxRateShaperConfig config = MakeConfig(10);
    ASSERT_TRUE(RuxRateShaperConstruct(&unnamed, &config, RuxTimerLoopGetTimerManager(&loop),
                                       &record, Record::Send, Record::Drop, allocator.get()));
    // The kind supplies the tag in brackets and the text follows it; with empty text only the tag
    // remains and the shaper counts as unnamed.
    RuxRateShaperSetName(shaper, "Video", RUX_RATE_SHAPER_KIND_VIDEO);
    RuxRateShaperSetName(&unnamed, "", RUX_RATE_SHAPER_KIND_DATA);
    EXPECT_STREQ(RuxRateShaperGetName(shaper), "[Video] Video : ");
    EXPECT_TRUE(RuxRateShaperIsNamed(shaper));
    EXPECT_STREQ(RuxRateShaperGetName(&unnamed), "[Data ]");
    EXPECT_FALSE(RuxRateShaperIsNamed(&unnamed));

    struct Case
    {
        const char* nameFilter;
        uint32_t kindFilter;
        size_t fromNamed;
        size_t fromUnnamed;
    } cases[] = {
        {"", 5, 1, 1}, {"*", 5, 1, 1}, {"Data", 5, 0, 1}, {"Vid", 5, 1, 1}, {"", 2, 0, 1},
    };
    const RuxLogCategory category = RuxLogGetCategoryByName("RuxRateShaper");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.nameFilter);
        RuxRateShaperSetLogFilter(c.nameFilter, c.kindFilter, -1, 3, 0);
        LogCapture log("info");
        RuxRateShaperLog_(shaper, RUX_LOG_INFO, category, "%s hello", RuxRateShaperGetName(shaper));
        RuxRateShaperLog_(&unnamed, RUX_LOG_INFO, category, "%s hello",
                          RuxRateShaperGetName(&unnamed));
        EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "[Video] Video :  hello"), c.fromNamed);
        EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "[Data ] hello"), c.fromUnnamed);
    }
    // The filter is set for the module and not for one shaper, so it is put back to the values
    // that let both shapers log; otherwise later tests would inherit the last case.
    RuxRateShaperSetLogFilter("", 5, -1, 3, 0);
    RuxRateShaperDestruct(&unnamed);
}

// Bucket 0 holds 0 to 3 ms and each further one begins at a power of two: 4 starts bucket 1, 8
// starts 2, 2048 starts 10. Bucket 11 takes everything from 4096 up, so even 2^30 stays in the
// table.
TEST(RuxRateShaperDelayStatsTest, BucketsAreLogarithmic)
{
    const std::pair<uint64_t, uint32_t> cases[] = {
        {0, 0}, {3, 0},     {4, 1},     {5, 1},     {7, 1},
        {8, 2}, {4095, 10}, {4096, 11}, {5000, 11}, {1u << 30, 11},
    };
    for (auto [ms, bucket] : cases) EXPECT_EQ(RuxRateShaperDelayBucket(ms), bucket) << ms;
}

TEST(RuxRateShaperDelayStatsTest, TheTableShowsEachHistogramInPercent)
{
    RuxRateShaperDelayStats stats{};
    // 1 and 2 fall into the first row, 5 into the second and 5000 into the last: 50, 25 and 25
    // percent.
    for (uint64_t ms : {1, 2, 5, 5000}) RuxRateShaperDelayStatsAdd(&stats.queueDelay, ms);
    // One of three values in the first row and two in the second. Percentages are cut off and not
    // rounded, so two thirds show as 66.66.
    for (uint64_t ms : {3, 5, 6}) RuxRateShaperDelayStatsAdd(&stats.timerSkew, ms);
    EXPECT_EQ(stats.queueDelay.maxMs, 5000u);
    EXPECT_EQ(stats.timerSkew.total, 3u);
    RuxString text;
    RuxStringConstructDefault(&text, RuxAllocatorGetDefault());
    ASSERT_TRUE(RuxRateShaperDelayStatsFormat(&stats, &text));
    // The third histogram received no value; an empty one must print zeros throughout.
    const char* const golden =
        "\n    range  \t  txQueue\t  tmrSkew\t  sendCb\n"
        "    0+ ms:\t  50.00%\t  33.33%\t   0.00%\n"
        "    4+ ms:\t  25.00%\t  66.66%\t   0.00%\n"
        "    8+ ms:\t   0.00%\t   0.00%\t   0.00%\n"
        "   16+ ms:\t   0.00%\t   0.00%\t   0.00%\n"
        "   32+ ms:\t   0.00%\t   0.00%\t   0.00%\n"
        "   64+ ms:\t   0.00%\t   0.00%\t   0.00%\n"
        "  128+ ms:\t   0.00%\t   0.00%\t   0.00%\n"
        "  256+ ms:\t   0.00%\t   0.00%\t   0.00%\n"
        "  512+ ms:\t   0.00%\t   0.00%\t   0.00%\n"
        " 1024+ ms:\t   0.00%\t   0.00%\t   0.00%\n"
        " 2048+ ms:\t   0.00%\t   0.00%\t   0.00%\n"
        " 4096+ ms:\t  25.00%\t   0.00%\t   0.00%\n";
    EXPECT_STREQ(RuxStringCStr(&text), golden);
    RuxStringDestruct(&text);
}

TEST_F(RuxRateShaperTest, DelayStatisticsCountTimerRunsAndSends)
{
    RuxRateShaperEnableDelayStats(true);
    // The statistics belong to the module, so what earlier runs left has to be removed before
    // totals are compared.
    RuxRateShaperClearDelayStats();
    Build(MakeConfig(10));
    RuxRateShaperSetAvailableBandwidth(shaper, 0);
    ASSERT_TRUE(Feed(1, kNorm));
    RunFor(20 * kMs);
    RuxRateShaperSetAvailableBandwidth(shaper, 100000000);
    // One jump over the due time, so the poll that should have come within 10 ms is about 5000 ms
    // late, and the packet is sent at more than 5000 ms of age.
    RunTo(clock->Now() + 5 * kSecond);  // the timer is due long before: it runs 5 s late
    RuxRateShaperDelayStats stats;
    ASSERT_TRUE(RuxRateShaperGetDelayStats(&stats));
    EXPECT_EQ(stats.queueDelay.total, 1u);
    EXPECT_GE(RuxRateShaperGetMaxQueueDelay(), 5000u);
    EXPECT_EQ(stats.queueDelay.buckets[11], 1u);
    // 5000 ms less the 10 ms at most until the pending run was due.
    EXPECT_GE(RuxRateShaperGetMaxTimerSkew(), 4990u);
    // Switched off again for the tests that follow. From then on the query fails and the maximum
    // reads 0.
    RuxRateShaperEnableDelayStats(false);
    EXPECT_FALSE(RuxRateShaperGetDelayStats(&stats));
    EXPECT_EQ(RuxRateShaperGetMaxTimerSkew(), 0u);
}

TEST_F(RuxRateShaperTest, FeedsFromSeveralThreadsRaceTheTimerThread)
{
    // 900 packets against a capacity of 2000, so no feed can fail for lack of room and all must be
    // accepted.
    Build(MakeConfig(2000));
    RuxRateShaperSetAvailableBandwidth(shaper, 100000000);
    constexpr int kThreads = 3;
    constexpr uintptr_t kPerThread = 300;
    std::atomic<bool> feeding{true};
    std::atomic<size_t> accepted{0};
    // Moves virtual time as fast as it can, so timer runs fall in the middle of the feeds.
    std::thread driver(
        [&]
        {
            while (feeding) clock->Advance(kMs);
        });
    std::vector<std::thread> feeders;
    for (int t = 0; t < kThreads; ++t)
        feeders.emplace_back(
            [&, t]
            {
                for (uintptr_t i = 0; i < kPerThread; ++i)
                    accepted += RuxRateShaperFeed(shaper, Packet(t * kPerThread + i + 1), 100,
                                                  uint32_t(i), uint16_t(i), uint32_t(i % 3),
                                                  uint8_t(i % 8), uint32_t(t));
            });
    // The feeders are joined first, while time still moves; only then is the clock thread told to
    // end.
    for (auto& f : feeders) f.join();
    feeding = false;
    driver.join();
    // A clock jump in the middle of a run makes it yield for 10 ms: step until the queues are dry.
    for (int i = 0; i < 100 && record.SentCount() + record.DroppedCount() < accepted; ++i)
        RunFor(10 * kMs);
    EXPECT_EQ(accepted.load(), size_t{kThreads} * kPerThread);
    EXPECT_EQ(record.SentCount() + record.DroppedCount(), accepted.load());
}

TEST_F(RuxRateShaperTest, ThresholdsRescaledWhilePacketsAreFed)
{
    // The bandwidth plan rescales the delay thresholds on a thread of its own while the media
    // threads feed and the timer releases: categories 2..7 keep their share of category 7's.
    RuxRateShaperConfig config = MakeConfig(2000);
    // 1000 for category 0 up to 8000 for category 7, the proportions that rescaling has to
    // preserve.
    for (uint32_t i = 0; i < RUX_RATE_SHAPER_NUM_CATEGORIES; ++i)
        config.dropThreshold[i] = 1000 * (i + 1);
    Build(config);
    RuxRateShaperSetAvailableBandwidth(shaper, 100000000);
    constexpr uintptr_t kPackets = 600;
    std::atomic<bool> feeding{true};
    std::atomic<size_t> accepted{0};
    std::thread driver(
        [&]
        {
            while (feeding) clock->Advance(kMs);
        });
    std::thread planner(
        [&]
        {
            // base runs from 1 to 50 and starts again at 1, so category 7's threshold moves
            // between 100 and 5000.
            for (uint64_t base = 1; feeding; base = base % 50 + 1)
                RuxRateShaperScaleThresholds(shaper, base * 100);
        });
    std::thread feeder(
        [&]
        {
            for (uintptr_t i = 0; i < kPackets; ++i)
                accepted += RuxRateShaperFeed(shaper, Packet(i + 1), 100, uint32_t(i), uint16_t(i),
                                              uint32_t(i % 3), uint8_t(i % 8), 1);
        });
    feeder.join();
    // Ends both the clock thread and the planner, so the thresholds no longer change when the
    // final scaling is checked.
    feeding = false;
    planner.join();
    driver.join();
    for (int i = 0; i < 100 && record.SentCount() + record.DroppedCount() < accepted; ++i)
        RunFor(10 * kMs);
    EXPECT_EQ(accepted.load(), size_t{kPackets});
    EXPECT_EQ(record.SentCount() + record.DroppedCount(), accepted.load());

    // After many rescalings the shares are still those of the configuration: 38 % of 4000 is 1520
    // and 88 % is 3520. Categories 0 and 1 keep their configured values.
    RuxRateShaperScaleThresholds(shaper, 4000);
    EXPECT_EQ(RuxRateShaperGetDropThreshold(shaper, 0), 1000u);
    EXPECT_EQ(RuxRateShaperGetDropThreshold(shaper, 1), 2000u);
    // 3000 of 8000 is 38 % (rounded), 7000 of 8000 is 88 %.
    EXPECT_EQ(RuxRateShaperGetDropThreshold(shaper, 2), 4000u * 38 / 100);
    EXPECT_EQ(RuxRateShaperGetDropThreshold(shaper, 6), 4000u * 88 / 100);
    EXPECT_EQ(RuxRateShaperGetDropThreshold(shaper, 7), 4000u);
}

// On the real clock and timer manager: run alone (see CMakeLists.txt), with a 10 % margin.
TEST(RuxRateShaperRealClockTest, DISABLED_TwoSecondsAtTenMegabitsDeliverTwoAndAHalfMegabytes)
{
    RuxTimerLoop loop;
    ASSERT_EQ(RuxTimerLoopConstruct(&loop, "shaper", 0, 1, RuxAllocatorGetDefault()), &loop);
    std::atomic<uint64_t> bytes{0};
    auto send = [](void* data, void*, uint32_t, uint32_t)
    {
        // Each packet has 1250 bytes, so the sum needs no size from the callback.
        static_cast<std::atomic<uint64_t>*>(data)->fetch_add(1250);
        return true;
    };
    RuxRateShaper shaper;
    const RuxRateShaperConfig config = MakeConfig(1000);
    ASSERT_EQ(RuxRateShaperConstruct(
                  &shaper, &config, RuxTimerLoopGetTimerManager(&loop), &bytes, send,
                  [](void*, void*) {}, RuxAllocatorGetDefault()),
              &shaper);
    RuxRateShaperSetAvailableBandwidth(&shaper, 10000000);
    const auto start = std::chrono::steady_clock::now();
    uint16_t seq = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2))
    {
        // Keeps 200 packets queued, 200 ms of sending at 10 Mbit/s, so the 2 ms sleeps between
        // refills do not let the queue run dry.
        while (RuxRateShaperGetQueuePacketCount(&shaper, kNorm) < 200)
            RuxRateShaperFeed(&shaper, Packet(1), 1250, seq, seq, kNorm, 0, 1), ++seq;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Read before the destruction, so the figure covers just the measured two seconds.
    const uint64_t delivered = bytes.load();
    RuxRateShaperDestruct(&shaper);
    RuxTimerLoopDestruct(&loop);
    // 10 Mbit/s for 2 s is 2500000 bytes; the two limits lie 10 % below and above it.
    EXPECT_GE(delivered, 2250000u);
    EXPECT_LE(delivered, 2750000u);
}
