/*
 * Exercises a ULP FEC receiver that keeps RTP media packets in a sliding window of sequence
 * numbers and rebuilds a lost one once it is the last a FEC packet still lacks. Stream gives the
 * same media packet for a number whenever asked, FecOver and FecRange turn chosen packets into FEC
 * wire bytes, and Receiver feeds both to the code under test. Recovered packets return through a
 * callback that records their wire bytes, so a test can withhold a packet and compare the result
 * with the Stream's own copy. Some tests also read the window entries directly to see where FEC
 * packets wait.
 */
#include "RuxUlpFecReceiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "RuxLogCapture.h"
#include "RuxMediaPayloadTesting.h"
#include "RuxTestAllocator.h"

using namespace mptest;

namespace
{
// Registration happens while globals are initialized, before the tests run, and GoogleTest then
// owns and deletes the environment. The pointer itself is never read.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new MediaPayloadEnvironment);

constexpr uint32_t kSsrc = 0x5EC0A1D5;

// The media packets of one stream, made on demand, with varied lengths, markers and timestamps.
class Stream
{
public:
    // A number maps to one packet for the life of the Stream, so a packet withheld from the
    // receiver can be compared later. The reference stays valid while further packets are made,
    // since each one sits in its own heap block.
    Packet& operator[](uint16_t seq)
    {
        auto it = packets_.find(seq);
        if (it != packets_.end())
            return *it->second;
        PacketFields s;
        s.seq = seq;
        s.ssrc = kSsrc;
        s.timestamp = 90000u + 3000u * seq;
        s.marker = seq % 3 == 0;
        // Lengths run from 20 to 36 bytes, so a FEC packet usually covers payloads of different
        // sizes and recovery has to restore the length too. Number 105 gets 20 + 105 % 17 = 23
        // bytes, the marker set and timestamp 405000.
        s.payload = Pattern(20 + seq % 17, static_cast<uint8_t>(seq));
        return *packets_.emplace(seq, std::make_unique<Packet>(s)).first->second;
    }

private:
    std::map<uint16_t, std::unique_ptr<Packet>> packets_;
};

// A FEC payload protecting the given numbers of the stream.
Bytes FecOver(Stream& stream, std::initializer_list<uint16_t> seqs)
{
    // The numbers need not be adjacent, but they must fit the 48-number span of one FEC packet, or
    // adding one fails the test.
    RuxUlpFecPacket fec;
    RuxUlpFecPacketConstruct(&fec, RuxAllocatorGetDefault());
    for (uint16_t seq : seqs)
        EXPECT_TRUE(
            RuxUlpFecPacketAddMediaPacket(&fec, stream[seq].header(), stream[seq].payload()));
    Buffer out;
    EXPECT_TRUE(RuxUlpFecPacketEncodePayload(&fec, out.get(), RuxAllocatorGetDefault()));
    RuxUlpFecPacketDestruct(&fec);
    return out.bytes();
}

Bytes FecRange(Stream& stream, uint16_t first, uint16_t last)
{
    RuxUlpFecPacket fec;
    RuxUlpFecPacketConstruct(&fec, RuxAllocatorGetDefault());
    // The range includes both ends, and the loop stops on equality instead of comparing order, so
    // it may cross the wrap: 65530 to 3 covers ten numbers. A "seq <= last" condition would end
    // that range before it began.
    for (uint16_t seq = first;; ++seq)
    {
        EXPECT_TRUE(
            RuxUlpFecPacketAddMediaPacket(&fec, stream[seq].header(), stream[seq].payload()));
        if (seq == last)
            break;
    }
    Buffer out;
    EXPECT_TRUE(RuxUlpFecPacketEncodePayload(&fec, out.get(), RuxAllocatorGetDefault()));
    RuxUlpFecPacketDestruct(&fec);
    return out.bytes();
}

// Owns the receiver under test and collects what it recovers. The receiver is given this object's
// address as the callback's user pointer, so the object must stay where it was constructed.
class Receiver
{
public:
    explicit Receiver(uint32_t window, RuxAllocator* allocator = RuxAllocatorGetDefault())
    {
        ok_ = RuxUlpFecReceiverConstruct(&r_, kSsrc, window, &Receiver::OnRecovered, this,
                                         allocator) != nullptr;
    }
    ~Receiver()
    {
        // After a failed construction there is nothing to destruct; the allocation failure test
        // depends on this.
        if (ok_)
            RuxUlpFecReceiverDestruct(&r_);
    }
    bool ok() const { return ok_; }
    RuxUlpFecReceiver* get() { return &r_; }
    bool Media(Packet& p)
    {
        return RuxUlpFecReceiverMediaPacketReceived(&r_, p.header(), p.payload());
    }
    void MediaRange(Stream& stream, uint16_t first, uint16_t last,
                    std::initializer_list<uint16_t> lost = {})
    {
        // As in FecRange, testing for equality at the end lets the range cross from 65535 to 0.
        // Numbers in the lost list are skipped and never reach the receiver.
        for (uint16_t seq = first;; ++seq)
        {
            if (std::find(lost.begin(), lost.end(), seq) == lost.end())
            {
                EXPECT_TRUE(Media(stream[seq])) << seq;
            }
            if (seq == last)
                break;
        }
    }
    bool Fec(const Bytes& wire)
    {
        // The buffer is released when this call returns, so a FEC packet that has to wait must
        // keep its own hold on the bytes.
        Buffer b(wire);
        return RuxUlpFecReceiverFecPacketReceived(&r_, b.get());
    }
    uint64_t Count() const { return RuxUlpFecReceiverGetRecoveredCount(&r_); }
    // Number of FEC packets parked at this sequence number because its media is missing. It reads
    // the window entry directly, as Received does.
    size_t Waiting(uint16_t seq)
    {
        return RuxList_RuxSharedPtr_RuxUlpFecPacketSize(&r_.map[seq].entry.fecList);
    }
    bool Received(uint16_t seq) { return r_.map[seq].entry.receivedMedia; }
    // Recovered packets in order, as wire bytes.
    std::vector<std::pair<uint16_t, Bytes>> recovered;

private:
    static void OnRecovered(RuxUlpFecReceiver*, void* user, const RuxRtpHeader* h,
                            const RuxDataBuffer* payload)
    {
        // Header and payload are turned into wire bytes during the callback, so the record does
        // not rely on them afterwards.
        static_cast<Receiver*>(user)->recovered.emplace_back(RuxRtpHeaderGetSequenceNumber(h),
                                                             Packet::WireOf(h, BytesOf(payload)));
    }

    RuxUlpFecReceiver r_;
    bool ok_;
};

TEST(RuxUlpFecReceiver, AFecPacketAfterItsMediaRebuildsTheOneLost)
{
    Stream stream;
    Receiver rx(64);
    LogCapture log;
    // Nine of the ten protected packets are present, so the FEC packet can be solved the moment it
    // arrives.
    rx.MediaRange(stream, 100, 109, {105});
    EXPECT_TRUE(rx.Fec(FecRange(stream, 100, 109)));
    ASSERT_EQ(rx.recovered.size(), 1u);
    EXPECT_EQ(rx.recovered[0].first, 105);
    EXPECT_EQ(rx.recovered[0].second, stream[105].Wire());
    EXPECT_EQ(rx.Count(), 1u);
    // A recovered packet counts as received, which is what lets it help solve other FEC packets.
    EXPECT_TRUE(rx.Received(105));
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Recovered packet 105 from FEC packet"), 1u);
}

TEST(RuxUlpFecReceiver, AFecPacketBeforeItsMediaWaitsAndRecoversAtTheLastOne)
{
    Stream stream;
    Receiver rx(64);
    ASSERT_TRUE(rx.Media(stream[100]));
    EXPECT_TRUE(rx.Fec(FecRange(stream, 100, 109)));
    // The FEC packet is parked at each of the nine numbers it still lacks, and not at 100, which
    // has already arrived.
    for (uint16_t seq = 101; seq <= 109; ++seq) EXPECT_EQ(rx.Waiting(seq), 1u) << seq;
    EXPECT_EQ(rx.Waiting(100), 0u);
    rx.MediaRange(stream, 101, 108, {105});
    // Both 105 and 109 are still missing here, and XOR can solve for one unknown only. The arrival
    // of 109 leaves just 105.
    EXPECT_EQ(rx.Count(), 0u);
    EXPECT_EQ(rx.Waiting(105), 1u);
    ASSERT_TRUE(rx.Media(stream[109]));
    ASSERT_EQ(rx.recovered.size(), 1u);
    EXPECT_EQ(rx.recovered[0].second, stream[105].Wire());
    EXPECT_EQ(rx.Waiting(105), 0u);
}

TEST(RuxUlpFecReceiver, TwoLostWaitUntilAnotherFecPacketRecoversOneThenTheOtherFollows)
{
    Stream stream;
    Receiver rx(64);
    rx.MediaRange(stream, 100, 110, {104, 105});
    EXPECT_TRUE(rx.Fec(FecRange(stream, 100, 109)));
    EXPECT_EQ(rx.Count(), 0u);
    EXPECT_EQ(rx.Waiting(104), 1u);
    EXPECT_EQ(rx.Waiting(105), 1u);
    // This packet protects 104 and 110, and 110 is present, so 104 is recovered at once. That
    // leaves the first FEC packet with only 105 missing, and it is solved within the same call.
    EXPECT_TRUE(rx.Fec(FecOver(stream, {104, 110})));
    ASSERT_EQ(rx.recovered.size(), 2u);
    EXPECT_EQ(rx.recovered[0].first, 104);
    EXPECT_EQ(rx.recovered[0].second, stream[104].Wire());
    EXPECT_EQ(rx.recovered[1].first, 105);
    EXPECT_EQ(rx.recovered[1].second, stream[105].Wire());
    EXPECT_EQ(rx.Count(), 2u);
}

TEST(RuxUlpFecReceiver, FecPacketsWithNothingToDoAreIgnoredWithTheirMessages)
{
    Stream stream;
    // A window of ten filled with 200 to 209 makes 200 the earliest number held. Each ignored FEC
    // packet below still returns true, because having no use for a packet is not an error.
    Receiver rx(10);
    LogCapture log;
    rx.MediaRange(stream, 200, 209);
    EXPECT_TRUE(rx.Fec(FecRange(stream, 100, 109)));
    // The message contains the receiver's address, so the expected text is put together at run
    // time with GoogleTest's own pointer formatting.
    EXPECT_EQ(
        log.Count(
            RUX_LOG_INFO,
            "Ignoring ULP FEC packet protecting seqs 100 - 109.  ULP "
            "FEC receiver " +
                std::string(testing::internal::StreamableToString(static_cast<void*>(rx.get()))) +
                " (media ssrc " + std::to_string(kSsrc) + ") has earliest seq 200."),
        1u);
    // Partly before the window: the same INFO line.
    EXPECT_TRUE(rx.Fec(FecRange(stream, 195, 201)));
    EXPECT_EQ(
        log.CountContaining(RUX_LOG_INFO, "Ignoring ULP FEC packet protecting seqs 195 - 201."),
        1u);
    // All four packets are inside the window and present, so this case is told apart from the
    // earlier ones by its DEBUG level.
    EXPECT_TRUE(rx.Fec(FecRange(stream, 202, 205)));
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG,
                                  "Ignoring ULP FEC packet protecting seqs 202 - "
                                  "205.  Already have all protected packets"),
              1u);
    EXPECT_EQ(rx.Count(), 0u);
    for (uint16_t seq = 200; seq <= 209; ++seq) EXPECT_EQ(rx.Waiting(seq), 0u);
}

TEST(RuxUlpFecReceiver, ARepeatedMediaPacketLogsTheDuplicateAndChangesNothing)
{
    Stream stream;
    Receiver rx(64);
    LogCapture log;
    ASSERT_TRUE(rx.Media(stream[100]));
    const RuxRtpHeader* stored = &rx.get()->map[100].entry.header;
    const uint8_t* storedPayload = RuxDataBufferGetDataConst(&rx.get()->map[100].entry.payload);
    ASSERT_TRUE(rx.Media(stream[100]));
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "received duplicate media packet seq=100"), 1u);
    // An unchanged data pointer shows that the first payload was kept and not replaced by an equal
    // one.
    EXPECT_EQ(RuxDataBufferGetDataConst(&rx.get()->map[100].entry.payload), storedPayload);
    EXPECT_EQ(RuxRtpHeaderGetSequenceNumber(stored), 100);
    EXPECT_EQ(rx.get()->latestSeqSeen, 100);
}

TEST(RuxUlpFecReceiver, MediaFromAnotherSourceIsProcessedWithAWarning)
{
    Stream stream;
    Receiver rx(64);
    LogCapture log;
    PacketFields s;
    s.seq = 7;
    s.ssrc = 1;
    s.payload = Pattern(5, 1);
    Packet foreign(s);
    // The unexpected ssrc leads to a warning only; the packet is still stored under its sequence
    // number.
    ASSERT_TRUE(rx.Media(foreign));
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "but media packet (seq 7) has ssrc 1"), 1u);
    EXPECT_TRUE(rx.Received(7));
}

TEST(RuxUlpFecReceiver, AFirstFecPacketAnchorsTheWindowAtItsLastNumber)
{
    Stream stream;
    Receiver rx(64);
    EXPECT_FALSE(rx.get()->sawSomething);
    EXPECT_TRUE(rx.Fec(FecRange(stream, 100, 109)));
    EXPECT_TRUE(rx.get()->sawSomething);
    // With no media seen yet, the newest protected number, 109, sets the window's leading edge.
    // All ten packets are missing, so the FEC packet is parked at each number.
    EXPECT_EQ(rx.get()->latestSeqSeen, 109);
    for (uint16_t seq = 100; seq <= 109; ++seq) EXPECT_EQ(rx.Waiting(seq), 1u) << seq;
}

TEST(RuxUlpFecReceiver, MalformedAndEmptyFecPacketsAreRefusedWithErrors)
{
    Receiver rx(64);
    LogCapture log;
    // Thirteen bytes are one short of the smallest FEC packet, which has 12 fixed bytes and a
    // 2-byte mask.
    EXPECT_FALSE(rx.Fec(Hex("00 00 00 00 00 00 00 00 00 00 00 00 00")));
    EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, "Error decoding ULP FEC packet"), 1u);
    // Fourteen bytes decode properly, with base 100 (0x64) and an empty mask. The refusal
    // therefore comes from the receiver and not from the decoder.
    EXPECT_FALSE(rx.Fec(Hex("00 00 00 64 00 00 00 00 00 00 00 00 00 00")));
    EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, "protects no packets!"), 1u);
    // A refused packet must not anchor the window, or its base would decide which later numbers
    // count as old.
    EXPECT_FALSE(rx.get()->sawSomething);
}

TEST(RuxUlpFecReceiver, ResizingKeepsTheNewestNumbersAndZeroForgetsEverything)
{
    Stream stream;
    Receiver rx(64);
    LogCapture log;
    // 100 .. 163 with 155 and 156 lost; a FEC packet over 150 .. 160 waits for both.
    rx.MediaRange(stream, 100, 163, {155, 156});
    EXPECT_TRUE(rx.Fec(FecRange(stream, 150, 160)));
    ASSERT_TRUE(RuxUlpFecReceiverSetFecWindow(rx.get(), 32));
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG,
                                  "old size = 64, new size = 32, sawSomething = "
                                  "true, latestSeqSeen = 163"),
              1u);
    // With 163 as the newest number, a window of 32 reaches back to 163 - 31 = 132. Both lost
    // numbers lie inside it, so their gaps and the waiting FEC packet must survive the resize.
    for (uint16_t seq = 132; seq <= 163; ++seq)
        EXPECT_EQ(rx.Received(seq), seq != 155 && seq != 156) << seq;
    EXPECT_EQ(rx.Waiting(155), 1u);
    // The kept FEC packet still recovers.
    ASSERT_TRUE(rx.Media(stream[156]));
    ASSERT_EQ(rx.recovered.size(), 1u);
    EXPECT_EQ(rx.recovered[0].second, stream[155].Wire());
    // Older than the new window.
    EXPECT_TRUE(rx.Fec(FecRange(stream, 120, 131)));
    EXPECT_EQ(rx.Count(), 1u);

    ASSERT_TRUE(RuxUlpFecReceiverSetFecWindow(rx.get(), 0));
    EXPECT_FALSE(rx.get()->sawSomething);
    EXPECT_TRUE(rx.get()->map.Empty());
    // With a window of zero, media is still accepted without error, whereas a FEC packet is
    // refused.
    EXPECT_TRUE(rx.Media(stream[164]));
    EXPECT_FALSE(rx.Fec(FecRange(stream, 160, 164)));

    ASSERT_TRUE(RuxUlpFecReceiverSetFecWindow(rx.get(), 16));
    rx.MediaRange(stream, 170, 175, {172});
    EXPECT_TRUE(rx.Fec(FecRange(stream, 170, 175)));
    // One recovery from before the resizes and one for 172: changing the window, even to zero,
    // does not clear the count.
    EXPECT_EQ(rx.Count(), 2u);
}

TEST(RuxUlpFecReceiver, AWindowOfTenRecoversAcrossTheWrap)
{
    Stream stream;
    Receiver rx(10);
    // 65530 and 0 are lost: with slots "seq mod 10" they would share one slot.
    rx.MediaRange(stream, 65530, 3, {65530, 0});
    // The numbers 65530 to 3 fill the window of ten exactly. Both 65530 and 0 are multiples of
    // ten, yet each must keep its own waiting entry.
    EXPECT_TRUE(rx.Fec(FecRange(stream, 65530, 3)));
    EXPECT_EQ(rx.Waiting(65530), 1u);
    EXPECT_EQ(rx.Waiting(0), 1u);
    // Number 1 is present, so 0 is recovered first, and that leaves the earlier FEC packet lacking
    // only 65530.
    EXPECT_TRUE(rx.Fec(FecOver(stream, {0, 1})));
    ASSERT_EQ(rx.recovered.size(), 2u);
    EXPECT_EQ(rx.recovered[0].second, stream[0].Wire());
    EXPECT_EQ(rx.recovered[1].second, stream[65530].Wire());

    Receiver single(10);
    single.MediaRange(stream, 65530, 3, {65535});
    EXPECT_TRUE(single.Fec(FecRange(stream, 65530, 3)));
    ASSERT_EQ(single.recovered.size(), 1u);
    EXPECT_EQ(single.recovered[0].second, stream[65535].Wire());
}

// A media packet older than the window must not move the window back: the next packet would then
// reset up to the whole window and drop the FEC packets waiting in it.
TEST(RuxUlpFecReceiver, MediaOlderThanTheWindowIsIgnored)
{
    Stream stream;
    Receiver rx(16);
    rx.MediaRange(stream, 100, 109, {104, 105});
    EXPECT_TRUE(rx.Fec(FecRange(stream, 100, 109)));
    EXPECT_TRUE(rx.Media(stream[50]));
    EXPECT_EQ(rx.get()->latestSeqSeen, 109);
    // With 110 as the newest number the window starts at 95, so the FEC packet parked at 104 and
    // 105 must still be there. The late arrival of 104 then solves it for 105.
    EXPECT_TRUE(rx.Media(stream[110]));
    EXPECT_EQ(rx.Waiting(104), 1u);
    ASSERT_TRUE(rx.Media(stream[104]));
    ASSERT_EQ(rx.recovered.size(), 1u);
    EXPECT_EQ(rx.recovered[0].second, stream[105].Wire());

    // A jump far ahead empties the window, resetting each of its 16 entries once.
    rx.MediaRange(stream, 200, 209, {204, 205});
    EXPECT_TRUE(rx.Fec(FecRange(stream, 200, 209)));
    // The step from 209 to 30209 is 30000, below half of the 16-bit range, so it counts as forward
    // and not as an old packet.
    EXPECT_TRUE(rx.Media(stream[30209]));
    for (uint16_t seq = 200; seq <= 209; ++seq) EXPECT_EQ(rx.Waiting(seq), 0u);
    // 30208 lies inside the new window but never arrived, so its entry must not show state left
    // from an earlier number.
    EXPECT_FALSE(rx.Received(30208));
    EXPECT_TRUE(rx.Received(30209));
}

TEST(RuxUlpFecReceiver, ResetForgetsTheWindowAndTheCount)
{
    Stream stream;
    Receiver rx(64);
    rx.MediaRange(stream, 100, 109, {105});
    EXPECT_TRUE(rx.Fec(FecRange(stream, 100, 109)));
    // The FEC packet has already recovered 105, so the count goes from 1 back to 0. Changing the
    // window size, by contrast, keeps it.
    RuxUlpFecReceiverReset(rx.get());
    EXPECT_EQ(rx.Count(), 0u);
    EXPECT_FALSE(rx.get()->sawSomething);
    EXPECT_FALSE(rx.Received(100));
}

TEST(RuxUlpFecReceiver, EntriesSwapMemberByMemberWithTheirWaitingFecPackets)
{
    Stream stream;
    Receiver rx(16);
    rx.MediaRange(stream, 100, 105, {102, 103});
    EXPECT_TRUE(rx.Fec(FecRange(stream, 100, 105)));
    RuxUlpFecReceiverEntry* received = &rx.get()->map[101].entry;
    RuxUlpFecReceiverEntry* waiting = &rx.get()->map[102].entry;
    // The address of the waiting FEC packet is noted so that the test can tell a moved reference
    // from a copied packet.
    const RuxUlpFecPacket* fec = RuxSharedPtr_RuxUlpFecPacketGet(
        RuxList_RuxSharedPtr_RuxUlpFecPacketFront(&waiting->fecList));
    // Both pointers name slots, not contents: after the swap, "waiting" points at the entry with
    // the media of 101 and "received" at the one with the parked FEC packet.
    EXPECT_TRUE(RuxUlpFecReceiverEntrySwap(received, waiting));
    EXPECT_TRUE(waiting->receivedMedia);
    EXPECT_EQ(RuxRtpHeaderGetSequenceNumber(&waiting->header), 101);
    EXPECT_FALSE(received->receivedMedia);
    ASSERT_EQ(RuxList_RuxSharedPtr_RuxUlpFecPacketSize(&received->fecList), 1u);
    EXPECT_EQ(RuxSharedPtr_RuxUlpFecPacketGet(
                  RuxList_RuxSharedPtr_RuxUlpFecPacketFront(&received->fecList)),
              fec);
    EXPECT_TRUE(RuxList_RuxSharedPtr_RuxUlpFecPacketEmpty(&waiting->fecList));
    // The second swap returns each entry to its own slot before the receiver is destroyed.
    EXPECT_TRUE(RuxUlpFecReceiverEntrySwap(received, waiting));
}

// FEC packets over {k, k + 1} wait in pairs; the first media packet then recovers the whole chain,
// one packet after another. A chain that deepened the stack per recovery overflowed it long
// before 20000.
TEST(RuxUlpFecReceiver, ALongChainOfRecoveriesRunsInALoop)
{
    Stream stream;
    const uint16_t last = 20000;
    // The window is larger than the 20000 numbers used, so no waiting FEC packet drops out while
    // the chain is built.
    Receiver rx(32767);
    for (uint16_t k = 1; k < last; ++k)
        ASSERT_TRUE(rx.Fec(FecOver(stream, {k, static_cast<uint16_t>(k + 1)}))) << k;
    EXPECT_EQ(rx.Count(), 0u);
    // Packet 1 solves {1, 2} for 2, which solves {2, 3} for 3, and so on up to 20000. That makes
    // 19999 recoveries from one media packet, and the list of pending work must be empty at the
    // end.
    ASSERT_TRUE(rx.Media(stream[1]));
    ASSERT_EQ(rx.Count(), last - 1u);
    EXPECT_EQ(rx.recovered.front().second, stream[2].Wire());
    EXPECT_EQ(rx.recovered.back().first, last);
    EXPECT_EQ(rx.recovered.back().second, stream[last].Wire());
    EXPECT_TRUE(RuxList_RuxSharedPtr_RuxUlpFecPacketEmpty(&rx.get()->pending));
}

TEST(RuxUlpFecReceiver, EveryAllocationFailureLeavesNothingBehind)
{
    Stream stream;
    // Both FEC payloads are encoded in advance with the default allocator, so encoding them is not
    // among the allocations made to fail.
    const Bytes fec1 = FecRange(stream, 100, 109);
    const Bytes fec2 = FecOver(stream, {104, 110});
    // Run k makes the k-th allocation fail, so successive runs move the failure through
    // construction, media storage and recovery. The loop ends with the first run that needs fewer
    // than k allocations.
    for (long k = 1;; ++k)
    {
        RuxTestAllocator allocator;
        uint64_t count = 0;
        {
            allocator.failOnce(k);
            Receiver rx(16, allocator.get());
            if (rx.ok())
            {
                // Return values are ignored because any of these calls may be the one that fails.
                // What matters is the balance of blocks afterwards.
                for (uint16_t seq = 100; seq <= 110; ++seq)
                    if (seq != 104 && seq != 105)
                        RuxUlpFecReceiverMediaPacketReceived(rx.get(), stream[seq].header(),
                                                             stream[seq].payload());
                rx.Fec(fec1);
                rx.Fec(fec2);
                count = rx.Count();
            }
        }
        EXPECT_EQ(allocator.liveBlocks(), 0u) << k;
        EXPECT_EQ(allocator.badFrees(), 0u) << k;
        if (allocator.sizes().size() < static_cast<size_t>(k))
        {
            // No allocation failed in this run.
            EXPECT_EQ(count, 2u);
            break;
        }
    }
}
}  // namespace
