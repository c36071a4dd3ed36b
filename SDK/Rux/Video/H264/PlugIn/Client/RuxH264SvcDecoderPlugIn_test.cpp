// The decoder plug-in over the recording receiver and the scripted decoder: construction by codec,
// the operation table, byte counting, retransmissions, SEI handling for the tracker, intra
// requests of the tracker and the withdrawal of requests at destruction.

#include "RuxH264SvcDecoderPlugIn.h"

#include "RuxBitstream.h"
#include "RuxH264Sei.h"
#include "RuxLogCapture.h"
#include "RuxSvcDecoderTesting.h"

using namespace svctest;

namespace
{
// An SEI NAL unit of one message: payload type, then what the codec's writer puts out (payload
// size and payload), then the RBSP stop bit.
Bytes SeiNal(uint8_t type, const std::function<uint32_t(RuxBitstream*)>& write)
{
    uint8_t buffer[512] = {};
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, buffer, sizeof buffer);
    const uint32_t bits = write(&bs);
    EXPECT_GT(bits, 0u);
    Bytes out = {0x06, type};
    out.insert(out.end(), buffer, buffer + (bits + 7) / 8);
    out.push_back(0x80);
    return out;
}
// Scalability information with one layer: t 0, d 0, q 0.
Bytes SseiNal()
{
    RuxH264ScalabilityInfo info;
    EXPECT_TRUE(RuxH264ScalabilityInfoConstruct(&info, 1, RuxAllocatorGetDefault()));
    Bytes out = SeiNal(24, [&](RuxBitstream* bs) { return RuxPutSeiScalabilityInfo(bs, &info); });
    RuxH264ScalabilityInfoDestruct(&info);
    return out;
}
Bytes LnpNal()
{
    RuxH264LayersNotPresent lnp;
    const uint16_t ids[1] = {3};
    RuxH264LayersNotPresentConstruct(&lnp, 1, ids);
    return SeiNal(28, [&](RuxBitstream* bs) { return RuxPutSeiLayersNotPresent(bs, &lnp); });
}
Layer IntraLayer(uint8_t tl0 = 0, uint16_t idr = 0)
{
    Layer l;
    l.intra = true;
    l.s = l.e = true;
    l.tl0 = tl0;
    l.idr = idr;
    return l;
}
// An intra start: the PACSI, the scalability information and a slice.
Bytes IntraStap(const Layer& l)
{
    return Stap({Pacsi(l), SseiNal(), SvcSlice(l)});
}

class SvcDecoderPlugIn : public SvcDecoderFixture
{
protected:
    ~SvcDecoderPlugIn() override { DeletePlugIn(); }

    bool NewPlugIn(const char* codecName = "H264-SVC", uint32_t clockRate = 90000)
    {
        DeletePlugIn();
        RuxAllocator* allocator = RuxAllocatorGetDefault();
        RuxSourceConstruct(&psource_, RUX_SOURCETYPE_VIDEO, 7, allocator);
        RuxMediaConstruct(&pcodec_, 96, codecName, allocator);
        RuxMediaSetClockRate(&pcodec_, clockRate);
        receiver_.source = &psource_;
        haveDescriptions_ = true;
        decoder_ = RuxH264SvcDecoderPlugInGetOps()->create(&psource_, &pcodec_, receiver_.Get(),
                                                           nullptr, allocator);
        if (decoder_)
            RuxH264SvcDecoderPlugInFromDecoder(decoder_)->baseSvcDecoder.codecCalls =
                scripted_.Table();
        return decoder_ != nullptr;
    }
    void DeletePlugIn()
    {
        if (decoder_)
            RuxH264SvcDecoderPlugInGetOps()->destroy(decoder_);
        decoder_ = nullptr;
        if (!haveDescriptions_)
            return;
        RuxMediaDestruct(&pcodec_);
        RuxSourceDestruct(&psource_);
        haveDescriptions_ = false;
    }
    RuxSvcDecoder* Svc() { return &RuxH264SvcDecoderPlugInFromDecoder(decoder_)->baseSvcDecoder; }
    bool Decode(uint16_t seq, uint32_t ts, const Bytes& bytes)
    {
        TestPacket packet(seq, ts, bytes);
        const bool ok = RuxH264SvcDecoderPlugInGetOps()->receivePacket(decoder_, &packet.header,
                                                                       &packet.payload);
        EXPECT_TRUE(WaitDecoderIdle(Svc()));
        return ok;
    }
    // Bytes counted per dependency layer class.
    std::vector<std::pair<uint64_t, uint64_t>> Counted() const
    {
        std::vector<std::pair<uint64_t, uint64_t>> out;
        for (const auto& call : receiver_.record.Calls())
            if (call.service == RuxReceiverService::AddReceivedBytes)
                out.push_back({call.values[0], call.values[1]});
        return out;
    }

    RuxSource psource_;
    RuxMedia pcodec_;
    bool haveDescriptions_ = false;
    RuxDecoder* decoder_ = nullptr;
};

TEST_F(SvcDecoderPlugIn, ConstructionByCodec)
{
    {
        LogCapture log;
        EXPECT_FALSE(NewPlugIn("H264-SVC", 48000));
        EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                            "Unsupported clock rate 48000 for H.264 decoder, should be 90000"),
                  1u);
    }
    const struct
    {
        const char* name;
        bool avc;
        uint32_t layers;
        uint32_t cacheSize;
    } cases[] = {{"H264", true, 1, 0}, {"H264-SVC", false, 6, 1024}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(NewPlugIn(c.name));
        const RuxDecoderPlugInOps* ops = RuxH264SvcDecoderPlugInGetOps();
        EXPECT_EQ(Svc()->isAvc, c.avc);
        EXPECT_EQ(Svc()->maxSLayers, c.layers);
        EXPECT_EQ(ops->getPacketCacheSize(decoder_), c.cacheSize);
        EXPECT_EQ(ops->control, nullptr);
        EXPECT_EQ(ops->getCodecVersion(decoder_), 3u);
        ops->setCodecVersion(decoder_, 99);
        EXPECT_EQ(ops->getCodecVersion(decoder_), 3u);
    }
}

TEST_F(SvcDecoderPlugIn, UntrackedPacketsCountForLayerZeroAndDecode)
{
    ASSERT_TRUE(NewPlugIn());
    Layer noY = IntraLayer();
    noY.y = false;
    noY.d = 1;
    const struct
    {
        const char* what;
        Bytes bytes;
        const char* reason;
        bool decodes;  // a first FU-A fragment waits for the rest
    } cases[] = {
        {"single NAL unit", Nal(0x65, 40), "not a STAP-A.", true},
        {"FU-A", FuA(0x65, true, false, 40), "not a STAP-A.", false},
        {"PACSI without Y", SvcStap(noY), "no PACSI (or PACSI without Y bit).", true},
        {"unparsable SEI", Stap({Pacsi(IntraLayer()), {0x06, 24, 0x40, 0x12, 0x80}}),
         "error parsing SEI.", true},
    };
    uint16_t seq = 100;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        LogCapture log;
        const size_t callsBefore = scripted_.Calls().size();
        const size_t countedBefore = Counted().size();
        EXPECT_TRUE(Decode(seq, 3000u * seq, c.bytes));
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Not tracking SVC packet rtpSeq " + std::to_string(seq) +
                                               " received for source 7: " + c.reason),
                  1u);
        ASSERT_EQ(Counted().size(), countedBefore + 1);
        EXPECT_EQ(Counted().back(), std::make_pair(uint64_t{0}, uint64_t{c.bytes.size()}));
        EXPECT_EQ(scripted_.Calls().size() > callsBefore, c.decodes);
        seq += 10;
    }
}

TEST_F(SvcDecoderPlugIn, RetransmissionIsCountedAndNotDecoded)
{
    ASSERT_TRUE(NewPlugIn());
    Layer l = IntraLayer();
    l.d = 1;
    const Bytes stap = IntraStap(l);
    EXPECT_TRUE(Decode(500, 9000, stap));
    const size_t calls = scripted_.Calls().size();
    LogCapture log;
    EXPECT_TRUE(Decode(500, 9000, stap));
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                        "RTP packet seq=500 (timestamp 9000) is a retransmission for source 7: "
                        "ignoring."),
              1u);
    EXPECT_EQ(scripted_.Calls().size(), calls);
    const auto counted = Counted();
    ASSERT_EQ(counted.size(), 2u);
    EXPECT_EQ(counted[1], std::make_pair(uint64_t{1}, uint64_t{stap.size()}));
}

TEST_F(SvcDecoderPlugIn, SeiOrderDecidesWhatReachesTheTracker)
{
    const struct
    {
        std::vector<Bytes> seis;
        const char* suffix;
    } cases[] = {
        {{LnpNal(), SseiNal()}, ", I, SSEI"},
        {{SseiNal(), LnpNal()}, ", I, SSEI, LNPSEI"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.suffix);
        ASSERT_TRUE(NewPlugIn());
        std::vector<Bytes> units = {Pacsi(IntraLayer())};
        units.insert(units.end(), c.seis.begin(), c.seis.end());
        units.push_back(SvcSlice(IntraLayer()));
        LogCapture log;
        EXPECT_TRUE(Decode(40, 9000, Stap(units)));
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                            std::string("Tracking SVC packet rtpSeq 40 received for source 7: t 0, "
                                        "d 0, q 0, idr 0, tl0 0, S, E") +
                                c.suffix),
                  1u);
    }
}

TEST_F(SvcDecoderPlugIn, InconsistentPacketAsksForIntra)
{
    ASSERT_TRUE(NewPlugIn());
    Layer l = IntraLayer();
    l.intra = false;
    LogCapture log;
    EXPECT_TRUE(Decode(40, 9000, Stap({Pacsi(l), SseiNal(), SvcSlice(l)})));
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                        "Tracker reported inconsistency while tracking SVC packet rtpSeq 40 "
                        "received for source 7.  Requesting Intra."),
              1u);
    EXPECT_EQ(Firs(), 1u);
}

TEST_F(SvcDecoderPlugIn, PurgedRequestsAskForIntraTentativeOnesDoNot)
{
    ASSERT_TRUE(NewPlugIn());
    receiver_.boolResult = false;  // the receiver has no pending request of its own
    {
        // A first packet that is no intra start (a join in mid-stream) asks for no packet before
        // it, which were sent before this receiver began, and asks for an intra frame once.
        // Before, all 1023 numbers before it were requested and no intra frame.
        LogCapture log;
        Layer first;
        first.s = first.e = true;
        EXPECT_TRUE(Decode(2000, 9000, SvcStap(first)));
        EXPECT_EQ(Count(RuxReceiverService::SendNack), 0u);
        EXPECT_EQ(Firs(), 1u);
        // A jump past the window (held until the next number follows it) leaves them without
        // any report or intra request.
        EXPECT_TRUE(Decode(2000 + 1099, 18000, IntraStap(IntraLayer(1, 1))));
        EXPECT_TRUE(Decode(2000 + 1100, 18000, IntraStap(IntraLayer(1, 1))));
        EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "not needed for source 7"), 0u);
        EXPECT_EQ(Count(RuxReceiverService::SendNack), 0u);
        EXPECT_EQ(Firs(), 1u);
    }
    // A gap inside the window is needed; a jump past the window purges it with an intra request.
    Layer p;
    p.tl0 = 2;
    p.idr = 1;
    p.s = p.e = false;
    const size_t nacks = Count(RuxReceiverService::SendNack);
    EXPECT_TRUE(Decode(3102, 21000, SvcStap(p)));
    EXPECT_EQ(Count(RuxReceiverService::SendNack), nacks + 1);
    const size_t firs = Firs();
    LogCapture log;
    EXPECT_TRUE(Decode(3102 + 1099, 30000, IntraStap(IntraLayer(3, 2))));
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "not needed for source 7"), 0u);
    EXPECT_TRUE(Decode(3102 + 1100, 30000, IntraStap(IntraLayer(3, 2))));
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                        "SVC tracker indicated RTP packet 3101 not needed for source 7: purged.  "
                        "Requesting Intra."),
              1u);
    EXPECT_GE(Firs(), firs + 1);
}

// A copy of a genuine packet with its number moved a whole window or more ahead, among a stream
// with losses: the plug-in decodes, requests and counts exactly what it does for the genuine
// packets alone. Before, the copy became the tracker's and the receive cache's newest number:
// every later genuine packet was a "retransmission" (never decoded) and 1023 numbers around the
// copy were requested.
TEST_F(SvcDecoderPlugIn, ForgedNumberAheadLeavesTheStreamAlone)
{
    struct Outcome
    {
        size_t decodes, nacks, firs, tooOld, retransmissions;
    };
    const auto run = [&](uint16_t offset)
    {
        EXPECT_TRUE(NewPlugIn());
        receiver_.boolResult = false;
        LogCapture log;
        const size_t decodes = scripted_.Calls().size();
        const size_t nacks = Count(RuxReceiverService::SendNack);
        const size_t firs = Firs();
        uint16_t seq = 65000;  // across the wrap
        Decode(seq, 3000, IntraStap(IntraLayer()));
        for (uint8_t k = 1; k < 120; ++k)
        {
            ++seq;
            if (k % 17 == 5)
                continue;  // lost
            Layer l;
            l.s = l.e = true;
            l.tl0 = k;
            EXPECT_TRUE(Decode(seq, 3000u * (k + 1), SvcStap(l)));
            if (k == 40 && offset)
            {
                EXPECT_TRUE(
                    Decode(static_cast<uint16_t>(seq + offset), 3000u * (k + 1), SvcStap(l)));
            }
        }
        return Outcome{scripted_.Calls().size() - decodes,
                       Count(RuxReceiverService::SendNack) - nacks, Firs() - firs,
                       log.CountContaining(RUX_LOG_INFO, "too old for receive cache"),
                       log.CountContaining(RUX_LOG_DEBUG, "is a retransmission for source 7")};
    };
    const Outcome plain = run(0);
    EXPECT_GT(plain.decodes, 100u);
    EXPECT_GT(plain.nacks, 0u);
    for (const uint16_t offset : {1024, 3000, 20000, 32767})
    {
        SCOPED_TRACE(offset);
        const Outcome forged = run(offset);
        EXPECT_EQ(forged.decodes, plain.decodes);
        EXPECT_EQ(forged.nacks, plain.nacks);
        EXPECT_EQ(forged.firs, plain.firs);
        EXPECT_EQ(forged.tooOld, 0u);
        EXPECT_EQ(forged.retransmissions, 0u);
    }
}

// A run of forged packets a whole window or more away, in a numbering of their own, takes the
// tracker and the receive cache as a sender that started again would; once it stops, the genuine
// stream takes them back after two packets: every later genuine packet is decoded, none refused
// as too old or dropped as a retransmission. Before, after a run ahead by less than half the
// numbers, every later genuine packet was a "retransmission" and never decoded.
TEST_F(SvcDecoderPlugIn, GenuineStreamTakesTheStreamBackFromAForgedRun)
{
    struct Outcome
    {
        size_t decodes, tooOld, retransmissions;  // after the stream came back
    };
    const auto run = [&](uint16_t offset, uint8_t length)
    {
        EXPECT_TRUE(NewPlugIn());
        receiver_.boolResult = false;
        LogCapture log;
        const auto packet = [&](uint8_t tl0)
        {
            Layer l;
            l.s = l.e = true;
            l.tl0 = tl0;
            return SvcStap(l);
        };
        uint16_t seq = 65000;  // across the wrap
        Decode(seq, 3000, IntraStap(IntraLayer()));
        uint8_t k = 1;
        for (; k <= 40; ++k) EXPECT_TRUE(Decode(++seq, 3000u * (k + 1), packet(k)));
        for (uint8_t f = 0; f < length; ++f)  // copies of earlier packets, renumbered
        {
            const uint8_t tl0 = static_cast<uint8_t>(1 + f % 40);
            Decode(static_cast<uint16_t>(seq + 1 + f + offset), 3000u * (tl0 + 1), packet(tl0));
        }
        // The first genuine packets after the run give the stream back (the tracker holds the
        // first, the receive cache the second); the sender answers the intra request the run
        // caused.
        for (int n = 0; n < 3; ++n, ++k) Decode(++seq, 3000u * (k + 1), packet(k));
        clock_.AdvanceSeconds(2);  // past the rate limit of the messages counted
        const size_t tooOld = log.CountContaining(RUX_LOG_INFO, "too old for receive cache");
        const size_t retransmissions =
            log.CountContaining(RUX_LOG_DEBUG, "is a retransmission for source 7");
        const size_t decodes = scripted_.Calls().size();
        EXPECT_TRUE(Decode(++seq, 3000u * (k + 1), IntraStap(IntraLayer(k))));
        for (++k; k < 160; ++k) EXPECT_TRUE(Decode(++seq, 3000u * (k + 1), packet(k)));
        return Outcome{scripted_.Calls().size() - decodes,
                       log.CountContaining(RUX_LOG_INFO, "too old for receive cache") - tooOld,
                       log.CountContaining(RUX_LOG_DEBUG, "is a retransmission for source 7") -
                           retransmissions};
    };
    const Outcome plain = run(0, 0);
    EXPECT_GT(plain.decodes, 100u);
    struct Row
    {
        uint16_t offset;
        uint8_t length;
    };
    for (const Row& row : {Row{1024, 2}, Row{3000, 30}, Row{32767, 5}, Row{40000, 5}})
    {
        SCOPED_TRACE(testing::Message()
                     << "offset " << row.offset << ", run of " << static_cast<int>(row.length));
        const Outcome forged = run(row.offset, row.length);
        EXPECT_EQ(forged.decodes, plain.decodes);
        EXPECT_EQ(forged.tooOld, 0u);
        EXPECT_EQ(forged.retransmissions, 0u);
    }
}

// A forged run with jumped timestamps takes the decoder as the key picture the sender sent for
// its intra request comes: the key's first packet (its base layer) is held back as the first of
// the genuine stream's return and the forged copy of it decoded; the key's second packet takes the
// decoder back. That reset leaves it waiting for an intra picture whose start is gone, so it asks
// for another, whether the returning packet is an intra packet or not, and while it waits it asks
// again once a second. Before, a return on an intra packet asked for nothing and the genuine
// pictures after it waited for an intra picture that nobody asked for (a frozen far picture).
TEST_F(SvcDecoderPlugIn, ReturnFromAForgedRunOnTheKeyPictureAsksForAnother)
{
    for (const bool returnsOnIntra : {true, false})
    {
        SCOPED_TRACE(returnsOnIntra ? "returns on the key's second packet" : "returns on a P");
        ASSERT_TRUE(NewPlugIn());
        receiver_.boolResult = false;
        constexpr uint32_t kJump = 90000u * 600;
        const auto picture = [](uint8_t tl0, uint16_t idr = 0)
        {
            Layer l;
            l.s = l.e = true;
            l.tl0 = tl0;
            l.idr = idr;
            return SvcStap(l);
        };
        uint16_t seq = 1000;
        Decode(seq, 3000, IntraStap(IntraLayer()));
        uint8_t k = 1;
        for (; k <= 20; ++k) EXPECT_TRUE(Decode(++seq, 3000u * (k + 1), picture(k)));
        clock_.AdvanceSeconds(2);  // the jump's reset is due
        // Two forged copies, numbered ahead with their timestamps jumped, take the decoder.
        Decode(static_cast<uint16_t>(seq + 2000), 3000u * k + kJump, picture(k - 1));
        Decode(static_cast<uint16_t>(seq + 2003), 3000u * k + kJump, picture(k - 1));
        // The key picture: its base layer genuine (held back) and forged (decoded), then its
        // second layer genuine, which takes the decoder back.
        const uint32_t keyTs = 3000u * (k + 1);
        Layer base = IntraLayer(0, 1);
        Layer second = IntraLayer(0, 1);
        second.d = 1;
        Decode(++seq, keyTs, IntraStap(base));
        Decode(static_cast<uint16_t>(seq + 2006), keyTs + kJump, IntraStap(base));
        const size_t firs = Firs();
        if (returnsOnIntra)
            Decode(++seq, keyTs, IntraStap(second));
        else
            Decode(++seq, keyTs, picture(0, 1));
        // A second and more of genuine pictures of the key's, none of them intra.
        for (uint8_t tl0 = 1; tl0 < 60; ++tl0)
        {
            clock_.AdvanceMilliseconds(40);
            Decode(++seq, 3000u * (k + 1 + tl0), picture(tl0, 1));
        }
        k += 60;
        EXPECT_GE(Firs(), firs + 2) << "the decoder waits for an intra picture nobody asked for";
        // The sender's answer is decoded.
        const size_t decodes = scripted_.Calls().size();
        EXPECT_TRUE(Decode(++seq, 3000u * (k + 1), IntraStap(IntraLayer(0, 2))));
        EXPECT_GT(scripted_.Calls().size(), decodes);
    }
}

TEST_F(SvcDecoderPlugIn, DestructionWithdrawsOutstandingRequests)
{
    ASSERT_TRUE(NewPlugIn());
    receiver_.boolResult = false;
    EXPECT_TRUE(Decode(10, 9000, IntraStap(IntraLayer())));
    Layer p;
    p.tl0 = 1;
    EXPECT_TRUE(Decode(12, 12000, SvcStap(p)));
    const size_t cleared = Count(RuxReceiverService::ClearNack);
    LogCapture log;
    DeletePlugIn();
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                        "SVC tracker indicated RTP packet 11 not needed for source 7: tracker "
                        "destructed."),
              1u);
    EXPECT_EQ(Count(RuxReceiverService::ClearNack) - cleared, 1u);
}

TEST_F(SvcDecoderPlugIn, PayloadWithoutPacketBytes)
{
    ASSERT_TRUE(NewPlugIn());
    RuxRtpHeader header;
    RuxRtpHeaderConstruct(&header, RuxAllocatorGetDefault());
    RuxMediaPayload payload;
    RuxMediaPayloadConstruct(&payload, RuxAllocatorGetDefault());
    LogCapture log;
    EXPECT_FALSE(RuxH264SvcDecoderPlugInGetOps()->receivePacket(decoder_, &header, &payload));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Media payload missing packet payload"), 1u);
    RuxMediaPayloadDestruct(&payload);
    RuxRtpHeaderDestruct(&header);
}
}  // namespace
