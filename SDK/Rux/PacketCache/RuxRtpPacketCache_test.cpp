/*
 * Drives the packet cache through its C functions and checks how the window moves, what resizing
 * keeps, the send state of each packet, entry swaps and behaviour when an allocation fails. The
 * Cache helper owns one cache and stores packets whose payload bytes come from the sequence number
 * and a version, so Has can tell the wanted packet from anything else its slot held before. Many
 * tests also match log messages word for word, with the cache's address in them, so changing a
 * message text fails them. The module is initialised once around the whole run, not per test.
 */
#include "RuxRtpPacketCache.h"

#include <gtest/gtest.h>

#include <sstream>

#include "RuxLogCapture.h"
#include "RuxMediaPayloadTesting.h"
#include "RuxTestAllocator.h"

using namespace mptest;

namespace
{
// Initialises the module for the whole run. A fatal failure in SetUp makes GoogleTest skip the
// tests, so none runs against an uninitialised module.
class PacketCacheEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxPacketCacheInitialize()); }
    void TearDown() override { RuxPacketCacheUninitialize(); }
};
// Registered during static initialisation, before main can start the run. GoogleTest takes
// ownership of the environment and deletes it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new PacketCacheEnvironment);

// Formats an address as an output stream does; expected log texts are built from it, so the
// cache's messages must print pointers in the same form.
std::string Pointer(const void* p)
{
    std::ostringstream s;
    s << p;
    return s.str();
}

class Cache
{
public:
    explicit Cache(uint32_t size, RuxAllocator* allocator = RuxAllocatorGetDefault())
    {
        // The result is kept because the destructor may only destruct a cache whose construction
        // succeeded; the allocation failure test makes it fail on purpose.
        ok_ = RuxRtpPacketCacheConstruct(&c_, size, allocator) != nullptr;
    }
    ~Cache()
    {
        if (ok_)
            RuxRtpPacketCacheDestruct(&c_);
    }
    bool ok() const { return ok_; }
    RuxRtpPacketCache* get() { return &c_; }
    // Stores a packet whose "#PKT" holds bytes derived from seq (and from version).
    bool Add(uint16_t seq, bool startWindow = false, uint8_t version = 0)
    {
        PacketFields s;
        s.seq = seq;
        Packet p(s);
        Payload payload;
        const Bytes bytes = PacketBytes(seq, version);
        RuxMediaDescription d;
        // Built with the default allocator, not the cache's, so a failure injected into the
        // cache's allocator never strikes this description.
        RuxMediaDescriptionConstructFromBytes(&d, RUX_MEDIA_PAYLOAD_KEY_PKT, bytes.data(),
                                              bytes.size(), RuxAllocatorGetDefault());
        EXPECT_TRUE(RuxMediaPayloadInsertDescription(payload.get(), RUX_MEDIA_PAYLOAD_KEY_PKT, &d));
        // The payload keeps its own hold on the bytes once d is inserted, so d can go before the
        // packet is stored.
        RuxMediaDescriptionDestruct(&d);
        return RuxRtpPacketCacheAddEntry(&c_, p.header(), payload.get(), true, startWindow);
    }
    void AddRange(uint16_t first, uint16_t last, bool startFirst = false)
    {
        // The end is tested after the store because the range may wrap: 65530 to 5 stores
        // 65530..65535 and then 0..5, twelve packets, where a condition seq <= last would stop at
        // once.
        for (uint16_t seq = first;; ++seq)
        {
            EXPECT_TRUE(Add(seq, startFirst && seq == first)) << seq;
            if (seq == last)
                break;
        }
    }
    // False when the number has no entry, when its "#PKT" is absent or when the bytes differ. An
    // entry with the wrong sequence number is reported as a test failure of its own.
    bool Has(uint16_t seq, uint8_t version = 0)
    {
        RuxRtpPacketCacheEntry* e = RuxRtpPacketCacheGetEntry(&c_, seq);
        if (!e)
            return false;
        EXPECT_EQ(RuxRtpPacketCacheEntryGetSequenceNumber(e), seq);
        RuxMediaDescription* d = RuxMediaPayloadGetDescription(RuxRtpPacketCacheEntryGetPayload(e),
                                                               RUX_MEDIA_PAYLOAD_KEY_PKT);
        return d && BytesOf(RuxMediaDescriptionGetDataBuffer(d)) == PacketBytes(seq, version);
    }
    static Bytes PacketBytes(uint16_t seq, uint8_t version)
    {
        // High byte, low byte, version: number 300 with version 0 gives 1, 44, 0.
        return {static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), version};
    }
    uint16_t First() const { return RuxRtpPacketCacheGetFirstSequenceNumber(&c_); }
    uint16_t Last() const { return RuxRtpPacketCacheGetLastSequenceNumber(&c_); }

private:
    RuxRtpPacketCache c_;
    bool ok_;
};

// Size 0 is a legal size: construction succeeds and it is the stores that fail, even one that asks
// for a new window.
TEST(RuxRtpPacketCache, SizeZeroRefusesEveryPacket)
{
    LogCapture log;
    Cache cache(0);
    ASSERT_TRUE(cache.ok());
    EXPECT_FALSE(cache.Add(7));
    EXPECT_FALSE(cache.Add(8, true));
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                        "Not adding entry, c=" + Pointer(cache.get()) + ", seq=7: cacheSize == 0"),
              1u);
    EXPECT_FALSE(cache.Has(7));
}

TEST(RuxRtpPacketCache, SizesAboveTheLimitAreCutTo32767WithAWarning)
{
    LogCapture log;
    Cache cache(40000);
    ASSERT_TRUE(cache.ok());
    EXPECT_EQ(RuxRtpPacketCacheGetSize(cache.get()), 32767u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                        "Requested packet cache size 40000 too big, setting to "
                        "32767 for packet cache " +
                            Pointer(cache.get())),
              1u);
    // Resizing applies the same limit as construction and still reports success.
    ASSERT_TRUE(RuxRtpPacketCacheSetSize(cache.get(), 50000));
    EXPECT_EQ(RuxRtpPacketCacheGetSize(cache.get()), 32767u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "Requested packet cache size 50000 too big"),
              1u);
}

TEST(RuxRtpPacketCache, OlderPacketsAreRefusedUnlessTheyStartANewWindow)
{
    LogCapture log;
    Cache cache(1024);
    cache.AddRange(100, 200);
    EXPECT_EQ(cache.First(), 100);
    EXPECT_EQ(cache.Last(), 200);
    // The window holds 101 packets of a possible 1024, yet 50 is refused: a window grows only
    // towards newer numbers.
    EXPECT_FALSE(cache.Add(50));
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Not adding entry, c=" + Pointer(cache.get()) +
                                           ", seq=50: not in range from seq=100 to seq=200"),
              1u);
    EXPECT_FALSE(cache.Has(50));
    EXPECT_TRUE(cache.Has(150));

    ASSERT_TRUE(cache.Add(50, true));
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Resetting cache: start entry c=" + Pointer(cache.get()) +
                                           ", seq=50 not in range from seq=100 to seq=200"),
              1u);
    EXPECT_EQ(cache.First(), 50);
    EXPECT_EQ(cache.Last(), 50);
    EXPECT_TRUE(cache.Has(50));
    EXPECT_TRUE(RuxRtpPacketCacheEntryGetWindowStart(RuxRtpPacketCacheGetEntry(cache.get(), 50)));
    // 150 lies within 1024 of the new start, but the reset emptied the entries and the window is
    // now just [50, 50].
    EXPECT_FALSE(cache.Has(150));
}

// 65536 is a multiple of 1024 but not of 1000, 100 or 12, so the sizes cover both kinds of wrap.
// Size 12 is also exactly the number of packets stored, so nothing may be evicted.
TEST(RuxRtpPacketCache, TheWindowWrapsWithTheSequenceNumbers)
{
    for (uint32_t size : {1024u, 1000u, 100u, 12u})
    {
        SCOPED_TRACE(size);
        Cache cache(size);
        cache.AddRange(65530, 5, true);
        // Compares with != because seq passes through 0 on its way from 65530 to 6.
        for (uint16_t seq = 65530; seq != 6; ++seq) EXPECT_TRUE(cache.Has(seq)) << seq;
    }
}

// With slots "seq mod size", a full window of 1000 across the wrap puts 65000 and 0 into one slot,
// and a NACK for the older could no longer be answered.
TEST(RuxRtpPacketCache, AFullWindowAcrossTheWrapKeepsEveryPacket)
{
    Cache cache(1000);
    // 65036..65535 and 0..499 are 500 packets each, which fills the window exactly.
    cache.AddRange(65036, 499, true);
    EXPECT_EQ(cache.First(), 65036);
    for (uint16_t seq = 65036; seq != 500; ++seq) ASSERT_TRUE(cache.Has(seq)) << seq;
    // One packet more than fits: the start moves from 65036 to 65037 and only the oldest packet
    // drops out.
    ASSERT_TRUE(cache.Add(500));
    EXPECT_EQ(cache.First(), 65037);
    EXPECT_FALSE(cache.Has(65036));
    EXPECT_TRUE(cache.Has(65037));
}

TEST(RuxRtpPacketCache, ANewerPacketBeyondTheSizeMovesTheWindow)
{
    Cache cache(1024);
    ASSERT_TRUE(cache.Add(100, true));
    ASSERT_TRUE(cache.Add(1200));
    // The newest number fixes the start: 1200 - 1024 + 1 = 177, so 100 falls out although few
    // slots were used.
    EXPECT_EQ(cache.First(), 177);
    EXPECT_EQ(cache.Last(), 1200);
    EXPECT_FALSE(cache.Has(100));
    EXPECT_TRUE(cache.Has(1200));
    EXPECT_EQ(RuxRtpPacketCacheGetAddTime(cache.get(), 100), RUX_TIME_INFINITE);
    // Also pins RUX_TIME_INFINITE to the largest 64-bit value, so an unknown time compares later
    // than every real one.
    EXPECT_EQ(RuxRtpPacketCacheGetAddTime(cache.get(), 9999), INT64_MAX);
}

TEST(RuxRtpPacketCache, ARepeatedNumberUpdatesItsEntry)
{
    LogCapture log;
    Cache cache(64);
    ASSERT_TRUE(cache.Add(10, true));
    ASSERT_TRUE(RuxRtpPacketCacheSetNacked(cache.get(), 10, true));
    // Storing the number again starts a fresh entry: the new payload replaces the old one, and
    // both the NACK mark and the window start flag are gone afterwards.
    ASSERT_TRUE(cache.Add(10, false, 7));
    EXPECT_EQ(
        log.Count(RUX_LOG_DEBUG, "Updating repeated entry, c=" + Pointer(cache.get()) + ", seq=10"),
        1u);
    EXPECT_TRUE(cache.Has(10, 7));
    EXPECT_FALSE(RuxRtpPacketCacheIsNacked(cache.get(), 10));
    EXPECT_FALSE(RuxRtpPacketCacheEntryGetWindowStart(RuxRtpPacketCacheGetEntry(cache.get(), 10)));
}

TEST(RuxRtpPacketCache, ShrinkingKeepsTheNewestPackets)
{
    Cache cache(1024);
    cache.AddRange(100, 300, true);
    // The 16 newest numbers end at 300, so they begin at 300 - 16 + 1 = 285 and 284 is the first
    // one lost.
    ASSERT_TRUE(RuxRtpPacketCacheSetSize(cache.get(), 16));
    EXPECT_EQ(RuxRtpPacketCacheGetSize(cache.get()), 16u);
    for (uint16_t seq = 285; seq <= 300; ++seq) EXPECT_TRUE(cache.Has(seq)) << seq;
    EXPECT_FALSE(cache.Has(284));
    EXPECT_FALSE(cache.Has(100));
    EXPECT_EQ(cache.Last(), 300);
    // Growing again keeps those 16, and the window slides on as before.
    ASSERT_TRUE(RuxRtpPacketCacheSetSize(cache.get(), 100));
    for (uint16_t seq = 285; seq <= 300; ++seq) EXPECT_TRUE(cache.Has(seq)) << seq;
    cache.AddRange(301, 400);
    // 400 - 100 + 1 = 301: the hundred new packets fill the window alone and push out the sixteen
    // kept before.
    EXPECT_EQ(cache.First(), 301);
    EXPECT_FALSE(cache.Has(300));
    // Size 0 empties it.
    ASSERT_TRUE(RuxRtpPacketCacheSetSize(cache.get(), 0));
    EXPECT_FALSE(cache.Has(400));
    EXPECT_FALSE(cache.Add(401));
    // A cache that is not valid only changes its size.
    ASSERT_TRUE(RuxRtpPacketCacheSetSize(cache.get(), 8));
    EXPECT_TRUE(cache.Add(402, true));
    EXPECT_TRUE(cache.Has(402));
}

TEST(RuxRtpPacketCache, EntriesKeepTheirSendStateAndShareThePayload)
{
    Cache cache(32);
    PacketFields s;
    s.seq = 5;
    Packet p(s);
    Payload payload;
    const Bytes bytes = {1, 2, 3};
    RuxMediaDescription d;
    RuxMediaDescriptionConstructFromBytes(&d, RUX_MEDIA_PAYLOAD_KEY_PKT, bytes.data(), 3,
                                          RuxAllocatorGetDefault());
    ASSERT_TRUE(RuxMediaPayloadInsertDescription(payload.get(), RUX_MEDIA_PAYLOAD_KEY_PKT, &d));
    // Taken before the store and from the monotonic clock, so the entry's add time cannot be
    // smaller.
    const RuxTime before = RuxTimeGetCurrentMonotonicTime();
    ASSERT_TRUE(RuxRtpPacketCacheAddEntry(cache.get(), p.header(), payload.get(), true, true));
    RuxRtpPacketCacheEntry* e = RuxRtpPacketCacheGetEntry(cache.get(), 5);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(RuxRtpPacketCacheEntryHasPayload(e));
    // Comparing addresses, not bytes, shows that the cache shares the buffer. It needs d alive,
    // which is why d is destructed only at the end of the test.
    EXPECT_EQ(RuxMediaDescriptionGetDataConst(RuxMediaPayloadGetDescription(
                  RuxRtpPacketCacheEntryGetPayload(e), RUX_MEDIA_PAYLOAD_KEY_PKT)),
              RuxMediaDescriptionGetDataConst(&d));
    EXPECT_EQ(RuxRtpHeaderGetReceiveTime(RuxRtpPacketCacheEntryGetHeader(e)), RUX_TIME_INFINITE);
    EXPECT_GE(RuxRtpPacketCacheGetAddTime(cache.get(), 5), before);
    EXPECT_EQ(RuxRtpPacketCacheGetRetransmitTime(cache.get(), 5), RUX_TIME_INFINITE);
    EXPECT_TRUE(RuxRtpPacketCacheSetRetransmitTime(cache.get(), 5, 1234));
    EXPECT_EQ(RuxRtpPacketCacheGetRetransmitTime(cache.get(), 5), 1234);
    EXPECT_TRUE(RuxRtpPacketCacheSetQueued(cache.get(), 5, true));
    EXPECT_TRUE(RuxRtpPacketCacheIsQueued(cache.get(), 5));
    EXPECT_TRUE(RuxRtpPacketCacheSetNacked(cache.get(), 5, true));
    EXPECT_TRUE(RuxRtpPacketCacheIsNacked(cache.get(), 5));
    // A setter reports a missing number with false. The query below also answers false for one, so
    // it does not tell "not queued" from "not stored".
    EXPECT_FALSE(RuxRtpPacketCacheSetNacked(cache.get(), 6, true));
    EXPECT_FALSE(RuxRtpPacketCacheIsQueued(cache.get(), 6));

    // Header only.
    s.seq = 6;
    Packet q(s);
    // The payload is passed here too; withPayload alone decides that the entry stays header-only.
    ASSERT_TRUE(RuxRtpPacketCacheAddEntry(cache.get(), q.header(), payload.get(), false, false));
    e = RuxRtpPacketCacheGetEntry(cache.get(), 6);
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(RuxRtpPacketCacheEntryHasPayload(e));
    EXPECT_EQ(RuxMediaPayloadGetDescriptionCount(RuxRtpPacketCacheEntryGetPayload(e)), 0u);

    EXPECT_TRUE(RuxRtpPacketCacheRemoveEntry(cache.get(), 5));
    EXPECT_EQ(RuxRtpPacketCacheGetEntry(cache.get(), 5), nullptr);
    // Removing a number that is already gone still succeeds, so callers need not look it up first.
    EXPECT_TRUE(RuxRtpPacketCacheRemoveEntry(cache.get(), 5));
    // The answer counts slots, not packets: only number 6 is still stored, yet it is 32.
    EXPECT_EQ(RuxRtpPacketCacheReset(cache.get()), 32u);
    EXPECT_EQ(RuxRtpPacketCacheGetEntry(cache.get(), 6), nullptr);
    RuxMediaDescriptionDestruct(&d);
}

TEST(RuxRtpPacketCache, EntriesSwapMemberByMember)
{
    RuxRtpPacketCacheEntry a, b;
    ASSERT_TRUE(RuxRtpPacketCacheEntryConstruct(&a, RuxAllocatorGetDefault()));
    ASSERT_TRUE(RuxRtpPacketCacheEntryConstruct(&b, RuxAllocatorGetDefault()));
    RuxRtpHeaderSetSequenceNumber(&a.header, 1);
    a.kind = RUX_RTP_PACKET_CACHE_ENTRY_HEADER;
    a.nacked = true;
    const uint8_t byte = 9;
    RuxMediaDescription d;
    RuxMediaDescriptionConstructFromBytes(&d, RUX_MEDIA_PAYLOAD_KEY_PKT, &byte, 1,
                                          RuxAllocatorGetDefault());
    // Only the payload map of b is filled and its kind is left alone, since the swap exchanges
    // members whatever the kind says.
    ASSERT_TRUE(RuxMediaPayloadInsertDescription(&b.payload, RUX_MEDIA_PAYLOAD_KEY_PKT, &d));
    RuxMediaDescriptionDestruct(&d);
    ASSERT_TRUE(RuxRtpPacketCacheEntrySwap(&a, &b));
    EXPECT_EQ(RuxRtpHeaderGetSequenceNumber(&b.header), 1);
    EXPECT_EQ(b.kind, RUX_RTP_PACKET_CACHE_ENTRY_HEADER);
    EXPECT_TRUE(b.nacked);
    EXPECT_FALSE(a.nacked);
    EXPECT_EQ(RuxMediaPayloadGetDescriptionCount(&a.payload), 1u);
    EXPECT_EQ(RuxMediaPayloadGetDescriptionCount(&b.payload), 0u);
    // The entry type has no destructor of its own; only a cache slot destructs its entry, so
    // free-standing entries need these calls.
    RuxRtpPacketCacheEntryDestruct(&a);
    RuxRtpPacketCacheEntryDestruct(&b);
}

TEST(RuxRtpPacketCacheDeathTest, EntriesAreNotComparableAndNotUsedAfterDestruct)
{
    RuxRtpPacketCacheEntry a;
    ASSERT_TRUE(RuxRtpPacketCacheEntryConstruct(&a, RuxAllocatorGetDefault()));
    // The dying call runs in a child process, so a stays usable here for the next checks.
    EXPECT_DEATH(RuxRtpPacketCacheEntryEqual(&a, &a), "RUX_FALSE");
    EXPECT_DEATH(RuxRtpPacketCacheEntryLess(&a, &a), "RUX_FALSE");
    RuxRtpPacketCacheEntryDestruct(&a);
    EXPECT_DEATH(RuxRtpPacketCacheEntryGetNacked(&a), "!e->destructed");
}

TEST(RuxRtpPacketCache, EveryAllocationFailureIsReportedAndLeavesNothing)
{
    // Fails the k-th allocation for k = 1, 2, 3 and so on, so each allocation made by
    // constructing, storing and shrinking gets its turn to fail.
    for (long k = 1;; ++k)
    {
        RuxTestAllocator allocator;
        bool ok = true;
        allocator.failOnce(k);
        {
            Cache cache(64, allocator.get());
            ok = cache.ok();
            // The first failure ends the sequence, as ok guards each later step; the cache is then
            // destructed in whatever state the failure left it.
            for (uint16_t seq = 1; ok && seq <= 20; ++seq) ok = cache.Add(seq, seq == 1);
            ok = ok && RuxRtpPacketCacheSetSize(cache.get(), 8);
            if (ok)
            {
                // Shrinking from 20 packets to 8 keeps 20 - 8 + 1 = 13 and up.
                for (uint16_t seq = 13; seq <= 20; ++seq) EXPECT_TRUE(cache.Has(seq)) << seq;
            }
        }
        EXPECT_EQ(allocator.liveBlocks(), 0u) << k;
        EXPECT_EQ(allocator.badFrees(), 0u) << k;
        // Fewer than k allocations were made, so no failure was injected in this round; it must
        // have succeeded, and there is nothing left to fail.
        if (allocator.sizes().size() < static_cast<size_t>(k))
        {
            EXPECT_TRUE(ok);
            break;
        }
    }
}
}  // namespace
