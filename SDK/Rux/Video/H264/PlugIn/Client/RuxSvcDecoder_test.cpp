// The receive cache as packet scripts: construction, the cache window, validation of received
// packets, intra requests, and the resets of a sender restart.

#include <memory>

#include "RuxLogCapture.h"
#include "RuxSvcDecoderTesting.h"
#include "RuxTestAllocator.h"

using namespace svctest;
using rux::svcdecoder::GetHeldEntry;

namespace
{
const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new PlugInEnvironment);

const Bytes kIdr = Nal(0x65);
const Bytes kSlice = Nal(0x41);

// A base-layer TL0 packet that is not intra, with its PACSI's Y flag.
Bytes L0(uint8_t tl0 = 0)
{
    Layer l;
    l.tl0 = tl0;
    return SvcStap(l);
}

class SvcDecoderCache : public SvcDecoderFixture
{
};

TEST_F(SvcDecoderCache, ConstructionByCodec)
{
    LogCapture log;
    ASSERT_FALSE(Build("H264-SVC", 48000));
    EXPECT_EQ(
        log.Count(RUX_LOG_ERROR, "Unsupported clock rate 48000 for H.264 decoder, should be 90000"),
        1u);
}

TEST_F(SvcDecoderCache, AvcModeByName)
{
    struct Row
    {
        const char* name;
        bool isAvc;
        uint32_t maxSLayers;
    };
    for (const Row& row : {Row{"H264", true, 1}, Row{"H264-SVC", false, 6}})
    {
        RuxSource source;
        RuxMedia codec;
        RuxSourceConstruct(&source, RUX_SOURCETYPE_APPLICATION, 9, RuxAllocatorGetDefault());
        RuxMediaConstruct(&codec, 96, row.name, RuxAllocatorGetDefault());
        RuxMediaSetClockRate(&codec, 90000);
        auto* d = new RuxSvcDecoder;
        ASSERT_NE(RuxSvcDecoderConstruct(d, &source, &codec, receiver_.Get(), &ops_, nullptr,
                                         RuxAllocatorGetDefault()),
                  nullptr);
        EXPECT_EQ(d->isAvc, row.isAvc) << row.name;
        EXPECT_EQ(d->maxSLayers, row.maxSLayers) << row.name;
        EXPECT_EQ(d->sourceType, 2u);
        EXPECT_EQ(d->sourceId, 9u);
        EXPECT_EQ(d->tLayerNeeded, 8u);
        RuxSvcDecoderDestruct(d);
        delete d;
        RuxMediaDestruct(&codec);
        RuxSourceDestruct(&source);
    }
    ASSERT_TRUE(Build());
}

// With the latest number L, L - 1023 is still cached and L - 1024 is refused, also when the window
// spans the wrap; the refused packet leaves the newer packet that shares its slot intact.
TEST_F(SvcDecoderCache, WindowEdge)
{
    ASSERT_TRUE(Build());
    struct Row
    {
        uint16_t latest;
    };
    uint32_t ts = 3000;
    // The first row's window spans the wrap; the second is reached by moving forward from it, a
    // jump that is taken once the number after the held one follows it. The refusal is logged
    // once a second.
    for (const Row& row : {Row{100}, Row{5000}})
    {
        clock_.AdvanceSeconds(1);
        LogCapture log;
        Feed(static_cast<uint16_t>(row.latest - 1), ts, L0());
        Feed(row.latest, ts, L0());
        const uint16_t inside = static_cast<uint16_t>(row.latest - 1023);
        const uint16_t outside = static_cast<uint16_t>(row.latest - 1024);
        Feed(inside, ts, L0());
        Feed(outside, ts, L0());
        EXPECT_TRUE(Holds(inside)) << inside;
        EXPECT_FALSE(With([&](RuxSvcDecoder* d) { return GetHeldEntry(d, outside) != nullptr; }));
        EXPECT_TRUE(Holds(row.latest)) << "the refused packet emptied the newer one in its slot";
        EXPECT_EQ(log.CountContaining(RUX_LOG_INFO,
                                      "sequence number is too old for receive cache "
                                      "(latest seq=" +
                                          std::to_string(row.latest) + ", cache size=1024)"),
                  1u);
        ts += 3000;
    }
}

// A jump beyond 5400000 ticks is held back; the packet after it that follows it resets the
// decoder and is kept.
TEST_F(SvcDecoderCache, TimestampJumpLimit)
{
    ASSERT_TRUE(Build());
    struct Row
    {
        int64_t step;
        bool resets;
    };
    uint16_t seq = 10;
    uint32_t ts = 1000000;
    for (const Row& row :
         {Row{5400000, false}, Row{5400001, true}, Row{-5400000, false}, Row{-5400001, true}})
    {
        Feed(seq++, ts, L0());
        const uint64_t generation = With([](RuxSvcDecoder* d) { return d->generation; });
        clock_.AdvanceSeconds(1);
        LogCapture log;
        ts = static_cast<uint32_t>(ts + row.step);
        Feed(seq++, ts, L0());
        EXPECT_NE(Holds(static_cast<uint16_t>(seq - 1)), row.resets) << row.step;
        EXPECT_EQ(With([](RuxSvcDecoder* d) { return d->generation; }), generation);
        Feed(seq++, ts, L0());
        EXPECT_EQ(With([](RuxSvcDecoder* d) { return d->generation; }) - generation,
                  row.resets ? 1u : 0u)
            << row.step;
        EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "Huge timestamp jump for source 7"),
                  row.resets ? 1u : 0u);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Reset decoder for source 7."), row.resets ? 1u : 0u);
        EXPECT_TRUE(Holds(static_cast<uint16_t>(seq - 1)));
    }
}

// Forged packets with timestamps far from the stream's among a genuine stream, none followed by
// another of its kind: none resets the decoder, every genuine packet is kept, and the held ones
// are logged once a second with the count.
TEST_F(SvcDecoderCache, TimestampJumpFloodDoesNotResetTheDecoder)
{
    ASSERT_TRUE(Build());
    LogCapture log("info");
    const uint64_t generation = With([](RuxSvcDecoder* d) { return d->generation; });
    uint16_t seq = 10;
    uint32_t ts = 1000000;
    uint32_t x = 99;
    for (int i = 0; i < 500; ++i)
    {
        Feed(seq, ts, L0());
        EXPECT_TRUE(Holds(seq)) << seq;
        ++seq;
        x = x * 1103515245u + 12345u;
        Feed(seq++, ts + 5400001u + x % 0x7F000000u, L0());
        ts += 3000;
    }
    EXPECT_EQ(With([](RuxSvcDecoder* d) { return d->generation; }), generation);
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "Huge timestamp jump"), 0u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Reset decoder for source 7."), 0u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Holding back RTP packet"), 1u);
    clock_.AdvanceSeconds(1);
    Feed(seq++, ts + 0x40000000u, L0());
    const std::vector<std::string> held = log.Messages(RUX_LOG_INFO, "Holding back RTP packet");
    ASSERT_EQ(held.size(), 2u);
    EXPECT_NE(held[1].find("(499 more since the last report)"), std::string::npos) << held[1];
}

// Pairs of forged packets that follow each other, among the genuine stream: the first pair takes
// the decoder, the genuine stream takes it back at once (its first packet held, the next kept),
// and the later pairs are held while the second lasts, every genuine packet kept. A second later
// one pair may take it again, and again only for its own length: at most two resets a second,
// one line each second.
TEST_F(SvcDecoderCache, TimestampJumpResetsAtMostOnceASecond)
{
    ASSERT_TRUE(Build());
    LogCapture log("warning");
    const uint64_t generation = With([](RuxSvcDecoder* d) { return d->generation; });
    uint16_t seq = 10;
    uint32_t ts = 1000000;
    constexpr uint32_t kForged = 0x60000000u;
    Feed(seq++, ts += 3000, L0());
    Feed(seq++, ts += 3000, L0());
    for (int second = 0; second < 2; ++second)
    {
        for (int i = 0; i < 200; ++i)
        {
            Feed(seq++, kForged, L0());
            Feed(seq++, kForged, L0());
            Feed(seq, ts += 3000, L0());
            EXPECT_EQ(Holds(seq), i > 0) << second << " " << i;
            ++seq;
            Feed(seq, ts += 3000, L0());
            EXPECT_TRUE(Holds(seq)) << second << " " << i;
            ++seq;
        }
        EXPECT_EQ(With([](RuxSvcDecoder* d) { return d->generation; }) - generation,
                  2u * (second + 1));
        EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "Huge timestamp jump"),
                  static_cast<size_t>(second + 1));
        clock_.AdvanceSeconds(1);
    }
}

// A run of forged packets takes the decoder and goes on among the genuine packets, one after each
// (their numbers following one another, their timestamps their own): the packets of the run must
// not end the probation of the genuine packet held on its way back, or the genuine stream stays
// out for as long as the run lasts. The genuine stream takes the decoder back with its second
// packet, every later one is kept, and the run is then held: two resets, whatever its length.
TEST_F(SvcDecoderCache, TimestampJumpRunAmongTheGenuinePacketsLetsTheStreamReturn)
{
    ASSERT_TRUE(Build());
    for (const uint16_t ahead : {3, 1024, 20000, 40000})
    {
        SCOPED_TRACE(ahead);
        LogCapture log("warning");
        const uint64_t generation = With([](RuxSvcDecoder* d) { return d->generation; });
        uint16_t seq = 10;
        uint32_t ts = 1000000;
        uint16_t forgedSeq = static_cast<uint16_t>(seq + 5 + ahead);
        uint32_t forgedTs = 0x60000000u;
        for (int i = 0; i < 5; ++i) Feed(seq++, ts += 3000, L0());
        Feed(forgedSeq++, forgedTs, L0());
        Feed(forgedSeq++, forgedTs, L0());
        EXPECT_EQ(With([](RuxSvcDecoder* d) { return d->generation; }) - generation, 1u);
        for (int i = 0; i < 100; ++i)
        {
            Feed(seq, ts += 3000, L0());
            EXPECT_EQ(Holds(seq), i > 0) << i;
            ++seq;
            Feed(forgedSeq, forgedTs += 3000, L0());
            EXPECT_FALSE(Holds(forgedSeq) && i > 0) << i;
            ++forgedSeq;
        }
        EXPECT_EQ(With([](RuxSvcDecoder* d) { return d->generation; }) - generation, 2u);
        EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "Huge timestamp jump"), 1u);
        clock_.AdvanceSeconds(1);
        ASSERT_TRUE(Build());
    }
}

// A copy of every genuine packet with its number moved the same whole cache or more ahead, each
// just after its original: the copies follow one another in their own numbering, but a genuine
// packet always comes between two of them, so the window never moves there and every genuine
// packet is cached. A run of numbers ahead with nothing between still moves it.
TEST_F(SvcDecoderCache, ShiftedCopiesAheadAmongTheGenuinePacketsAreHeld)
{
    ASSERT_TRUE(Build());
    for (const uint16_t offset : {1024, 5000, 32767})
    {
        SCOPED_TRACE(offset);
        LogCapture log("info");
        uint16_t seq = 100;
        uint32_t ts = 9000;
        for (int i = 0; i < 50; ++i, ++seq)
        {
            Feed(seq, ts += 3000, L0());
            EXPECT_TRUE(Holds(seq)) << i;
            Feed(static_cast<uint16_t>(seq + offset), ts, L0());
            EXPECT_FALSE(Holds(static_cast<uint16_t>(seq + offset))) << i;
        }
        EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "too old for receive cache"), 0u);
        // The sender's numbers start again ahead: two in a row.
        seq = static_cast<uint16_t>(seq + 5000);
        Feed(seq, ts += 3000, L0());
        Feed(static_cast<uint16_t>(seq + 1), ts += 3000, L0());
        EXPECT_TRUE(Holds(static_cast<uint16_t>(seq + 1)));
        ASSERT_TRUE(Build());
    }
}

// A copy of a genuine packet with its number a whole cache or more ahead is held back: the genuine
// packets after it are all cached, none is too old. Stale packets a sender repeats are refused
// with one line a second, with the count, and so is the intra request of their refusal.
TEST_F(SvcDecoderCache, ForgedNumberAheadIsHeldAndStalePacketsAreLoggedOnceASecond)
{
    ASSERT_TRUE(Build());
    LogCapture log("info");
    uint16_t seq = 3000;
    uint32_t ts = 9000;
    for (const uint16_t offset : {1024, 5000, 32767})
    {
        Feed(seq++, ts += 3000, L0());
        Feed(static_cast<uint16_t>(seq - 1 + offset), ts, L0());
        EXPECT_FALSE(Holds(static_cast<uint16_t>(seq - 1 + offset))) << offset;
        for (int i = 0; i < 5; ++i)
        {
            Feed(seq, ts += 3000, L0());
            EXPECT_TRUE(Holds(seq)) << offset << " " << seq;
            ++seq;
        }
    }
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "too old for receive cache"), 0u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "due to validation failure"), 0u);
    const std::vector<std::string> held = log.Messages(RUX_LOG_INFO, "Holding back RTP packet");
    ASSERT_EQ(held.size(), 1u);
    EXPECT_NE(held[0].find("sequence number jumps from the latest received seq=3000"),
              std::string::npos)
        << held[0];

    for (int i = 0; i < 300; ++i) Feed(static_cast<uint16_t>(seq - 1025 - i % 50), ts, L0());
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "too old for receive cache"), 1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "due to validation failure"), 1u);
    clock_.AdvanceSeconds(1);
    Feed(static_cast<uint16_t>(seq - 2000), ts, L0());
    const std::vector<std::string> stale = log.Messages(RUX_LOG_INFO, "too old for receive cache");
    ASSERT_EQ(stale.size(), 2u);
    EXPECT_NE(stale[1].find("(299 more since the last report)"), std::string::npos) << stale[1];
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO,
                                  "due to validation failure: requesting Intra. (299 more since "
                                  "the last report)"),
              1u);
}

// A jump of 2000 numbers (held until the next number follows it) invalidates every entry, each
// one still holding bytes with its message; a jump of 30000 walks no more than one cache length,
// in the purge and in the scan.
TEST_F(SvcDecoderCache, ForwardJumpInvalidatesEverything)
{
    ASSERT_TRUE(Build());
    for (uint16_t seq = 100; seq < 110; ++seq) Feed(seq, 9000, L0());
    {
        LogCapture log;
        Feed(2108, 9000, L0());
        EXPECT_FALSE(Holds(2108));
        Feed(2109, 9000, L0());
        EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG,
                                      "Cache entry has not been purged after cache cycled: source "
                                      "7, old L0 packet with RTP seq"),
                  10u);
        With(
            [](RuxSvcDecoder* d)
            {
                size_t valid = 0;
                for (size_t i = 0; i < RUX_SVC_DECODER_CACHE_SIZE; ++i)
                    valid += RuxVector_RuxSvcDecoderCacheEntryAt(&d->cache, i)->isValid;
                EXPECT_EQ(valid, 1u);
                EXPECT_EQ(d->lastPurgeWalk, 1023u);
            });
    }
    // Something decoded at 2110; then 30000 numbers later a base-layer packet arrives.
    Feed(2110, 12000, SvcStap({.intra = true, .s = true}));
    ASSERT_TRUE(With([](RuxSvcDecoder* d) { return d->haveDecoded && d->lastDecodedSeq == 2110; }));
    LogCapture log;
    Feed(32109, 15000, L0());
    Feed(32110, 15000, L0());
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "StartSeq - MaxSeq range is greater than cache size (start=2111, "
                        "max=32110, size=1024) for source 7.  Requesting Intra and marking "
                        "decoder as needing an I."),
              1u);
    // The scan still reached the new packet: it waits for the intra frame.
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "Not decoding L0 packet seq 32110 ts 15000"), 1u);
    With(
        [](RuxSvcDecoder* d)
        {
            EXPECT_EQ(d->lastPurgeWalk, 1023u);
            EXPECT_EQ(d->lastScanWalk, 1024u);
            EXPECT_EQ(d->tLayerNeeded, 8u);
        });
    EXPECT_EQ(Firs(), 1u);
}

// A second copy is ignored, before and after the first was decoded.
TEST_F(SvcDecoderCache, RetransmissionIgnored)
{
    ASSERT_TRUE(Build());
    Feed(40, 9000, L0());  // waits in the cache for an intra frame
    LogCapture log;
    Feed(40, 9000, L0());
    Feed(41, 12000, SvcStap({.intra = true, .s = true}));  // decoded
    ASSERT_FALSE(Holds(41));
    const size_t decodes = scripted_.Calls().size();
    Feed(41, 12000, SvcStap({.intra = true, .s = true}));
    EXPECT_EQ(scripted_.Calls().size(), decodes);
    EXPECT_EQ(
        log.Count(RUX_LOG_DEBUG, "Received retransmission of RTP seq 40 from source 7; ignoring."),
        1u);
    EXPECT_EQ(
        log.Count(RUX_LOG_DEBUG, "Received retransmission of RTP seq 41 from source 7; ignoring."),
        1u);
}

TEST_F(SvcDecoderCache, NoLayerInformationIsL0)
{
    ASSERT_TRUE(Build());
    LogCapture log;
    Feed(7, 3000, kSlice);
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO,
                  "RTP packet seq=7 ts=3000 from source 7: no layer information, assuming L0."),
        1u);
    With(
        [](RuxSvcDecoder* d)
        {
            const RuxSvcDecoderCacheEntry* e = GetHeldEntry(d, 7);
            ASSERT_NE(e, nullptr);
            EXPECT_FALSE(e->haveLevelInfo);
            EXPECT_EQ(e->tLevel + e->dLevel + e->qLevel, 0);
            EXPECT_EQ(e->packetType, 1u);
        });
    // A sender that never sends layer information: the first packet says so at INFO, the others
    // only at DEBUG, and the decoder's end gives the count.
    Feed(8, 6000, kSlice);
    Feed(9, 9000, kSlice);
    EXPECT_EQ(
        log.Count(RUX_LOG_DEBUG,
                  "RTP packet seq=9 ts=9000 from source 7: no layer information, assuming L0."),
        1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "no layer information"), 1u);
    Destroy();
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "Source 7: 3 RTP packets had no layer information and were taken as L0."),
              1u);
}

// Refusals: which log line, and whether an intra frame is asked for.
TEST_F(SvcDecoderCache, Refusals)
{
    ASSERT_TRUE(Build());
    Layer t1Intra;
    t1Intra.t = 1;
    t1Intra.intra = true;
    Layer t2;
    t2.t = 2;
    Layer l0;
    struct Row
    {
        const char* what;
        Bytes packet;
        const char* message;
        size_t firs;
    };
    const Row rows[] = {
        {"intra T1", SvcStap(t1Intra),
         "Discarding RTP packet seq=%u ts=3000 from source 7: Intra packet temporal level 1 != 0",
         1},
        {"T2 with an unsupported member", Stap({Pacsi(t2), Nal(0x7C)}),
         "Discarding STAP-A RTP packet seq=%u ts=3000 from source 7: NAL 1 is unsupported SVC "
         "packet type 28 (nal[0]=0x7c).",
         0},
        {"PACSI second", Stap({SvcSlice(l0), Pacsi(l0)}),
         "Discarding STAP-A RTP packet seq=%u ts=3000 from source 7: NAL 1 is unsupported SVC "
         "packet type 30 (nal[0]=0x7e).",
         1},
        {"FU-A with S and E", FuA(0x65, true, true, 40),
         "Discarding FU-A packet seq=%u ts=3000 from source 7: had both start and end set.", 1},
        {"empty", Bytes(),
         "Discarding RTP packet seq=%u ts=3000 from source 7: packet has zero-length payload.", 1},
    };
    // A sender may send every packet so: each line comes once a second, so every row starts as
    // if its second were new, and a repeat within the second is only counted.
    const auto forgetReports = [this]
    {
        With(
            [](RuxSvcDecoder* d)
            {
                for (RuxLogRateLimit& limit : d->payloadDiscardLog) RuxLogRateLimitReset(&limit);
            });
    };
    uint16_t seq = 300;
    for (const Row& row : rows)
    {
        forgetReports();
        char expected[256];
        for (int repeat = 0; repeat < 2; ++repeat)
        {
            LogCapture log;
            const size_t firs = Firs();
            Feed(seq, 3000, row.packet);
            std::snprintf(expected, sizeof expected, row.message, seq);
            EXPECT_EQ(log.Count(RUX_LOG_INFO, expected), repeat == 0 ? 1u : 0u)
                << row.what << " " << repeat;
            EXPECT_EQ(Firs() - firs, row.firs) << row.what << " " << repeat;
            EXPECT_FALSE(With([&](RuxSvcDecoder* d) { return GetHeldEntry(d, seq) != nullptr; }));
            ++seq;
        }
    }
}

// An intra packet queued behind a running decode promises an intra frame: a refused L0 packet
// processed meanwhile logs the request but sends none.
TEST_F(SvcDecoderCache, QueuedIntraHoldsBackFir)
{
    ASSERT_TRUE(Build("H264"));
    scripted_.HoldNext();
    Send(1, 3000, kIdr);
    ASSERT_TRUE(scripted_.WaitHeld());
    LogCapture log;
    Send(2, 6000, Bytes());  // an L0 packet refused by validation
    Send(3, 9000, kIdr);
    scripted_.Release();
    WaitIdle();
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "Discarded L0 packet 2 from source 7 due to validation failure: requesting "
                        "Intra."),
              1u);
    EXPECT_EQ(Firs(), 0u);
    EXPECT_EQ(Count(RuxReceiverService::ClearFir), 2u);
}

// A sender restart 61 s back while a decode runs: the reset raises the generation and the result
// of the decode that began before it is dropped.
TEST_F(SvcDecoderCache, BackwardJumpWhileDecoding)
{
    ASSERT_TRUE(Build("H264"));
    SharePool(2);
    const uint32_t before = 100000000;
    scripted_.HoldNext();
    Send(500, before, kIdr);
    ASSERT_TRUE(scripted_.WaitHeld());
    LogCapture log;
    const uint32_t after = before - 61 * 90000;
    Send(501, after, kIdr);  // held back until the next packet follows it
    Send(502, after, kIdr);
    ASSERT_TRUE(RuxTestWaitFor(
        [this]
        {
            return With([](RuxSvcDecoder* d)
                        { return d->generation == 1 && d->pendingDispatches == 0; });
        }));
    scripted_.Release();
    WaitIdle();
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "Dropping result of decoding LI source 7 RTP seq 500 ts 100000000: "
                        "decoder was reset while it ran."),
              1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "RTP seq 500 timestamp 100000000 type 5 succeeded"),
              0u);
    With(
        [&](RuxSvcDecoder* d)
        {
            EXPECT_FALSE(d->haveDecoded);
            EXPECT_EQ(d->latestReceivedTimestamp, after);
            EXPECT_TRUE(GetHeldEntry(d, 501) == nullptr);
            EXPECT_TRUE(GetHeldEntry(d, 502) != nullptr);
        });
    // The new stream goes on from its next intra frame, which the following slice asks for.
    Feed(503, after + 3000, kSlice);
    EXPECT_EQ(Firs(), 1u);
    Feed(504, after + 6000, kIdr);
    EXPECT_EQ(scripted_.Calls().back().timestamp, after + 6000);
    EXPECT_TRUE(With([](RuxSvcDecoder* d) { return d->haveDecoded; }));
}

// About 400 packets, each 5.4M samples after the one before, carry the newest timestamp half the
// serial space past an older cached entry: it then looks newer than the newest and is dropped as
// stale rather than decoded or trusted.
TEST_F(SvcDecoderCache, CraftedTimestampsMakeEntryStale)
{
    ASSERT_TRUE(Build());
    scripted_.SetAnswer(47, 0);  // results change nothing: the scan keeps starting at 10
    Feed(9, 1000000, SvcStap({.intra = true, .s = true}));
    scripted_.SetAnswer(0, 1);
    With(
        [](RuxSvcDecoder* d)
        {
            d->haveDecoded = true;
            d->lastDecodedSeq = 9;
            d->tLayerNeeded = RUX_SVC_DECODER_NEED_NOTHING;
        });
    Layer t1;
    t1.t = 1;
    Feed(10, 500000, SvcSlice(t1, 24, 0xEE));  // older than the current frame: waits
    ASSERT_TRUE(Holds(10));
    scripted_.SetAnswer(47, 0);
    LogCapture log;
    uint32_t ts = 1000000;
    for (uint16_t seq = 11; seq < 411; ++seq)
    {
        ts += 5400000;
        Feed(seq, ts, SvcSlice(t1));
    }
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Huge timestamp jump"), 0u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO,
                                  "Not decoding L1 packet seq 10 ts 500000 length 24 from source "
                                  "7: timestamp is newer than latest received timestamp"),
              1u);
    EXPECT_FALSE(Holds(10));
    for (const auto& call : scripted_.Calls()) EXPECT_NE(call.nal.back(), 0xEE);
}
}  // namespace

namespace
{
// A decode held while about 400 packets carry the newest timestamp half the serial space on: its
// result then looks newer than the newest received timestamp and is dropped, not applied.
TEST_F(SvcDecoderCache, ResultOverrunByTimestampsIsDropped)
{
    ASSERT_TRUE(Build("H264"));
    SharePool(2);
    scripted_.HoldNext();
    Send(1, 1000000, kIdr);
    ASSERT_TRUE(scripted_.WaitHeld());
    uint32_t ts = 1000000;
    for (uint16_t seq = 2; seq < 402; ++seq) Send(seq, ts += 5400000, kSlice);
    WaitDispatched();
    LogCapture log;
    scripted_.Release();
    WaitIdle();
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "Dropping result of decoding LI source 7 RTP seq 1 ts 1000000: timestamp "
                        "is newer than latest received timestamp."),
              1u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Huge timestamp jump"), 0u);
    EXPECT_FALSE(With([](RuxSvcDecoder* d) { return d->haveDecoded; }));
}
}  // namespace

namespace
{
// Any allocation of construction may fail: construction then answers null and leaves nothing
// behind. Once built, the receive path's record comes from the same allocator.
TEST_F(SvcDecoderCache, AllocationFailures)
{
    ASSERT_TRUE(Build());
    bool built = false;
    long k = 1;
    for (; !built && k < 5000; ++k)
    {
        RuxTestAllocator allocator;
        allocator.failOnce(k);
        auto d = std::make_unique<RuxSvcDecoder>();
        built = RuxSvcDecoderConstruct(d.get(), &source_, &codec_, receiver_.Get(), &ops_, nullptr,
                                       allocator.get()) != nullptr;
        if (built)
        {
            allocator.failOnce(1);
            TestPacket packet(1, 3000, kIdr);
            LogCapture log;
            EXPECT_FALSE(RuxSvcDecoderProcessPacket(d.get(), &packet.header, &packet.payload));
            EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Error allocating received packet info"), 1u);
            RuxSvcDecoderDestruct(d.get());
        }
        EXPECT_EQ(allocator.liveBlocks(), 0u) << k;
        EXPECT_EQ(allocator.badFrees(), 0u) << k;
    }
    EXPECT_TRUE(built);
    EXPECT_GT(k, 2) << "construction allocates";
}
// A steady stream dispatches every packet in the storage a finished one left: once one packet went
// through, fifty more are accepted and dispatched with every allocation of the decoder refused.
TEST_F(SvcDecoderCache, SteadyPacketsTakeTheirRecordsFromFinishedOnes)
{
    ASSERT_TRUE(Build());
    RuxTestAllocator allocator;
    auto d = std::make_unique<RuxSvcDecoder>();
    ASSERT_NE(RuxSvcDecoderConstruct(d.get(), &source_, &codec_, receiver_.Get(), &ops_, nullptr,
                                     allocator.get()),
              nullptr);
    {
        TestPacket packet(1, 3000, L0());
        ASSERT_TRUE(RuxSvcDecoderProcessPacket(d.get(), &packet.header, &packet.payload));
        ASSERT_TRUE(WaitDecoderIdle(d.get()));
    }
    allocator.failAfter(0);
    LogCapture log;
    for (uint16_t i = 0; i < 50; ++i)
    {
        TestPacket packet(static_cast<uint16_t>(2 + i), 3000 + 3000u * (i + 1), L0());
        ASSERT_TRUE(RuxSvcDecoderProcessPacket(d.get(), &packet.header, &packet.payload)) << i;
        ASSERT_TRUE(WaitDecoderIdle(d.get()));
    }
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Error allocating received packet info"), 0u);
    allocator.failAfter(-1);
    RuxSvcDecoderDestruct(d.get());
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
}
}  // namespace
