// The scan and the decodability checks: where a scan starts and stops, FU-A reassembly, the TL0
// chain, packet age, parallel slices of the running decode, decode failures and the stop before
// destruction.

#include <thread>

#include "RuxH264Status.h"
#include "RuxLogCapture.h"
#include "RuxSvcDecoderTesting.h"

using namespace svctest;
using namespace rux::svcdecoder;

namespace
{
// The low five bits of the first byte are the NAL unit type: 0x65 gives 5, an IDR slice, and 0x41
// gives 1, a slice of another picture.
const Bytes kIdr = Nal(0x65);
const Bytes kSlice = Nal(0x41);

// A packet of spatial layer d with the layer start flag set; the other fields keep the defaults of
// Layer.
Bytes L0Stap(uint8_t d = 0)
{
    Layer l;
    l.d = d;
    l.s = true;
    return SvcStap(l);
}

// The helpers write the decoder's state directly, so that a single check can be called without
// feeding a whole stream first. The tests call them inside With.
class SvcDecoderDispatch : public SvcDecoderFixture
{
protected:
    // Puts a packet of layer l straight into the cache, received `age` ago.
    RuxSvcDecoderCacheEntry* Place(RuxSvcDecoder* d, uint16_t seq, uint32_t ts, const Layer& l,
                                   RuxTime age = 0)
    {
        // The slot is taken by number whatever it held before, so each field that the checks read
        // is set anew below.
        RuxSvcDecoderCacheEntry* e = GetCacheEntry(d, seq);
        RuxDataBuffer bytes;
        const Bytes stap = SvcStap(l);
        RuxDataBufferConstruct(&bytes, stap.size(), RuxAllocatorGetDefault());
        RuxDataBufferWriteBytes(&bytes, stap.data(), stap.size());
        RuxDataBufferAssign(&e->payload, &bytes);
        // The entry's payload outlives this local buffer.
        RuxDataBufferDestruct(&bytes);
        e->isValid = true;
        e->decodeStarted = false;
        e->rtpSeq = seq;
        e->rtpTimestamp = ts;
        e->packetType = 24;
        e->receiveTime = clock_.Now() - age;
        e->isIntraPart = l.intra;
        e->tLevel = l.t;
        e->dLevel = l.d;
        e->qLevel = l.q;
        // Always set here; a test that wants a packet without level information clears it
        // afterwards.
        e->haveLevelInfo = true;
        // One flag of Layer switches both groups. The index, picture id and layer flags below are
        // filled in either way.
        e->haveIdrIdAndTl0PicIdx = e->haveStartEndFlags = l.y;
        e->tl0PicIdx = l.tl0;
        e->idrPicId = l.idr;
        e->layerStart = l.s;
        e->layerEnd = l.e;
        return e;
    }
    // Two spatial layers (0, 0) and (1, 0) at temporal id 0, both active and targeted.
    static void TwoTl0Layers(RuxSvcDecoder* d)
    {
        // Tests that want a single layer call this first and then lower activeLayers and
        // targetLayers to 1.
        d->numTIds = 1;
        d->sLayerTable[0].count = 2;
        d->sLayerTable[0].dLevel[0] = 0;
        d->sLayerTable[0].qLevel[0] = 0;
        d->sLayerTable[0].dLevel[1] = 1;
        d->sLayerTable[0].qLevel[1] = 0;
        d->activeLayers = d->targetLayers = 2;
    }
    // Sets the state of a stream in which everything up to lastDecoded has been received and
    // decoded, with one frame at curTs as both the current and the TL0 frame. No temporal level is
    // being waited for, so no packet is refused for that reason.
    static void Decoding(RuxSvcDecoder* d, uint16_t lastDecoded, uint32_t curTs)
    {
        d->haveDecoded = true;
        d->lastDecodedSeq = lastDecoded;
        d->tLayerNeeded = RUX_SVC_DECODER_NEED_NOTHING;
        d->curFrameTimestamp = d->tl0Timestamp = curTs;
        d->haveLatestReceived = true;
        d->latestReceivedSeq = lastDecoded;
        d->latestReceivedTimestamp = curTs;
    }
};

// Packet 12 arrives while 11 is missing. The AVC scan stops at 11 and leaves one decode, while the
// SVC scan passes over the gap and decodes 12 as well.
TEST_F(SvcDecoderDispatch, MissingNumberStopsOnlyAvc)
{
    struct Row
    {
        const char* codec;
        Bytes intra;
        Bytes next;
        size_t decodes;
    };
    Layer l0;
    l0.s = true;
    Layer li = l0;
    li.intra = true;
    const Row rows[] = {{"H264", kIdr, kSlice, 1}, {"H264-SVC", SvcStap(li), SvcStap(l0), 2}};
    for (const Row& row : rows)
    {
        ASSERT_TRUE(Build(row.codec));
        // The rows compare differences, so calls recorded by an earlier row do not matter.
        const size_t before = scripted_.Calls().size();
        Feed(10, 3000, row.intra);
        Feed(12, 6000, row.next);  // 11 is missing
        EXPECT_EQ(scripted_.Calls().size() - before, row.decodes) << row.codec;
    }
}

// With 100 decoded last, the scan for packet 105 begins at 101. An intra start at 103 raises that
// to 103, as the numbers before it are no longer wanted.
TEST_F(SvcDecoderDispatch, ScanStart)
{
    struct Row
    {
        bool intraStart;
        const char* line;
    };
    for (const Row& row :
         {Row{false,
              "Received RTP packet seq 105 from source 7; processing packets from 101 to 105."},
          Row{true,
              "Received RTP packet seq 105 from source 7; processing packets from 103 to 105."}})
    {
        ASSERT_TRUE(Build());
        With(
            [&](RuxSvcDecoder* d)
            {
                Decoding(d, 100, 9000);
                // Makes 105 the next number in order, although 101 to 104 are not in the cache.
                d->latestReceivedSeq = 104;
                d->haveIntraStartSeq = row.intraStart;
                d->intraStartSeq = 103;
            });
        LogCapture log;
        Feed(105, 9000, L0Stap());
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, row.line), 1u);
    }
}

// An AVC scan stuck 5 behind the newest packet asks for an intra frame; 4 behind does not.
TEST_F(SvcDecoderDispatch, AvcStallAsksIntra)
{
    // The second base takes the same steps across the wrap: the scan sticks at 65534 and the
    // newest packet is 3, which is again a distance of 5.
    for (uint16_t base : {uint16_t{1000}, uint16_t{65533}})
    {
        ASSERT_TRUE(Build("H264"));
        const size_t firs = Firs();
        const size_t before = scripted_.Calls().size();
        Feed(base, 3000, kIdr);
        uint32_t ts = 3000;
        // Starts at 2, so base + 1 is never sent. The last packet of this loop is 4 ahead of the
        // gap, which is still within the limit.
        for (uint16_t k = 2; k <= 5; ++k) Feed(static_cast<uint16_t>(base + k), ts += 3000, kSlice);
        EXPECT_EQ(Firs() - firs, 0u) << base;
        LogCapture log;
        const uint16_t stuck = static_cast<uint16_t>(base + 1);
        const uint16_t latest = static_cast<uint16_t>(base + 6);
        Feed(latest, ts += 3000, kSlice);
        EXPECT_EQ(Firs() - firs, 1u) << base;
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Seq " + std::to_string(stuck) +
                                              " failed/missing, more than 4 from latest seq " +
                                              std::to_string(latest) +
                                              " for AVC source 7.  Requesting Intra."),
                  1u);
        // Only the IDR packet before the gap reached the codec.
        EXPECT_EQ(scripted_.Calls().size() - before, 1u);
    }
}

// Fragments of 1000, 1000 and 500 bytes join into one unit of 1 + 998 + 998 + 498 bytes: the
// rebuilt header, then each fragment's payload in order.
TEST_F(SvcDecoderDispatch, FuAReassembly)
{
    ASSERT_TRUE(Build("H264"));
    const Bytes parts[] = {FuA(0x65, true, false, 1000, 0x11), FuA(0x65, false, false, 1000, 0x22),
                           FuA(0x65, false, true, 500, 0x33)};
    Bytes expected{0x65};
    // Each fragment starts with its FU indicator and FU header. These two bytes are not part of
    // the rebuilt unit.
    for (const Bytes& p : parts) expected.insert(expected.end(), p.begin() + 2, p.end());
    ASSERT_EQ(expected.size(), 2495u);
    LogCapture log;
    for (uint16_t i = 0; i < 3; ++i) Feed(20 + i, 3000, parts[i]);
    const auto calls = scripted_.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].nal, expected);
    // Logged twice, once each when 20 and 21 arrive. Packet 22 brings the end bit, and the run is
    // decoded.
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                        "Didn't find last fragment of LI slice ts=3000 from source 7 "
                        "after seq 20: ignoring"),
              2u);
    // The decode of the run releases all three packets, not just the first.
    for (uint16_t seq = 20; seq < 23; ++seq) EXPECT_FALSE(Holds(seq)) << seq;
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "RTP seq 20+ timestamp 3000 type 5 succeeded"), 1u);

    // A second start bit breaks the run: what begins at 30 is never decoded and not retried.
    Feed(30, 6000, FuA(0x65, true, false, 100, 0x44));
    // The run from 30 to 32 has an end bit and so gets as far as reassembly, where
    // AssembleFragments meets the start bit on 31 and gives up.
    Feed(31, 6000, FuA(0x65, true, false, 100, 0x55));
    Feed(32, 6000, FuA(0x65, false, true, 100, 0x66));
    Feed(33, 9000, kSlice);  // another scan over the run
    // Byte 0 is the rebuilt header, so byte 1 is the first payload byte. A value of 0x44 there
    // would show a unit that begins with packet 30.
    for (const auto& call : scripted_.Calls()) EXPECT_NE(call.nal[1], 0x44);
    // The flag left behind by the failed attempt is still set after the later scan.
    With([](RuxSvcDecoder* d) { EXPECT_TRUE(GetCacheEntry(d, 30)->decodeStarted); });
}

// The TL0 chain of the base layer: latest index 5 of IDR picture 3, at timestamp 9000.
TEST_F(SvcDecoderDispatch, Tl0Index)
{
    ASSERT_TRUE(Build());
    struct Row
    {
        const char* what;
        uint8_t t;
        uint8_t tl0;
        uint16_t idr;
        uint32_t ts;
        int32_t completed;
        uint8_t latest;
        bool passes;
        size_t firs;
    };
    // A level 0 packet passes only with the index after the latest one, counted modulo 256, so 0
    // follows 255. A level 1 packet must carry the latest index itself, and the base layer of that
    // TL0 frame must be complete. The latest index used again at another timestamp is the one row
    // that requests an intra frame.
    const Row rows[] = {
        {"T0 two ahead", 0, 7, 3, 15000, 1, 5, false, 0},
        {"T1 of the TL0 frame, base layer not complete", 1, 5, 3, 12000, 0, 5, false, 0},
        {"T1 of the TL0 frame, base layer complete", 1, 5, 3, 12000, 1, 5, true, 0},
        {"T0 next index", 0, 6, 3, 15000, 1, 5, true, 0},
        {"T0 next index across 255", 0, 0, 3, 15000, 1, 255, true, 0},
        {"T1 of a new TL0 frame", 1, 6, 3, 12000, 1, 5, false, 0},
        {"T0 same index, other timestamp", 0, 5, 3, 15000, 1, 5, false, 1},
        {"other IDR picture", 0, 6, 4, 15000, 1, 5, false, 0},
    };
    for (const Row& row : rows)
    {
        const size_t firs = Firs();
        With(
            [&](RuxSvcDecoder* d)
            {
                TwoTl0Layers(d);
                // With one layer left, a completed count of 1 means that the whole TL0 frame is
                // there.
                d->activeLayers = d->targetLayers = 1;
                d->haveLatestTl0PicIdx[0] = true;
                d->latestTl0PicIdx[0] = row.latest;
                d->latestIdrPicId[0] = 3;
                d->tl0Timestamp = 9000;
                d->tl0LayersCompleted = row.completed;
                Layer l;
                l.t = row.t;
                l.tl0 = row.tl0;
                l.idr = row.idr;
                EXPECT_EQ(CheckTl0Index(d, Place(d, 50, row.ts, l)), row.passes) << row.what;
            });
        EXPECT_EQ(Firs() - firs, row.firs) << row.what;
    }
    // A TL0 packet that breaks the chain stops the scan; a higher level one lets it go on.
    With(
        [&](RuxSvcDecoder* d)
        {
            // With 49 decoded last, packet 50 is the next one in order, so the index alone decides
            // the outcome.
            Decoding(d, 49, 9000);
            d->latestReceivedTimestamp = 15000;
            TwoTl0Layers(d);
            d->haveLatestTl0PicIdx[0] = true;
            d->latestTl0PicIdx[0] = 5;
            d->latestIdrPicId[0] = 3;
            Layer l;
            // Index 7 after 5 means that TL0 frame 6 is missing.
            l.tl0 = 7;
            l.idr = 3;
            Place(d, 50, 15000, l);
            EXPECT_FALSE(ProcessCachedPacket(d, 50));
            l.t = 1;
            // Placed anew, so that the second check starts from a full entry whatever the first
            // one did to it.
            Place(d, 50, 15000, l);
            EXPECT_TRUE(ProcessCachedPacket(d, 50));
        });
}

// Levels 1 to 3 expire after 70, 50 and 30 ms; level 0, levels from 4 and intra packets never.
TEST_F(SvcDecoderDispatch, PacketAge)
{
    ASSERT_TRUE(Build());
    struct Row
    {
        uint8_t t;
        bool intra;
        uint64_t ageMs;
        bool passes;
    };
    // The limits include their last millisecond: at level 2 an age of 50 passes and 51 does not.
    // The same 51 passes at level 1, where the limit is 70. The long ages are one hour.
    const Row rows[] = {
        {2, false, 51, false},     {2, false, 50, true},      {1, false, 51, true},
        {1, false, 71, false},     {3, false, 31, false},     {0, false, 3600000, true},
        {4, false, 3600000, true}, {7, false, 3600000, true}, {0, true, 3600000, true},
    };
    for (const Row& row : rows)
    {
        With(
            [&](RuxSvcDecoder* d)
            {
                Decoding(d, 60, 9000);
                Layer l;
                l.t = row.t;
                l.intra = row.intra;
                RuxSvcDecoderCacheEntry* e =
                    Place(d, 61, 6000, l, RuxTimeFromMilliseconds(row.ageMs));
                EXPECT_EQ(CheckPacketAge(d, e), row.passes) << int(row.t) << " " << row.ageMs;
                EXPECT_EQ(CacheEntryHasPayload(e), row.passes) << "a stale packet is dropped";
            });
    }
}

// While slices of (9000, d 0) decode, another slice of them is dispatched at once; a slice of
// layer 1 waits and stops the scan until the decode ends.
TEST_F(SvcDecoderDispatch, SlicesJoinTheRunningDecode)
{
    // The first decode is held on one of the three threads, which leaves room for the dispatcher
    // action and for the second slice at the same time.
    ASSERT_TRUE(Build());
    SharePool(3);
    With(
        [](RuxSvcDecoder* d)
        {
            Decoding(d, 99, 6000);
            TwoTl0Layers(d);
            d->tl0LayersCompleted = 2;
        });
    // Has to be set before the packet is sent, or the decode could be over before it is held.
    scripted_.HoldNext();
    Send(100, 9000, L0Stap());
    ASSERT_TRUE(scripted_.WaitHeld());
    WaitDispatched();
    Send(101, 9000, L0Stap());
    ASSERT_TRUE(RuxTestWaitFor([this] { return scripted_.Calls().size() == 2; }));
    WaitDispatched();
    // The codec call is recorded before the task takes back its count. Without this wait the log
    // line below could report 2 active tasks instead of 1.
    ASSERT_TRUE(RuxTestWaitFor(
        [this] { return With([](RuxSvcDecoder* d) { return d->packetsDecoding == 1; }); }));
    LogCapture log;
    // Same timestamp but spatial layer 1, so it may not run beside slices of layer 0.
    Send(102, 9000, L0Stap(1));
    WaitDispatched();
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                        "Not decoding S0 packet seq 102 ts 9000 length 37 from source 7: 1 decode "
                        "tasks active of frame with ts 9000 d=0 q=0."),
              1u);
    EXPECT_EQ(scripted_.Calls().size(), 2u);
    // The packet belongs to the frame being decoded, so it is only waiting and is not remembered
    // as late.
    EXPECT_FALSE(With([](RuxSvcDecoder* d) { return d->haveLateSeq; }));
    scripted_.Release();
    WaitIdle();
    // No further packet arrives to start a scan, so a wakeup is needed to pick up 102.
    RuxSvcDecoderWakeupDispatcher(&d_);
    WaitIdle();
    ASSERT_EQ(scripted_.Calls().size(), 3u);
}

// A further layer of the TL0 frame, refused while a later frame decodes, is remembered as late.
TEST_F(SvcDecoderDispatch, LateTl0Layer)
{
    ASSERT_TRUE(Build());
    struct Row
    {
        uint8_t d;
        int32_t tl0Completed;
        bool late;
    };
    // Two layers are active. With one completed, layer 1 is the missing one and counts as late.
    // With both completed nothing is missing, and layer 0 is not late because it is the one
    // already there.
    for (const Row& row : {Row{1, 1, true}, Row{1, 2, false}, Row{0, 1, false}})
    {
        With(
            [&](RuxSvcDecoder* d)
            {
                Decoding(d, 80, 12000);
                TwoTl0Layers(d);
                d->tl0Timestamp = 9000;
                d->tl0LayersCompleted = row.tl0Completed;
                d->haveLateSeq = false;
                // Stands in for a running decode of the later frame at 12000; no task exists.
                d->packetsDecoding = 1;
                d->decodingTimestamp = 12000;
                Layer l;
                l.d = row.d;
                bool isLateTl0 = false;
                EXPECT_FALSE(CheckCurrentDecode(d, Place(d, 77, 9000, l), &isLateTl0));
                EXPECT_EQ(isLateTl0, row.late);
                EXPECT_EQ(d->haveLateSeq, row.late);
                EXPECT_TRUE(!row.late || d->lateSeq == 77);
                // Must go back to 0 before the decoder is destroyed, or StopDispatching would wait
                // for a release that no task makes.
                d->packetsDecoding = 0;
            });
    }
}

TEST_F(SvcDecoderDispatch, DecodeFailures)
{
    ASSERT_TRUE(Build());
    struct Row
    {
        uint8_t t;
        uint32_t status;
        uint32_t level;
        const char* tail;
        uint32_t needed;
        size_t firs;
    };
    // A missing reference at level 2 asks for level 1 and sends no intra request. At level 0 it
    // sets 8, which admits intra packets only, and sends one request. Status 47 leaves the 9 that
    // Decoding set, although the packet is at level 2.
    const Row rows[] = {
        {2, 15, RUX_LOG_INFO, ".", 1, 0},
        {0, 15, RUX_LOG_ERROR, ".", 8, 1},
        {2, 47, RUX_LOG_INFO, ".  (Ignored.)", 9, 0},
    };
    uint16_t seq = 200;
    uint32_t ts = 90000;
    for (const Row& row : rows)
    {
        // Renewed for each row, because a level needed after the row before could keep this packet
        // from the codec.
        With([&](RuxSvcDecoder* d) { Decoding(d, static_cast<uint16_t>(seq - 1), ts); });
        // The answer has to be queued before Feed, since the packet can reach the codec within
        // that call.
        scripted_.QueueAnswer(row.status, 0);
        const size_t firs = Firs();
        LogCapture log;
        Layer l;
        l.t = row.t;
        Feed(seq, ts += 3000, SvcSlice(l));
        const std::string line = std::string("Decode L") + char('0' + row.t) +
                                 " source 7 length 24 RTP seq " + std::to_string(seq) + " ts " +
                                 std::to_string(ts) +
                                 " type 20 failed: " + RuxH264GetStatusString(row.status) +
                                 " (Err #" + std::to_string(row.status) + ")" + row.tail;
        EXPECT_EQ(log.Count(row.level, line), 1u) << line;
        EXPECT_EQ(With([](RuxSvcDecoder* d) { return d->tLayerNeeded; }), row.needed);
        EXPECT_EQ(Firs() - firs, row.firs);
        EXPECT_FALSE(Holds(seq)) << "marked decoded whatever the status";
        ++seq;
    }
}

// Every lost packet makes the next ones fail for a missing reference: the failure is logged once a
// second with the count, while each packet is still handled (marked decoded, intra requested).
TEST_F(SvcDecoderDispatch, AFloodOfDecodeFailuresIsLoggedOnceASecondWithTheCount)
{
    // The first batch fails at 300 to 1299 and logs only the first of them. The failure at 1300 is
    // one second later and reports the other 999. Its timestamp is 90000 + 1001 * 3000 = 3093000.
    ASSERT_TRUE(Build());
    LogCapture log("info");
    uint16_t seq = 300;
    uint32_t ts = 90000;
    auto fail = [&](int count)
    {
        for (int i = 0; i < count; ++i, ++seq)
        {
            // The failure before this one left the decoder waiting for an intra frame. Without
            // this reset the next packet would be refused and the codec never asked.
            With([&](RuxSvcDecoder* d) { Decoding(d, static_cast<uint16_t>(seq - 1), ts); });
            scripted_.QueueAnswer(15, 0);
            Layer l;
            Feed(seq, ts += 3000, SvcSlice(l));
            // A failure that is not logged must still release its packet.
            ASSERT_FALSE(Holds(seq));
        }
    };
    const std::string failed = "failed: Missing a reference frame (Err #15).";
    fail(1000);
    EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, failed), 1u);
    clock_.Advance(RuxTimeFromSeconds(1));
    fail(1);
    const std::vector<std::string> lines = log.Messages(RUX_LOG_ERROR, failed);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Decode L0 source 7 length 24 RTP seq 300 ts 93000 type 20 " + failed);
    EXPECT_EQ(lines[1], "Decode L0 source 7 length 24 RTP seq 1300 ts 3093000 type 20 " + failed +
                            " (999 more since the last report)");
}

// Decode tasks still queued when destruction begins end without decoding.
TEST_F(SvcDecoderDispatch, StopBeforeDestruction)
{
    ASSERT_TRUE(Build("H264"));
    // With a single thread, the held decode keeps everything else in the queue.
    SharePool(1);
    scripted_.HoldNext();
    Send(1, 3000, kIdr);
    ASSERT_TRUE(scripted_.WaitHeld());
    Send(2, 6000, kSlice);  // its dispatcher action waits behind the held decode
    built_ = false;
    // Destruction waits for the held decode, and that is let go further down in this test, so it
    // needs a thread of its own.
    std::thread destruct([this] { RuxSvcDecoderDestruct(&d_); });
    // The decode may be released only after the stop has begun; otherwise packet 2 could be
    // decoded in the ordinary way.
    ASSERT_TRUE(
        RuxTestWaitFor([this] { return With([](RuxSvcDecoder* d) { return d->stopping; }); }));
    scripted_.Release();
    destruct.join();
    // Only packet 1 reached the codec. A task for packet 2 would find stopping set in
    // DecoderProcessPacket and end there.
    EXPECT_EQ(scripted_.Calls().size(), 1u);
}
}  // namespace

namespace
{
// The temporal level needed: 9 lets everything through, 8 only intra packets, 0..6 the levels up
// to it. A refused packet above level 0 loses its bytes; a refused TL0 packet stays cached.
TEST_F(SvcDecoderDispatch, TemporalLevelNeeded)
{
    ASSERT_TRUE(Build());
    struct Row
    {
        uint32_t needed;
        uint8_t t;
        bool intra;
        bool passes;
        const char* tail;
    };
    // With level 1 needed, level 2 is refused while 1 and 0 pass. For the rows that pass, the tail
    // is the part common to the refusals, so a count of 0 shows that no refusal was logged.
    const Row rows[] = {
        {1, 2, false, false, "tLayer 1 is needed.  Discarding."},
        {1, 1, false, true, "is needed"},
        {1, 0, false, true, "is needed"},
        {8, 0, false, false, "tLayer I is needed.  Preserving in buffer."},
        {8, 0, true, true, "is needed"},
        {9, 5, false, true, "is needed"},
    };
    for (const Row& row : rows)
    {
        LogCapture log;
        With(
            [&](RuxSvcDecoder* d)
            {
                Decoding(d, 60, 9000);
                d->tLayerNeeded = row.needed;
                Layer l;
                l.t = row.t;
                l.intra = row.intra;
                RuxSvcDecoderCacheEntry* e = Place(d, 61, 9000, l);
                EXPECT_EQ(CheckTLayer(d, e), row.passes) << row.needed << " " << int(row.t);
                // The bytes remain if the packet passed or is at level 0. With 8 needed, the level
                // 0 packet is refused and still keeps its payload.
                EXPECT_EQ(CacheEntryHasPayload(e), row.passes || row.t == 0);
            });
        EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, row.tail), row.passes ? 0u : 1u) << row.tail;
    }
}

// Before anything was decoded only an intra packet of the base layer, or one without layer
// information, may start decoding.
TEST_F(SvcDecoderDispatch, FirstDecodeNeedsBaseIntra)
{
    ASSERT_TRUE(Build());
    struct Row
    {
        bool intra;
        uint8_t d;
        uint8_t q;
        bool levelInfo;
        bool passes;
    };
    const Row rows[] = {
        {true, 0, 0, true, true},   {true, 1, 0, true, false}, {true, 0, 1, true, false},
        {false, 0, 0, true, false}, {true, 0, 0, false, true},
    };
    for (const Row& row : rows)
    {
        With(
            [&](RuxSvcDecoder* d)
            {
                // Decoding is not called here, so haveDecoded still has the value from Build and
                // the rule for the first decode applies.
                Layer l;
                l.intra = row.intra;
                l.d = row.d;
                l.q = row.q;
                RuxSvcDecoderCacheEntry* e = Place(d, 5, 3000, l);
                // Overrides what Place has set. The last row shows that an intra packet passes
                // without level information.
                e->haveLevelInfo = row.levelInfo;
                // Starts as true, so that the check further down proves CheckDQLayer writes the
                // value itself, whether the packet passes or not.
                bool isLateTl0 = true;
                EXPECT_EQ(CheckDQLayer(d, e, &isLateTl0), row.passes);
                EXPECT_FALSE(isLateTl0);
            });
    }
}
}  // namespace
