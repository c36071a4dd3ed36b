// Repair of a received stream with a far end on the in-memory network under the test clock: NACK
// and retransmission (RFC 4588) on the secondary SSRC, ULP FEC (RFC 5109) on the secondary SSRC,
// and intra requests. The far end is a media-connection owner that sends prepared RTP; what our
// session sends back is read off the network and dissected with tshark.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "RuxClientFarEnd.h"
#include "RuxClientSessionFixture.h"
#include "RuxG711PlugIn.h"
#include "RuxLogCapture.h"
#include "RuxRtxPayload.h"
#include "RuxTsharkDissect.h"

using cltest::Description;
using cltest::Fields;
using cltest::kLocalPort;
using cltest::kRemotePort;
using mptest::Bytes;
using mptest::Packet;
using mptest::PacketFields;

namespace
{
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new cltest::ClientEnvironment);

constexpr uint32_t kSource = 0x5000;
constexpr uint32_t kSecondary = 0x5001;
constexpr uint8_t kRtx = 97;
constexpr uint8_t kFec = 100;

Bytes PayloadOf(uint16_t seq)
{
    return mptest::Pattern(200, static_cast<uint8_t>(seq));
}

class RepairTest : public cltest::MediaSessionTest
{
protected:
    void SetUp() override
    {
        MediaSessionTest::SetUp();
        RuxTransportAddress rtp = Address(kLocalPort);
        RuxTransportAddress rtcp = Address(kLocalPort + 1);
        Description ours(RUX_SOURCETYPE_VIDEO, &rtp, &rtcp, {{96, "H264", 90000}});
        ours.AddRtx(kRtx, 90000, 96);
        RuxTransportAddressDestruct(&rtp);
        RuxTransportAddressDestruct(&rtcp);
        video = RuxClientMediaSessionAddMediaConnection(&session, ours.get());
        rtp = Address(kRemotePort);
        rtcp = Address(kRemotePort + 1);
        far =
            std::make_unique<cltest::FarEnd>(Timers(), &rtp, &rtcp, RUX_SOURCETYPE_VIDEO,
                                             std::vector<Description::Codec>{{96, "H264", 90000}});
        RuxTransportAddressDestruct(&rtp);
        RuxTransportAddressDestruct(&rtcp);
        ASSERT_TRUE(video && far->connection());
        ASSERT_TRUE(far->Connect(&session, video));
        RuxMedia fec;
        RuxMediaConstructUlpFec(&fec, kFec, 90000, RuxAllocatorGetDefault());
        ASSERT_TRUE(RuxClientMediaSessionSetMedia(&session, RUX_SOURCETYPE_VIDEO, &fec));
        RuxMediaDestruct(&fec);
        script.packetCacheSize = 128;
        ASSERT_TRUE(RuxClientMediaSessionRegisterDecoderPlugIn(
            &session, "H264", &cltest::kScriptedDecoderOps, &script));
    }
    void TearDown() override
    {
        far.reset();
        MediaSessionTest::TearDown();
    }

    void Send(uint32_t ssrc, uint8_t pt, uint16_t seq, uint32_t ts, const Bytes& payload)
    {
        ASSERT_TRUE(far->Send(ssrc, pt, seq, ts, payload));
    }
    void SendMedia(uint16_t seq) { Send(kSource, 96, seq, 3000u * seq, PayloadOf(seq)); }
    void SendRtx(uint16_t rtxSeq, uint16_t original)
    {
        ASSERT_TRUE(far->SendRtx(kSecondary, kRtx, rtxSeq, original, 3000u * original,
                                 PayloadOf(original)));
    }
    // Moves time in 1 ms steps with the timer loop run and the network delivering.
    void Run(uint32_t ms)
    {
        for (uint32_t t = 0; t < ms; ++t)
        {
            clock.AdvanceMilliseconds(1);
            ASSERT_TRUE(clock.WaitForIdle(1));
            network.Pump();
        }
    }
    // RTCP datagrams our session sent to the far end.
    std::vector<Bytes> OurRtcp()
    {
        return cltest::FarEnd::SentOn(network, "127.0.0.1:" + std::to_string(kLocalPort + 1),
                                      "127.0.0.1:" + std::to_string(kRemotePort + 1));
    }
    std::vector<Bytes> WithFeedback(uint8_t type, uint8_t fmt)
    {
        return cltest::FarEnd::WithFeedback(OurRtcp(), type, fmt);
    }
    std::vector<uint16_t> DecodedSeqs()
    {
        std::vector<uint16_t> out;
        for (const auto& p : script.Packets()) out.push_back(p.seq);
        return out;
    }

    std::unique_ptr<cltest::FarEnd> far;
    RuxMediaConnection* video = nullptr;
};

TEST_F(RepairTest, NackedPacketsComeBackAsRetransmissionsAndClearTheirNacks)
{
    ASSERT_NE(Register(RUX_SOURCETYPE_VIDEO, kSource, kSecondary), nullptr);
    // The decoder asks for 6, 7 and 8 when 9 follows 5.
    script.onPacket = [](RuxDecoder* d, const RuxRtpHeader* h)
    {
        if (RuxRtpHeaderGetSequenceNumber(h) != 9 || RuxRtpHeaderGetSsrc(h) != kSource)
            return;
        for (uint16_t seq : {6, 7, 8}) EXPECT_TRUE(RuxDecoderSendNack(d, seq));
    };
    for (uint16_t seq : {1, 2, 3, 4, 5, 9}) SendMedia(seq);
    Run(60);
    for (uint16_t seq : {6, 7, 8})
        EXPECT_TRUE(
            RuxClientMediaSessionIsNackPending(&session, RUX_SOURCETYPE_VIDEO, kSource, seq));
    // The RTCP session carries outstanding NACKs in its next regular report (and once more in the
    // early feedback that follows it).
    for (int i = 0; i < 700 && WithFeedback(205, 1).empty(); ++i) Run(10);
    const std::vector<Bytes> nacks = WithFeedback(205, 1);
    ASSERT_FALSE(nacks.empty());
    std::vector<TsharkDatagram> datagrams;
    for (const Bytes& n : nacks) datagrams.push_back({n, true});
    std::vector<TsharkDissection> d;
    std::string error;
    ASSERT_TRUE(RuxTsharkDissect(
        datagrams,
        {"rtcp.rtpfb.fmt", "rtcp.mediassrc", "rtcp.rtpfb.nack_pid", "rtcp.rtpfb.nack_blp"}, 40400,
        ::testing::TempDir(), &d, &error))
        << error;
    ASSERT_EQ(d.size(), nacks.size());
    for (const TsharkDissection& one : d)
    {
        EXPECT_FALSE(one.malformed);
        // One FCI, PID 6 with BLP 0x0003; tshark lists every packet it names under the PID.
        EXPECT_EQ(one["rtcp.rtpfb.nack_pid"], (std::vector<std::string>{"6", "7", "8"}));
        EXPECT_EQ(one["rtcp.rtpfb.nack_blp"], std::vector<std::string>{"0x0003"});
        EXPECT_EQ(one["rtcp.mediassrc"], std::vector<std::string>{"0x00005000"});
    }

    // The retransmissions reach the decoder as the originals.
    uint16_t rtxSeq = 500;
    for (uint16_t seq : {6, 7, 8}) SendRtx(rtxSeq++, seq);
    Run(5);
    EXPECT_EQ(DecodedSeqs(), (std::vector<uint16_t>{1, 2, 3, 4, 5, 9, 6, 7, 8}));
    for (const auto& p : script.Packets())
    {
        SCOPED_TRACE(p.seq);
        EXPECT_EQ(p.payloadType, 96u);
        EXPECT_EQ(p.ssrc, kSource);
        EXPECT_EQ(p.bytes, PayloadOf(p.seq));
    }
    for (uint16_t seq : {6, 7, 8})
        EXPECT_FALSE(
            RuxClientMediaSessionIsNackPending(&session, RUX_SOURCETYPE_VIDEO, kSource, seq));
    // Cleared: later reports ask for nothing.
    const size_t sent = nacks.size();
    for (int i = 0; i < 600; ++i) Run(10);
    EXPECT_EQ(WithFeedback(205, 1).size(), sent);
}

TEST_F(RepairTest, ARetransmissionBeforeAnyPrimaryPacketIsDropped)
{
    ASSERT_NE(Register(RUX_SOURCETYPE_VIDEO, kSource, kSecondary), nullptr);
    LogCapture log("error");
    SendRtx(500, 3);
    Run(2);
    EXPECT_TRUE(script.Packets().empty());
    EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                        "Received secondary packets before primary packets (payload type 97 from "
                        "source 20480)"),
              1u);
}

TEST_F(RepairTest, FecOnTheSecondarySsrcRecoversEveryWithheldPacketWithoutANack)
{
    ASSERT_NE(Register(RUX_SOURCETYPE_VIDEO, kSource, kSecondary), nullptr);
    std::vector<uint16_t> withheld;
    // Three groups of four media packets; the third packet of each is not sent.
    for (uint16_t group = 0; group < 3; ++group)
    {
        std::vector<uint16_t> seqs;
        for (uint16_t i = 0; i < 4; ++i) seqs.push_back(static_cast<uint16_t>(10 + 4 * group + i));
        withheld.push_back(seqs[2]);
        ASSERT_TRUE(far->SendFecGroup(kSource, 96, seqs, {seqs[2]}, kSecondary, kFec,
                                      static_cast<uint16_t>(900 + group), PayloadOf,
                                      [](uint16_t seq) { return 3000u * seq; }));
        Run(5);
    }
    Run(300);
    std::vector<uint16_t> decoded = DecodedSeqs();
    for (uint16_t seq : withheld)
        EXPECT_NE(std::find(decoded.begin(), decoded.end(), seq), decoded.end()) << seq;
    for (const auto& p : script.Packets())
    {
        SCOPED_TRACE(p.seq);
        EXPECT_EQ(p.ssrc, kSource);
        EXPECT_EQ(p.bytes, PayloadOf(p.seq));
    }
    EXPECT_EQ(decoded.size(), 12u);
    RuxClientReceiverStatistics stats;
    ASSERT_TRUE(RuxClientMediaSessionGetReceiverStatistics(&session, kSource, &stats));
    EXPECT_EQ(stats.fecRecovered, 3u);
    EXPECT_TRUE(WithFeedback(205, 1).empty());
}

// With a decoder that asks for every gap at once, FEC recovery clears each request before any
// report carries it; withholding the FEC packets as well shows the same decoder's requests leave.
TEST_F(RepairTest, FecRecoveryClearsTheRequestsOfADecoderThatAsksForEveryGap)
{
    struct Case
    {
        const char* what;
        bool sendFec;
    };
    const Case cases[] = {{"with FEC", true}, {"FEC withheld too", false}};
    uint32_t source = 0x5100;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const size_t sentBefore = OurRtcp().size();
        script.nackOnGaps = true;
        {
            std::lock_guard<std::mutex> l(script.mutex);
            script.packets.clear();
            script.nacksAsked.clear();
        }
        ASSERT_NE(Register(RUX_SOURCETYPE_VIDEO, source, source + 1), nullptr);
        std::vector<uint16_t> withheld;
        // Three groups of four media packets; the third packet of each is not sent.
        for (uint16_t group = 0; group < 3; ++group)
        {
            std::vector<uint16_t> seqs;
            for (uint16_t i = 0; i < 4; ++i)
                seqs.push_back(static_cast<uint16_t>(10 + 4 * group + i));
            withheld.push_back(seqs[2]);
            if (c.sendFec)
            {
                ASSERT_TRUE(far->SendFecGroup(source, 96, seqs, {seqs[2]}, source + 1, kFec,
                                              static_cast<uint16_t>(900 + group), PayloadOf,
                                              [](uint16_t seq) { return 3000u * seq; }));
            }
            else
            {
                for (uint16_t seq : seqs)
                    if (seq != seqs[2])
                        Send(source, 96, seq, 3000u * seq, PayloadOf(seq));
            }
            Run(5);
        }
        // The decoder asked for each withheld packet once, as the gap showed.
        EXPECT_EQ(script.NacksAsked(), withheld);
        // Ten seconds: regular reports, which would carry any outstanding request, go out.
        for (int i = 0; i < 1000; ++i) Run(10);
        std::vector<Bytes> sent = OurRtcp();
        sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(sentBefore));
        size_t reports = 0;
        for (uint8_t blocks = 1; blocks <= 2; ++blocks)
            reports += cltest::FarEnd::WithFeedback(sent, 201, blocks).size();
        EXPECT_GE(reports, 1u);
        const std::vector<Bytes> nacks = cltest::FarEnd::WithFeedback(sent, 205, 1);
        RuxClientReceiverStatistics stats;
        ASSERT_TRUE(RuxClientMediaSessionGetReceiverStatistics(&session, source, &stats));
        std::vector<uint16_t> decoded = DecodedSeqs();
        std::sort(decoded.begin(), decoded.end());
        if (c.sendFec)
        {
            std::vector<uint16_t> all;
            for (uint16_t seq = 10; seq < 22; ++seq) all.push_back(seq);
            EXPECT_EQ(decoded, all);
            for (const auto& p : script.Packets())
            {
                SCOPED_TRACE(p.seq);
                EXPECT_EQ(p.ssrc, source);
                EXPECT_EQ(p.bytes, PayloadOf(p.seq));
            }
            EXPECT_EQ(stats.fecRecovered, 3u);
            EXPECT_TRUE(nacks.empty());
            for (uint16_t seq : withheld)
                EXPECT_FALSE(
                    RuxClientMediaSessionIsNackPending(&session, RUX_SOURCETYPE_VIDEO, source, seq))
                    << seq;
        }
        else
        {
            EXPECT_EQ(decoded.size(), 9u);
            EXPECT_EQ(stats.fecRecovered, 0u);
            ASSERT_FALSE(nacks.empty());
            std::vector<TsharkDissection> d;
            std::string error;
            ASSERT_TRUE(cltest::FarEnd::DissectRtcp(
                {nacks.back()}, {"rtcp.mediassrc", "rtcp.rtpfb.nack_pid"}, 40700, &d, &error))
                << error;
            ASSERT_EQ(d.size(), 1u);
            EXPECT_EQ(d[0]["rtcp.mediassrc"], std::vector<std::string>{"0x00005102"});
            EXPECT_EQ(d[0]["rtcp.rtpfb.nack_pid"], (std::vector<std::string>{"12", "16", "20"}));
        }
        source += 2;
    }
}

TEST_F(RepairTest, IntraRequestsGoOutOnceAsFirOrThroughSlotTwelve)
{
    ASSERT_NE(Register(RUX_SOURCETYPE_VIDEO, kSource, kSecondary), nullptr);
    script.onPacket = [](RuxDecoder* d, const RuxRtpHeader*)
    {
        RuxDecoderSendFir(d);
        RuxDecoderSendFir(d);  // one is pending: nothing more
    };
    SendMedia(1);
    Run(60);
    // The early feedback right away; the request stays outstanding in later reports until the
    // decoder clears it.
    const std::vector<Bytes> firs = WithFeedback(206, 4);
    ASSERT_FALSE(firs.empty());
    std::vector<TsharkDissection> d;
    std::string error;
    ASSERT_TRUE(cltest::FarEnd::DissectRtcp({firs[0]}, {"rtcp.psfb.fmt", "rtcp.psfb.fir.fci.ssrc"},
                                            40500, &d, &error))
        << error;
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0]["rtcp.psfb.fmt"], std::vector<std::string>{"4"});
    EXPECT_EQ(d[0]["rtcp.psfb.fir.fci.ssrc"], std::vector<std::string>{"0x00005000"});
    EXPECT_TRUE(RuxClientMediaSessionIsFirPending(&session, RUX_SOURCETYPE_VIDEO, kSource));
    RuxClientReceiverStatistics stats;
    ASSERT_TRUE(RuxClientMediaSessionGetReceiverStatistics(&session, kSource, &stats));
    EXPECT_EQ(stats.firRequests, 1u);

    // With slot 12 set the request goes to the owner instead.
    static std::vector<uint32_t> asked;
    asked.clear();
    RuxClientMediaSessionSetSendFirCallback(&session,
                                            [](RuxClientMediaSession*, uint32_t id)
                                            {
                                                asked.push_back(id);
                                                return true;
                                            });
    script.onPacket = [](RuxDecoder* d, const RuxRtpHeader*) { RuxDecoderSendFir(d); };
    ASSERT_NE(Register(RUX_SOURCETYPE_VIDEO, 0x6000), nullptr);
    Send(0x6000, 96, 1, 0, PayloadOf(1));
    Run(60);
    EXPECT_EQ(asked, std::vector<uint32_t>{0x6000});
    EXPECT_FALSE(RuxClientMediaSessionIsFirPending(&session, RUX_SOURCETYPE_VIDEO, 0x6000));
}
}  // namespace

namespace
{
TEST_F(RepairTest, LossFractionComesFromTheNackTrackerOrFromTheLastReportInterval)
{
    struct Case
    {
        const char* what;
        uint32_t cacheSize;  // the decoder's NACK window; 0: not NACK-tracked
        uint32_t source;
        uint32_t expected;  // units of 2^-32
    };
    // Sequence numbers 1..10 with 4 and 5 lost. The tracker is made with the window, which the
    // receiver sets while the first packet goes to the new decoder, so it sees 2..10 (2 of 9
    // lost); the report interval covers all ten (2 of 10).
    const Case cases[] = {
        {"NACK-tracked", 128, 0x7000, static_cast<uint32_t>((uint64_t{2} << 32) / 9)},
        {"report interval", 0, 0x7100, static_cast<uint32_t>((uint64_t{2} << 32) / 10)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        script.packetCacheSize = c.cacheSize;
        ASSERT_NE(Register(RUX_SOURCETYPE_VIDEO, c.source), nullptr);
        for (uint16_t seq = 1; seq <= 10; ++seq)
            if (seq != 4 && seq != 5)
                Send(c.source, 96, seq, 3000u * seq, PayloadOf(seq));
        Run(5);
        RuxClientReceiverStatistics stats;
        ASSERT_TRUE(RuxClientMediaSessionGetReceiverStatistics(&session, c.source, &stats));
        if (c.cacheSize == 0)
        {
            EXPECT_EQ(stats.lossFraction, 0u);  // no report yet
            // The next regular report closes the interval.
            for (int i = 0; i < 700 && stats.lossFraction == 0; ++i)
            {
                Run(10);
                ASSERT_TRUE(RuxClientMediaSessionGetReceiverStatistics(&session, c.source, &stats));
            }
        }
        EXPECT_EQ(stats.lossFraction, c.expected);
        EXPECT_EQ(stats.packetsReceived, 8u);
    }
}
}  // namespace

namespace
{
// An audio session with the PCMU decoder, whose sources no NACK tracker follows: their loss comes
// from the reception report our session sends.
class PcmuLossTest : public cltest::MediaSessionTest
{
protected:
    void SetUp() override
    {
        MediaSessionTest::SetUp();
        RuxTransportAddress rtp = Address(kLocalPort);
        RuxTransportAddress rtcp = Address(kLocalPort + 1);
        Description ours(RUX_SOURCETYPE_AUDIO, &rtp, &rtcp, {{0, "PCMU", 8000}});
        RuxTransportAddressDestruct(&rtp);
        RuxTransportAddressDestruct(&rtcp);
        audio = RuxClientMediaSessionAddMediaConnection(&session, ours.get());
        rtp = Address(kRemotePort);
        rtcp = Address(kRemotePort + 1);
        far = std::make_unique<cltest::FarEnd>(Timers(), &rtp, &rtcp, RUX_SOURCETYPE_AUDIO,
                                               std::vector<Description::Codec>{{0, "PCMU", 8000}});
        RuxTransportAddressDestruct(&rtp);
        RuxTransportAddressDestruct(&rtcp);
        ASSERT_TRUE(audio && far->connection());
        ASSERT_TRUE(far->Connect(&session, audio));
        ASSERT_TRUE(RuxClientMediaSessionRegisterDecoderPlugIn(
            &session, "PCMU", RuxG711DecoderPlugInGetOps(), nullptr));
    }
    void TearDown() override
    {
        far.reset();
        MediaSessionTest::TearDown();
    }
    void Run(uint32_t ms)
    {
        for (uint32_t t = 0; t < ms; ++t)
        {
            clock.AdvanceMilliseconds(1);
            ASSERT_TRUE(clock.WaitForIdle(1));
            network.Pump();
        }
    }

    std::unique_ptr<cltest::FarEnd> far;
    RuxMediaConnection* audio = nullptr;
};

TEST_F(PcmuLossTest, LossFractionComesFromTheLastReportInterval)
{
    constexpr uint32_t kPcmu = 0x7200;
    ASSERT_NE(Register(RUX_SOURCETYPE_AUDIO, kPcmu), nullptr);
    // Ten 20 ms frames of mu-law silence with 4 and 5 lost.
    for (uint16_t seq = 1; seq <= 10; ++seq)
    {
        if (seq == 4 || seq == 5)
            continue;
        ASSERT_TRUE(far->Send(kPcmu, 0, seq, 160u * seq, Bytes(160, 0xFF)));
    }
    Run(5);
    RuxClientReceiverStatistics stats;
    ASSERT_TRUE(RuxClientMediaSessionGetReceiverStatistics(&session, kPcmu, &stats));
    EXPECT_EQ(stats.packetsReceived, 8u);
    EXPECT_EQ(stats.lossFraction, 0u);  // no report yet
    EXPECT_EQ(RuxClientMediaSessionGetNackedPacketCount(&session, RUX_SOURCETYPE_AUDIO, kPcmu), 0u);
    // The next regular report closes the interval: 2 of 10 lost.
    for (int i = 0; i < 700 && stats.lossFraction == 0; ++i)
    {
        Run(10);
        ASSERT_TRUE(RuxClientMediaSessionGetReceiverStatistics(&session, kPcmu, &stats));
    }
    EXPECT_EQ(stats.lossFraction, static_cast<uint32_t>((uint64_t{2} << 32) / 10));

    // The far end reads the same interval off the report block our session sent for the source.
    const std::vector<Bytes> reports = cltest::FarEnd::WithFeedback(
        cltest::FarEnd::SentOn(network, "127.0.0.1:" + std::to_string(kLocalPort + 1),
                               "127.0.0.1:" + std::to_string(kRemotePort + 1)),
        201, 1);
    ASSERT_FALSE(reports.empty());
    std::vector<TsharkDissection> d;
    std::string error;
    ASSERT_TRUE(cltest::FarEnd::DissectRtcp(
        {reports.back()}, {"rtcp.ssrc.identifier", "rtcp.ssrc.fraction"}, 40600, &d, &error))
        << error;
    ASSERT_EQ(d.size(), 1u);
    // One report block, for the source (the identifier field also names the SDES chunk's).
    ASSERT_FALSE(d[0]["rtcp.ssrc.identifier"].empty());
    EXPECT_EQ(d[0]["rtcp.ssrc.identifier"][0], "0x00007200");
    // 8-bit fixed point: the top byte of the statistics' 32-bit fraction.
    EXPECT_EQ(d[0]["rtcp.ssrc.fraction"],
              std::vector<std::string>{std::to_string(stats.lossFraction >> 24)});
    EXPECT_EQ(stats.lossFraction >> 24, 51u);
}
}  // namespace
