// The send path from an encoder's payloads to the wire, on the in-memory network under the test
// clock: a sending media session packetises what a recording encoder hands it (through the
// encoder's send service), protects it with ULP FEC (RFC 5109) on the secondary SSRC, and a
// receiving media session, fed the datagrams over a link the test makes lossy, recovers what the
// link lost.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RuxClientRecordingPlugIns.h"
#include "RuxClientSender.h"
#include "RuxClientSessionFixture.h"
#include "RuxG711PlugIn.h"
#include "RuxLogCapture.h"
#include "RuxMediaFrame.h"
#include "RuxPcmFrame.h"
#include "RuxRedPlugIn.h"
#include "RuxRtcpMemberData.h"
#include "RuxRtcpPacket.h"
#include "RuxRtpHeader.h"

using cltest::Description;
using cltest::kLocalPort;
using cltest::kRemotePort;
using mptest::Bytes;
namespace rec = cltest::recording;

// Every FEC payload the program encodes passes here (the link wraps the library's calls).
std::atomic<uint64_t> g_fecEncodes{0};
extern "C" bool
__real__Z28RuxUlpFecPacketEncodePayloadPK15RuxUlpFecPacketP13RuxDataBufferP12RuxAllocator(
    const RuxUlpFecPacket* packet, RuxDataBuffer* out, RuxAllocator* allocator);
extern "C" bool
__wrap__Z28RuxUlpFecPacketEncodePayloadPK15RuxUlpFecPacketP13RuxDataBufferP12RuxAllocator(
    const RuxUlpFecPacket* packet, RuxDataBuffer* out, RuxAllocator* allocator)
{
    g_fecEncodes.fetch_add(1);
    return __real__Z28RuxUlpFecPacketEncodePayloadPK15RuxUlpFecPacketP13RuxDataBufferP12RuxAllocator(
        packet, out, allocator);
}

namespace
{
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new cltest::ClientEnvironment);

constexpr uint32_t kSource = 1;
constexpr uint32_t kSecondary = 11;
constexpr uint8_t kVideoPt = 100;
constexpr uint8_t kFec = 120;
constexpr uint16_t kNowhere = kRemotePort + 100;  // where A's datagrams go: nobody listens

Bytes PayloadOf(size_t i)
{
    return mptest::Pattern(300 + 17 * i, static_cast<uint8_t>(i));
}

// One datagram A sent, as the test reads it.
struct Datagram
{
    uint16_t seq;
    uint32_t timestamp;
    uint32_t ssrc;
    uint8_t payloadType;
    bool marker;
    Bytes bytes;
};

// The fixture's session is B, the receiver (a scripted decoder, the "ulpfec" media); the test
// builds A, the sender, on the same network and clock with a recording encoder.
class SendPathTest : public cltest::MediaSessionTest
{
protected:
    void SetUp() override
    {
        MediaSessionTest::SetUp();
        rec::gSlotResult = 1;
        rec::TakeSlotCalls();
        b = Add(RUX_SOURCETYPE_VIDEO, {{kVideoPt, "H264-SVC", 90000}});
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(SetFecMedia(&session));
        ASSERT_TRUE(RuxClientMediaSessionRegisterDecoderPlugIn(
            &session, "H264-SVC", &cltest::kScriptedDecoderOps, &script));
        ASSERT_NE(Register(RUX_SOURCETYPE_VIDEO, kSource, kSecondary), nullptr);

        ASSERT_NE(RuxClientMediaSessionConstruct(&a, "a@example.net", "A", false, nullptr, Timers(),
                                                 allocator.get(), &owner),
                  nullptr);
        aBuilt = true;
        RuxClientMediaSessionSetSendBandwidthIfNoEstimate(&a, 100000000);
        RuxTransportAddress rtp = Address(kRemotePort);
        RuxTransportAddress rtcp = Address(kRemotePort + 1);
        Description ours(RUX_SOURCETYPE_VIDEO, &rtp, &rtcp, {{kVideoPt, "H264-SVC", 90000}});
        RuxTransportAddressDestruct(&rtp);
        RuxTransportAddressDestruct(&rtcp);
        aVideo = RuxClientMediaSessionAddMediaConnection(&a, ours.get());
        ASSERT_NE(aVideo, nullptr);
        ASSERT_TRUE(SetFecMedia(&a));
        rtp = Address(kNowhere);
        rtcp = Address(kNowhere + 1);
        Description far(RUX_SOURCETYPE_VIDEO, &rtp, &rtcp, {{kVideoPt, "H264-SVC", 90000}});
        RuxTransportAddressDestruct(&rtp);
        RuxTransportAddressDestruct(&rtcp);
        RuxVector_RuxConnection remotes;
        RuxVector_RuxConnectionConstructDefault(&remotes, RuxAllocatorGetDefault());
        RuxVector_RuxConnectionPushBack(&remotes, far.get());
        RuxClientMediaSessionApplyRemoteConnections(&a, &remotes, false);
        RuxVector_RuxConnectionDestruct(&remotes);
        RuxClientMediaSessionOnConnectivityDone(RuxMediaConnectionGetRtpSession(aVideo), true);

        ASSERT_TRUE(
            RuxClientMediaSessionRegisterEncoderPlugIn(&a, "H264-SVC", &rec::kEncoderOps, nullptr));
        RuxSource source;
        RuxSourceConstruct(&source, RUX_SOURCETYPE_VIDEO, kSource, RuxAllocatorGetDefault());
        RuxSourceSetSecondaryId(&source, kSecondary);
        uint32_t status = 99;
        sender = RuxClientMediaSessionRegisterLocalSource(&a, &source, nullptr, &status);
        RuxSourceDestruct(&source);
        ASSERT_NE(sender, nullptr);
        RuxMedia codec;
        RuxMediaConstruct(&codec, kVideoPt, "H264-SVC", RuxAllocatorGetDefault());
        RuxMediaSetClockRate(&codec, 90000);
        ASSERT_TRUE(RuxClientMediaSessionSelectCodec(&a, kSource, &codec));
        RuxMediaDestruct(&codec);
        RuxClientSenderSetFecEnabled(sender, true);
        RuxClientMediaSessionStartLocalSource(&a, kSource, nullptr, nullptr);
    }
    void TearDown() override
    {
        if (aBuilt)
            RuxClientMediaSessionDestruct(&a);
        rec::gSlotResult = 0;
        MediaSessionTest::TearDown();
    }
    static bool SetFecMedia(RuxClientMediaSession* s)
    {
        RuxMedia fec;
        RuxMediaConstructUlpFec(&fec, kFec, 90000, RuxAllocatorGetDefault());
        const bool set = RuxClientMediaSessionSetMedia(s, RUX_SOURCETYPE_VIDEO, &fec);
        RuxMediaDestruct(&fec);
        return set;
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
    // One payload as an encoder hands it over, through the encoder's send service.
    uint32_t Encode(const Bytes& payload, uint32_t increment, bool marker, bool fecProtect,
                    bool groupEnd, uint8_t priority = 1, uint32_t transportClass = 2)
    {
        RuxEncoder* encoder = RuxClientSenderGetEncoder(sender);
        EXPECT_NE(encoder, nullptr);
        if (!encoder)
            return 0;
        mptest::Buffer buffer(payload);
        RuxEncodedPacketInfo info;
        RuxEncodedPacketInfoConstruct(&info, increment, marker, fecProtect, groupEnd, clock.Now(),
                                      true, false, false, transportClass, priority);
        const uint32_t sent =
            RuxEncoderSendEncodedFrame(encoder, buffer.get(), &info, nullptr, false);
        RuxClientSenderPutEncoder(sender, encoder);
        return sent;
    }
    // Every RTP datagram A sent, in order.
    std::vector<Datagram> Sent()
    {
        std::vector<Datagram> out;
        for (const auto& m : network.SentMessages())
        {
            if (m.from != "127.0.0.1:" + std::to_string(kRemotePort) ||
                m.to != "127.0.0.1:" + std::to_string(kNowhere))
                continue;
            const Bytes bytes(m.bytes.begin(), m.bytes.end());
            mptest::Buffer wire(bytes);
            RuxRtpHeader h;
            RuxRtpHeaderConstruct(&h, RuxAllocatorGetDefault());
            RuxDataBuffer payload;
            RuxDataBufferConstruct(&payload, 0, RuxAllocatorGetDefault());
            EXPECT_TRUE(RuxRtpHeaderParse(&h, wire.get(), &payload));
            out.push_back(
                {h.sequenceNumber, h.timestamp, h.ssrc, h.payloadType, h.marker != 0, bytes});
            RuxDataBufferDestruct(&payload);
            RuxRtpHeaderDestruct(&h);
        }
        return out;
    }
    // Hands one of A's datagrams to B as B's RTP session would.
    void DeliverToB(const Datagram& d)
    {
        mptest::Buffer wire(d.bytes);
        RuxRtpHeader h;
        RuxRtpHeaderConstruct(&h, RuxAllocatorGetDefault());
        RuxDataBuffer payload;
        RuxDataBufferConstruct(&payload, 0, RuxAllocatorGetDefault());
        ASSERT_TRUE(RuxRtpHeaderParse(&h, wire.get(), &payload));
        RuxClientMediaSessionOnRtpReceived(RuxMediaConnectionGetRtpSession(b), &h, &payload, false,
                                           nullptr);
        RuxDataBufferDestruct(&payload);
        RuxRtpHeaderDestruct(&h);
    }

    RuxMediaConnection* b = nullptr;
    RuxClientMediaSession a;
    bool aBuilt = false;
    RuxMediaConnection* aVideo = nullptr;
    RuxClientSender* sender = nullptr;  // registration's reference, released with the session
};

TEST_F(SendPathTest, FecGroupsOnTheSecondarySsrcLetTheReceiverRecoverEveryLostPacket)
{
    constexpr size_t kGroups = 3;
    constexpr size_t kPerGroup = 4;
    const uint64_t encodesBefore = g_fecEncodes.load();
    // Three frames of four payloads, each frame one FEC group, 40 ms apart.
    for (size_t g = 0; g < kGroups; ++g)
    {
        for (size_t i = 0; i < kPerGroup; ++i)
        {
            const bool last = i + 1 == kPerGroup;
            EXPECT_GT(Encode(PayloadOf(g * kPerGroup + i), i == 0 ? 3000 : 0, last, true, last),
                      0u);
        }
        Run(40);
    }
    const std::vector<Datagram> sent = Sent();
    std::vector<Datagram> media;
    std::vector<Datagram> fec;
    for (const Datagram& d : sent) (d.ssrc == kSource ? media : fec).push_back(d);
    ASSERT_EQ(media.size(), kGroups * kPerGroup);
    ASSERT_EQ(fec.size(), kGroups);
    // Each FEC payload was encoded once, when its packet left the shaper.
    EXPECT_EQ(g_fecEncodes.load() - encodesBefore, kGroups);
    for (size_t i = 0; i < media.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(media[i].payloadType, kVideoPt);
        EXPECT_EQ(media[i].seq, static_cast<uint16_t>(media[0].seq + i));
        EXPECT_EQ(media[i].marker, i % kPerGroup == kPerGroup - 1);
        EXPECT_EQ(media[i].timestamp - media[0].timestamp, 3000u * (i / kPerGroup));
    }
    for (size_t g = 0; g < fec.size(); ++g)
    {
        SCOPED_TRACE(g);
        // "ulpfec" on the secondary SSRC, each after the media packet that closed its group,
        // its timestamp following the time between FEC packets at 90 kHz.
        EXPECT_EQ(fec[g].ssrc, kSecondary);
        EXPECT_EQ(fec[g].payloadType, kFec);
        EXPECT_FALSE(fec[g].marker);
        EXPECT_EQ(fec[g].seq, static_cast<uint16_t>(fec[0].seq + g));
        EXPECT_EQ(fec[g].timestamp - fec[0].timestamp, 3600u * g);
        const auto at = std::find_if(sent.begin(), sent.end(),
                                     [&](const Datagram& d) { return d.bytes == fec[g].bytes; });
        ASSERT_NE(at, sent.begin());
        EXPECT_EQ((at - 1)->seq, media[g * kPerGroup + kPerGroup - 1].seq);
    }

    // The link loses one packet of each group (a different one each time); B still decodes
    // every payload, unchanged, without asking for any.
    for (const Datagram& d : sent)
    {
        const auto index = static_cast<size_t>(static_cast<uint16_t>(d.seq - media[0].seq));
        if (d.ssrc == kSource && index % kPerGroup == (index / kPerGroup) % kPerGroup)
            continue;
        DeliverToB(d);
    }
    Run(300);
    std::vector<cltest::DecodedPacket> decoded = script.Packets();
    std::sort(decoded.begin(), decoded.end(),
              [&](const auto& x, const auto& y)
              {
                  return static_cast<uint16_t>(x.seq - media[0].seq) <
                         static_cast<uint16_t>(y.seq - media[0].seq);
              });
    ASSERT_EQ(decoded.size(), media.size());
    for (size_t i = 0; i < decoded.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(decoded[i].seq, media[i].seq);
        EXPECT_EQ(decoded[i].bytes, PayloadOf(i));
    }
    RuxClientReceiverStatistics stats;
    ASSERT_TRUE(RuxClientMediaSessionGetReceiverStatistics(&session, kSource, &stats));
    EXPECT_EQ(stats.fecRecovered, kGroups);
}

// The FEC payload is encoded only when the shaper releases the FEC packet: one the shaper drops
// is dropped as it was queued, with its placeholder payload, and never reaches the wire.
TEST_F(SendPathTest, AFecPacketTheShaperDropsIsNeverSent)
{
    LogCapture log("debug");
    const uint64_t encodesBefore = g_fecEncodes.load();
    // 8 kbit/s: the first media packet leaves, the rest of the group and its FEC packet wait.
    RuxRateShaperSetSetAvailableBandwidth(&a.shaperSet, RUX_SOURCETYPE_VIDEO, 8000);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_GT(Encode(PayloadOf(i), i == 0 ? 3000 : 0, i == 3, true, i == 3), 0u);
    Run(5);
    RuxClientMediaSessionStopLocalSource(&a, kSource);  // the slot drops what waits
    Run(2000);
    const std::vector<Datagram> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ssrc, kSource);
    // The drop callback had it; neither the send callback nor its not-enabled branch did.
    const std::vector<std::string> fec =
        log.Messages(RUX_LOG_DEBUG, "ssrc 11: isIntra=FALSE; isFec=TRUE");
    ASSERT_EQ(fec.size(), 1u);
    EXPECT_EQ(fec[0].rfind("Shaper dropped RTP packet seq ", 0), 0u) << fec[0];
    EXPECT_EQ(log.CountContaining(RUX_LOG_SENT, "isFec=TRUE"), 0u);
    // And its payload was never encoded.
    EXPECT_EQ(g_fecEncodes.load(), encodesBefore);
}

// The FEC stream's timestamp steps by the time since the previous FEC header at the FEC clock
// rate, in 64 bits: nanoseconds divided by the clock rate (the unit wrong) and a product in 32
// bits (wrapping every 4.3 s) would both give other figures.
TEST_F(SendPathTest, FecTimestampsStepByTheElapsedTimeAtTheFecClockRate)
{
    struct Row
    {
        RuxTime gap;
        uint32_t ticks;
    };
    const Row rows[] = {
        {RuxTimeFromMilliseconds(40), 3600},
        {RuxTimeFromMilliseconds(20), 1800},
        {RuxTimeFromSeconds(1), 90000},
        {RuxTimeFromSeconds(10), 900000},
        {RuxTimeFromSeconds(7 * 3600), 2268000000u},
        {RuxTimeFromMilliseconds(40) + 5555, 3600},  // 0.5 tick more truncates
    };
    RuxTime now = clock.Now();
    RuxRtpHeader first;
    ASSERT_TRUE(RuxClientSenderNextFecRtpHeader(sender, now, &first));
    // The first FEC header keeps the stream's random start.
    EXPECT_EQ(
        first.timestamp,
        static_cast<uint32_t>(RuxClientSenderGetRecord(sender)->secondaryHeader.initialTimestamp));
    EXPECT_EQ(first.ssrc, kSecondary);
    EXPECT_EQ(first.payloadType, kFec);
    uint32_t timestamp = first.timestamp;
    uint16_t seq = first.sequenceNumber;
    RuxRtpHeaderDestruct(&first);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.ticks);
        now += row.gap;
        RuxRtpHeader h;
        ASSERT_TRUE(RuxClientSenderNextFecRtpHeader(sender, now, &h));
        EXPECT_EQ(h.timestamp - timestamp, row.ticks);
        EXPECT_EQ(h.sequenceNumber, static_cast<uint16_t>(seq + 1));
        EXPECT_FALSE(h.marker);
        timestamp = h.timestamp;
        seq = h.sequenceNumber;
        RuxRtpHeaderDestruct(&h);
    }
}
// The shaper queue follows the packet's transport class: the encoder's priorities (0 for an intra
// start and retransmissions, up to 7 for the highest temporal levels) neither reorder the packets
// of one class nor reach the shaper as a queue it does not have.
TEST_F(SendPathTest, PacketsOfOneTransportClassLeaveInOrderWhateverTheirPriority)
{
    const uint8_t priorities[] = {0, 1, 5, 7, 2, 0, 3, 255};
    for (uint32_t transportClass : {0u, 2u, 3u, 1000u})
    {
        SCOPED_TRACE(transportClass);
        const size_t before = Sent().size();
        for (size_t i = 0; i < std::size(priorities); ++i)
            EXPECT_GT(Encode(PayloadOf(i), i == 0 ? 3000 : 0, i + 1 == std::size(priorities), false,
                             false, priorities[i], transportClass),
                      0u);
        Run(20);
        const std::vector<Datagram> sent = Sent();
        ASSERT_EQ(sent.size(), before + std::size(priorities));
        for (size_t i = before + 1; i < sent.size(); ++i)
            EXPECT_EQ(sent[i].seq, static_cast<uint16_t>(sent[i - 1].seq + 1));
    }
}

// An SVC encoder hands over each picture's layers in one number sequence but in different
// transport classes (the base layer's queue released first); with the shaper's queues holding
// several pictures, no packet may overtake an earlier one on the wire, and the receiver's
// statistics (RFC 3550 A.1, fed the wire order) report nothing lost.
TEST_F(SendPathTest, LayersInDifferentTransportClassesLeaveInNumberOrderAndNothingIsReportedLost)
{
    // Per picture: the base layer in class 2, enhancement layers in classes 0 and 1.
    const uint32_t classes[] = {2, 2, 0, 1, 0, 2};
    constexpr uint32_t kPictures = 4;
    const size_t before = Sent().size();
    for (uint32_t picture = 0; picture < kPictures; ++picture)
        for (size_t i = 0; i < std::size(classes); ++i)
            EXPECT_GT(Encode(PayloadOf(i), i == 0 ? 3000 : 0, i + 1 == std::size(classes), false,
                             false, 1, classes[i]),
                      0u);
    Run(50);
    const std::vector<Datagram> sent = Sent();
    ASSERT_EQ(sent.size(), before + kPictures * std::size(classes));
    RuxRtcpRemoteMember member;
    ASSERT_TRUE(
        RuxRtcpRemoteMemberConstruct(&member, sent[before].ssrc, 90000, RuxAllocatorGetDefault()));
    for (size_t i = before; i < sent.size(); ++i)
    {
        if (i > before)
        {
            EXPECT_EQ(sent[i].seq, static_cast<uint16_t>(sent[i - 1].seq + 1)) << i;
        }
        RuxRtpHeader h;
        RuxRtpHeaderConstruct(&h, RuxAllocatorGetDefault());
        h.sequenceNumber = sent[i].seq;
        h.timestamp = sent[i].timestamp;
        EXPECT_TRUE(RuxRtcpRemoteMemberUpdateFromRtp(&member, &h, nullptr));
        RuxRtpHeaderDestruct(&h);
    }
    RuxRtcpReportBlock block{};
    EXPECT_TRUE(RuxRtcpRemoteMemberPopulateReportBlock(&member, &block));
    EXPECT_EQ(RuxRtcpReportBlockGetCumulativeLost(&block), 0);
    EXPECT_EQ(block.fractionLost, 0u);
    RuxRtcpRemoteMemberDestruct(&member);
}

// ---- RED over a link that loses every tenth packet ----

constexpr uint32_t kAudioSource = 3;
constexpr uint8_t kRedPt = 99;
constexpr uint32_t kAudioFrames = 50;
constexpr uint32_t kSamples = 160;

constexpr uint32_t kLosslessSource = 5;  // the same packets again, every one delivered

std::mutex g_samplesMutex;
std::map<uint32_t, std::vector<int16_t>> g_samples;  // what B delivered per source, in order

bool KeepSamples(RuxClientMediaSession*, uint32_t id, void*, void*, uint32_t, RuxFrameBase* frame)
{
    RuxMediaFrame* audio = RuxFrameBaseGetMediaFrame(frame);
    const RuxPcmFrame* pcm = audio ? RuxMediaFrameGetPcmFrame(audio) : nullptr;
    if (pcm)
    {
        std::lock_guard<std::mutex> l(g_samplesMutex);
        std::vector<int16_t>& kept = g_samples[id];
        kept.insert(kept.end(), RuxPcmFrameGetSamplesConst(pcm),
                    RuxPcmFrameGetSamplesConst(pcm) + RuxPcmFrameGetNumSamples(pcm));
    }
    return true;
}

// The RED media of a description (and so of the codec a session selects) with bindings [0, 0].
void BindRedToPcmuTwice(RuxMedia* red)
{
    RuxUintVector bindings;
    RuxVector_RuxUintConstructDefault(&bindings, RuxAllocatorGetDefault());
    for (RuxUint binding : {RuxUint{0}, RuxUint{0}}) RuxVector_RuxUintPushBack(&bindings, &binding);
    RuxMediaSetBindings(red, &bindings);
    RuxVector_RuxUintDestruct(&bindings);
}
void BindRed(Description* d)
{
    RuxVector_RuxMedia* list = RuxConnectionGetMediaList(d->get());
    for (size_t i = 0; i < RuxVector_RuxMediaSize(list); ++i)
        if (RuxMediaGetPayloadType(RuxVector_RuxMediaAt(list, i)) == kRedPt)
            BindRedToPcmuTwice(RuxVector_RuxMediaAt(list, i));
}

// A sends a PCMU source as RED with bindings [0, 0] (each packet: the previous frame, then the
// current one); B, the fixture's session, decodes what the link lets through.
class RedSendTest : public cltest::MediaSessionTest
{
protected:
    void SetUp() override
    {
        MediaSessionTest::SetUp();
        ASSERT_TRUE(RuxRedPlugInInitialize());
        redUp = true;
        {
            std::lock_guard<std::mutex> l(g_samplesMutex);
            g_samples.clear();
        }
        const std::vector<Description::Codec> codecs = {{kRedPt, "RED", 8000}, {0, "PCMU", 8000}};
        RuxTransportAddress rtp = Address(kLocalPort + 10);
        RuxTransportAddress rtcp = Address(kLocalPort + 11);
        Description theirs(RUX_SOURCETYPE_AUDIO, &rtp, &rtcp, codecs);
        BindRed(&theirs);
        RuxTransportAddressDestruct(&rtp);
        RuxTransportAddressDestruct(&rtcp);
        b = RuxClientMediaSessionAddMediaConnection(&session, theirs.get());
        ASSERT_NE(b, nullptr);
        RuxClientMediaSessionSetMediaReceivedCallback(&session, KeepSamples);
        ASSERT_TRUE(RuxClientMediaSessionRegisterDecoderPlugIn(
            &session, "RED", RuxRedDecoderPlugInGetOps(), nullptr));
        ASSERT_TRUE(RuxClientMediaSessionRegisterDecoderPlugIn(
            &session, "PCMU", RuxG711DecoderPlugInGetOps(), nullptr));
        ASSERT_NE(Register(RUX_SOURCETYPE_AUDIO, kAudioSource), nullptr);
        ASSERT_NE(Register(RUX_SOURCETYPE_AUDIO, kLosslessSource), nullptr);

        ASSERT_NE(RuxClientMediaSessionConstruct(&a, "a@example.net", "A", false, nullptr, Timers(),
                                                 allocator.get(), &owner),
                  nullptr);
        aBuilt = true;
        RuxClientMediaSessionSetSendBandwidthIfNoEstimate(&a, 100000000);
        rtp = Address(kRemotePort + 10);
        rtcp = Address(kRemotePort + 11);
        Description ours(RUX_SOURCETYPE_AUDIO, &rtp, &rtcp, codecs);
        BindRed(&ours);
        RuxTransportAddressDestruct(&rtp);
        RuxTransportAddressDestruct(&rtcp);
        aAudio = RuxClientMediaSessionAddMediaConnection(&a, ours.get());
        ASSERT_NE(aAudio, nullptr);
        rtp = Address(kNowhere + 10);
        rtcp = Address(kNowhere + 11);
        Description far(RUX_SOURCETYPE_AUDIO, &rtp, &rtcp, codecs);
        BindRed(&far);
        RuxTransportAddressDestruct(&rtp);
        RuxTransportAddressDestruct(&rtcp);
        RuxVector_RuxConnection remotes;
        RuxVector_RuxConnectionConstructDefault(&remotes, RuxAllocatorGetDefault());
        RuxVector_RuxConnectionPushBack(&remotes, far.get());
        RuxClientMediaSessionApplyRemoteConnections(&a, &remotes, false);
        RuxVector_RuxConnectionDestruct(&remotes);
        RuxClientMediaSessionOnConnectivityDone(RuxMediaConnectionGetRtpSession(aAudio), true);
        ASSERT_TRUE(RuxClientMediaSessionRegisterEncoderPlugIn(
            &a, "RED", RuxRedEncoderPlugInGetOps(), nullptr));
        ASSERT_TRUE(RuxClientMediaSessionRegisterEncoderPlugIn(
            &a, "PCMU", RuxG711EncoderPlugInGetOps(), nullptr));
        RuxSource source;
        RuxSourceConstruct(&source, RUX_SOURCETYPE_AUDIO, kAudioSource, RuxAllocatorGetDefault());
        uint32_t status = 99;
        ASSERT_NE(RuxClientMediaSessionRegisterLocalSource(&a, &source, nullptr, &status), nullptr);
        RuxSourceDestruct(&source);
        RuxMedia red;
        RuxMediaConstruct(&red, kRedPt, "RED", RuxAllocatorGetDefault());
        RuxMediaSetClockRate(&red, 8000);
        RuxMediaSetChannels(&red, 1);
        BindRedToPcmuTwice(&red);
        const bool selected = RuxClientMediaSessionSelectCodec(&a, kAudioSource, &red);
        RuxMediaDestruct(&red);
        ASSERT_TRUE(selected);
        RuxClientMediaSessionStartLocalSource(&a, kAudioSource, nullptr, nullptr);
    }
    void TearDown() override
    {
        if (aBuilt)
            RuxClientMediaSessionDestruct(&a);
        MediaSessionTest::TearDown();
        if (redUp)
            RuxRedPlugInUninitialize();
    }

    // Moves time in 1 ms steps with the timer loop run and the network delivering.
    void Advance(uint32_t ms)
    {
        for (uint32_t t = 0; t < ms; ++t)
        {
            clock.AdvanceMilliseconds(1);
            ASSERT_TRUE(clock.WaitForIdle(1));
            network.Pump();
        }
    }

    RuxMediaConnection* b = nullptr;
    RuxClientMediaSession a;
    bool aBuilt = false;
    bool redUp = false;
    RuxMediaConnection* aAudio = nullptr;
};

TEST_F(RedSendTest, EveryTenthPacketLostLeavesNoGap)
{
    // A 1 kHz sine in 20 ms frames, each louder than the one before.
    std::vector<int16_t> sine(kAudioFrames * kSamples);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<int16_t>(std::lround((1000.0 + 300.0 * (i / kSamples)) *
                                                   std::sin(2 * M_PI * 1000 * i / 8000.0)));
    for (uint32_t i = 0; i < kAudioFrames; ++i)
    {
        RuxPcmFrame pcm;
        RuxPcmFrameConstruct(&pcm, 16, 8000, 1, RuxAllocatorGetDefault());
        RuxPcmFrameSetSamples(&pcm, kSamples, sine.data() + i * kSamples);
        RuxMediaFrame frame;
        RuxMediaFrameConstruct(&frame, &pcm, 0, clock.Now(), RuxAllocatorGetDefault());
        RuxPcmFrameDestruct(&pcm);
        EXPECT_EQ(
            RuxClientMediaSessionSendFrame(&a, kAudioSource, RuxMediaFrameGetFrameBase(&frame)), 0);
        RuxMediaFrameDestruct(&frame);
        Advance(20);
    }
    std::vector<Datagram> sent;
    for (const auto& m : network.SentMessages())
        if (m.to == "127.0.0.1:" + std::to_string(kNowhere + 10))
        {
            const Bytes bytes(m.bytes.begin(), m.bytes.end());
            sent.push_back({static_cast<uint16_t>(bytes[2] << 8 | bytes[3]), 0, kAudioSource,
                            static_cast<uint8_t>(bytes[1] & 0x7F), false, bytes});
        }
    // The first frame waits for the second: one packet fewer than frames, every one RED.
    ASSERT_EQ(sent.size(), kAudioFrames - 1);
    for (const Datagram& d : sent) EXPECT_EQ(d.payloadType, kRedPt);
    // B takes the packets twice: as the link lets them through (every tenth lost), and all of
    // them under another SSRC, which gives the reference.
    auto deliver = [&](const Bytes& datagram, uint32_t ssrc)
    {
        Bytes bytes = datagram;
        for (int k = 0; k < 4; ++k) bytes[8 + k] = static_cast<uint8_t>(ssrc >> (24 - 8 * k));
        mptest::Buffer wire(bytes);
        RuxRtpHeader h;
        RuxRtpHeaderConstruct(&h, RuxAllocatorGetDefault());
        RuxDataBuffer payload;
        RuxDataBufferConstruct(&payload, 0, RuxAllocatorGetDefault());
        ASSERT_TRUE(RuxRtpHeaderParse(&h, wire.get(), &payload));
        RuxClientMediaSessionOnRtpReceived(RuxMediaConnectionGetRtpSession(b), &h, &payload, false,
                                           nullptr);
        RuxDataBufferDestruct(&payload);
        RuxRtpHeaderDestruct(&h);
    };
    size_t lost = 0;
    for (size_t i = 0; i < sent.size(); ++i)
    {
        deliver(sent[i].bytes, kLosslessSource);
        if (i % 10 == 9)
            ++lost;
        else
            deliver(sent[i].bytes, kAudioSource);
    }
    EXPECT_EQ(lost, 4u);
    Advance(50);
    // The first packet's older block precedes what a decoder starts from; from its primary frame
    // on, every frame came out once and in order (frames of rising amplitude, so a missing or
    // doubled one shows), as mu-law gives it back.
    std::lock_guard<std::mutex> l(g_samplesMutex);
    const std::vector<int16_t>& reference = g_samples[kLosslessSource];
    ASSERT_EQ(reference.size(), sine.size() - kSamples);
    for (size_t i = 0; i < reference.size(); ++i)
        ASSERT_LE(std::abs(reference[i] - sine[kSamples + i]),
                  std::abs(sine[kSamples + i]) / 16 + 8)
            << i;
    EXPECT_TRUE(g_samples[kAudioSource] == reference);
}

// ---- Shaped sending ----

// The fixture's session sends; its connections' far ends are addresses nobody listens on, so
// the network only records what leaves. Packets are handed to the senders' send as an encoder's
// packetiser would (RuxClientSenderSend).
class ShapedSendingTest : public cltest::MediaSessionTest
{
protected:
    static constexpr uint32_t kVideo = 1, kAudio = 2, kData = 3, kMessage = 4;

    void SetUp() override
    {
        MediaSessionTest::SetUp();
        video = Add(RUX_SOURCETYPE_VIDEO, {{kVideoPt, "H264-SVC", 90000}});
        audio = Add(RUX_SOURCETYPE_AUDIO, {{0, "PCMU", 8000}});
        message = Add(RUX_SOURCETYPE_MESSAGE, {{98, "x-message", 1000}});
        ASSERT_TRUE(video && audio && message);
        // The far ends go to the connections themselves: the session's own step would also
        // start its bandwidth reallocation, which sets the slots' allocations these tests set.
        std::vector<std::pair<RuxMediaConnection*, std::unique_ptr<Description>>> held;
        for (auto [type, codec] :
             {std::pair{RUX_SOURCETYPE_VIDEO, Description::Codec{kVideoPt, "H264-SVC", 90000}},
              std::pair{RUX_SOURCETYPE_AUDIO, Description::Codec{0, "PCMU", 8000}},
              std::pair{RUX_SOURCETYPE_MESSAGE, Description::Codec{98, "x-message", 1000}}})
        {
            RuxTransportAddress rtp = Address(static_cast<uint16_t>(kNowhere + 10 * type));
            RuxTransportAddress rtcp = Address(static_cast<uint16_t>(kNowhere + 10 * type + 1));
            RuxMediaConnection* mc = RuxClientMediaSessionGetMediaConnection(&session, type);
            auto far = std::make_unique<Description>(type, &rtp, &rtcp,
                                                     std::vector<Description::Codec>{codec});
            ASSERT_TRUE(RuxMediaConnectionSetRemoteConnection(mc, far->get(), false));
            held.emplace_back(mc, std::move(far));
            RuxTransportAddressDestruct(&rtp);
            RuxTransportAddressDestruct(&rtcp);
        }
        for (RuxMediaConnection* mc : {video, audio, message})
            RuxClientMediaSessionOnConnectivityDone(RuxMediaConnectionGetRtpSession(mc), true);
        // The sharing source is registered on the video connection, then loses it: its
        // packets find no connection of their own.
        ASSERT_TRUE(RuxClientMediaSessionSetConnectionIndex(&session, RUX_SOURCETYPE_APPLICATION,
                                                            RUX_SOURCETYPE_VIDEO));
        for (auto [type, id] :
             {std::pair{RUX_SOURCETYPE_VIDEO, kVideo}, std::pair{RUX_SOURCETYPE_AUDIO, kAudio},
              std::pair{RUX_SOURCETYPE_APPLICATION, kData},
              std::pair{RUX_SOURCETYPE_MESSAGE, kMessage}})
        {
            RuxSource source;
            RuxSourceConstruct(&source, type, id, RuxAllocatorGetDefault());
            uint32_t status = 99;
            RuxClientSender* sender =
                RuxClientMediaSessionRegisterLocalSource(&session, &source, nullptr, &status);
            RuxSourceDestruct(&source);
            ASSERT_NE(sender, nullptr) << id;
            senders[id] = sender;
            RuxClientMediaSessionStartLocalSource(&session, id, nullptr, nullptr);
        }
        ASSERT_TRUE(RuxClientMediaSessionSetConnectionIndex(&session, RUX_SOURCETYPE_APPLICATION,
                                                            RUX_SOURCETYPE_APPLICATION));
    }
    // One packet of the source through its sender; the session's answer.
    uint32_t Send(uint32_t id, uint16_t seq, bool intra, size_t bytes = 1000,
                  uint32_t transportClass = 0, bool retransmission = false)
    {
        cltest::Fields f;
        f.Seq(seq)
            .Ts(3000u * seq)
            .Ssrc(id)
            .Pt(id == kAudio ? 0 : kVideoPt)
            .Payload(Bytes(bytes, static_cast<uint8_t>(seq)));
        mptest::Packet p(f.f);
        return RuxClientSenderSend(senders[id], p.header(), nullptr, p.payload(), nullptr,
                                   retransmission ? RUX_TIME_INFINITE : clock.Now(), true, intra,
                                   intra, transportClass, 1, seq, false);
    }
    // What left for the far end of the type's connection, in order.
    std::vector<RuxMemoryNetwork::Sent> Wire(RuxSourceType type)
    {
        std::vector<RuxMemoryNetwork::Sent> out;
        for (const auto& m : network.SentMessages())
            if (m.to == "127.0.0.1:" + std::to_string(kNowhere + 10 * type))
                out.push_back(m);
        return out;
    }
    uint64_t SentBits(uint32_t slot)
    {
        return RuxRateTrackerGetTotal(RuxRateShaperSetGetTracker(&session.shaperSet, slot, 2));
    }
    void Advance(uint32_t ms)
    {
        for (uint32_t t = 0; t < ms; ++t)
        {
            clock.AdvanceMilliseconds(1);
            ASSERT_TRUE(clock.WaitForIdle(1));
            network.Pump();
        }
    }

    RuxMediaConnection* video = nullptr;
    RuxMediaConnection* audio = nullptr;
    RuxMediaConnection* message = nullptr;
    std::map<uint32_t, RuxClientSender*> senders;  // registrations' references
};

TEST_F(ShapedSendingTest, VideoLeavesPacedAtTheSlotsAllocation)
{
    // 400 kbit/s: a packet of 1040 bytes (1000 of payload, 12 of header, 28 of IPv4 and UDP)
    // takes 20.8 ms of it.
    RuxRateShaperSetSetAvailableBandwidth(&session.shaperSet, RUX_SOURCETYPE_VIDEO, 400000);
    constexpr uint16_t kPackets = 20;
    for (uint16_t i = 0; i < kPackets; ++i) ASSERT_EQ(Send(kVideo, 100 + i, false), 1040u);
    Advance(1000);
    const auto wire = Wire(RUX_SOURCETYPE_VIDEO);
    ASSERT_EQ(wire.size(), kPackets);
    // The shaper may let the first packets go at once; after that they leave at the allocation.
    const double seconds = static_cast<double>(wire.back().time - wire[4].time) / 1e9;
    const double rate = (kPackets - 5) * 1040 * 8 / seconds;
    EXPECT_NEAR(rate, 400000, 400000 * 0.1) << seconds;
}

TEST_F(ShapedSendingTest, AudioBypassesTheShaperAndDataWithoutItsConnectionTakesTheVideoOne)
{
    // Audio is on the wire before any time passes, with the bytes it took.
    RuxRateShaperSetSetAvailableBandwidth(&session.shaperSet, RUX_SOURCETYPE_AUDIO, 1000);
    const uint32_t audioBytes = Send(kAudio, 7, false, 160);
    EXPECT_GE(audioBytes, 160u + 12 + 28);  // the connection's own elements may add to it
    ASSERT_EQ(Wire(RUX_SOURCETYPE_AUDIO).size(), 1u);
    EXPECT_EQ(Wire(RUX_SOURCETYPE_AUDIO)[0].bytes.size() + 28, audioBytes);

    // A sharing packet goes through the video connection, charged to the "Data" slot.
    const uint64_t videoBits = SentBits(RUX_SOURCETYPE_VIDEO);
    EXPECT_EQ(Send(kData, 9, false), 1040u);
    Advance(20);
    const auto wire = Wire(RUX_SOURCETYPE_VIDEO);
    ASSERT_EQ(wire.size(), 1u);
    EXPECT_EQ(wire[0].from, "127.0.0.1:" + std::to_string(cltest::kLocalPort));
    EXPECT_EQ(static_cast<uint8_t>(wire[0].bytes[11]), kData);  // SSRC = the source's id
    EXPECT_GT(SentBits(RUX_SOURCETYPE_APPLICATION), 0u);
    EXPECT_EQ(SentBits(RUX_SOURCETYPE_VIDEO), videoBits);
}

TEST_F(ShapedSendingTest, RefusedPacketsAnswerZeroAndAreNeitherSentNorCounted)
{
    struct Case
    {
        const char* what;
        uint32_t id;
        std::function<void()> before;
    };
    const Case cases[] = {
        {"a message packet: its slot does not shape", kMessage, [] {}},
        {"a video packet of a stopped (paused) slot", kVideo,
         [&] { RuxClientMediaSessionStopLocalSource(&session, kVideo); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.before();
        RuxClientSenderStatistics before;
        RuxClientSenderGetStatistics(senders[c.id], &before);
        EXPECT_EQ(Send(c.id, 50, true), 0u);
        Advance(20);
        RuxClientSenderStatistics after;
        RuxClientSenderGetStatistics(senders[c.id], &after);
        EXPECT_EQ(after.packetsSent, before.packetsSent);
        EXPECT_EQ(after.sendBitRate, 0u);
        EXPECT_EQ(RuxClientSenderGetQueuedIntraCount(senders[c.id]), 0u);
    }
    EXPECT_TRUE(Wire(RUX_SOURCETYPE_MESSAGE).empty());
    EXPECT_TRUE(Wire(RUX_SOURCETYPE_VIDEO).empty());
}

TEST_F(ShapedSendingTest, IntraPacketsTheShaperDropsAreUncountedOnceAndQueuedOnesDieWithTheSession)
{
    // 8 kbit/s: the first packet leaves, the rest wait about a second each.
    RuxRateShaperSetSetAvailableBandwidth(&session.shaperSet, RUX_SOURCETYPE_VIDEO, 8000);
    for (uint16_t i = 0; i < 4; ++i) EXPECT_EQ(Send(kVideo, 200 + i, true), 1040u);
    Advance(5);
    EXPECT_EQ(RuxClientSenderGetQueuedIntraCount(senders[kVideo]), 3u);
    // The last video source stops: the slot flushes its queues into the drop callback, which
    // takes each intra packet off the count once (a second time would end the process).
    LogCapture log("debug");
    RuxClientMediaSessionStopLocalSource(&session, kVideo);
    Advance(2000);
    EXPECT_EQ(RuxClientSenderGetQueuedIntraCount(senders[kVideo]), 0u);
    for (int seq : {201, 202, 203})
        EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "Shaper dropped RTP packet seq " +
                                                         std::to_string(seq) + " (realseq " +
                                                         std::to_string(seq) +
                                                         ") ssrc 1: "
                                                         "isIntra=TRUE"),
                  1u)
            << seq;
    EXPECT_EQ(Wire(RUX_SOURCETYPE_VIDEO).size(), 1u);
    // Packets still queued when the session goes are destroyed without touching a sender
    // (AddressSanitizer and the allocator check in TearDown).
    RuxClientMediaSessionStartLocalSource(&session, kVideo, nullptr, nullptr);
    RuxRateShaperSetSetAvailableBandwidth(&session.shaperSet, RUX_SOURCETYPE_VIDEO, 8000);
    for (uint16_t i = 0; i < 4; ++i) EXPECT_EQ(Send(kVideo, 300 + i, true), 1040u);
    Advance(2);
    EXPECT_GE(RuxClientSenderGetQueuedIntraCount(senders[kVideo]), 2u);
}

// A share whose encoder offers three times what its link carries: the "Data" slot's NORM queue
// reaching two frames suspends the encoder (the recording encoder's setSuspended slot, 18), the
// queue falling below two frames resumes it, and the queue emptying says "resumed" once more. The
// share here behaves as the H.264 encoder does: a suspended encoder offers no frame. So the queue
// never holds more than two frames, the link stays busy, and every suspension is followed by a
// resumption.
TEST_F(ShapedSendingTest, AShareOverALinkOfAThirdOfItsRateIsSuspendedAtTwoQueuedFrames)
{
    constexpr int kSetSuspended = 18;
    ASSERT_TRUE(RuxClientMediaSessionRegisterEncoderPlugIn(&session, "H264-SVC", &rec::kEncoderOps,
                                                           nullptr));
    RuxMedia codec;
    RuxMediaConstruct(&codec, kVideoPt, "H264-SVC", RuxAllocatorGetDefault());
    RuxMediaSetClockRate(&codec, 90000);
    ASSERT_TRUE(RuxClientSenderSelectCodec(senders[kData], &codec));
    RuxMediaDestruct(&codec);
    rec::TakeSlotCalls();

    // Ten frames a second of three 1040-byte packets: 249.6 kbit/s over a link of 83.2 kbit/s,
    // so that each packet takes 100 ms of the link and each frame 300 ms.
    constexpr uint32_t kPacketsPerFrame = 3;
    constexpr uint64_t kLinkBitsPerSecond = 10 * kPacketsPerFrame * 1040 * 8 / 3;
    RuxRateShaperSetSetAvailableBandwidth(&session.shaperSet, RUX_SOURCETYPE_APPLICATION,
                                          kLinkBitsPerSecond);
    const RuxRateShaperQueue& norm =
        RuxRateShaperSetGetSlot(&session.shaperSet, RUX_SOURCETYPE_APPLICATION)
            ->queues[RUX_RATE_SHAPER_QUEUE_NORM];
    std::vector<uint64_t> flags;  // the setSuspended calls in order
    auto collect = [&]
    {
        for (const rec::SlotCall& c : rec::TakeSlotCalls())
            if (c.slot == kSetSuspended)
                flags.push_back(c.values.at(0));
    };
    auto suspended = [&] { return !flags.empty() && flags.back() != 0; };
    uint64_t mostFrames = 0;
    uint32_t offered = 0, skipped = 0;
    uint16_t seq = 1000;
    constexpr uint32_t kSeconds = 6;
    for (uint32_t tick = 0; tick < kSeconds * 10; ++tick)
    {
        collect();
        if (suspended())
        {
            ++skipped;
        }
        else
        {
            ++offered;
            for (uint32_t i = 0; i < kPacketsPerFrame; ++i)
            {
                cltest::Fields f;
                f.Seq(seq).Ts(3000u * tick).Ssrc(kData).Pt(kVideoPt).Payload(Bytes(1000, 7));
                mptest::Packet p(f.f);
                ASSERT_EQ(
                    RuxClientSenderSend(senders[kData], p.header(), nullptr, p.payload(), nullptr,
                                        clock.Now(), true, false, false, 1, 1, seq, false),
                    1040u);
                ++seq;
                mostFrames = std::max(mostFrames, norm.frames.load());
            }
        }
        for (uint32_t ms = 0; ms < 100; ++ms)
        {
            Advance(1);
            mostFrames = std::max(mostFrames, norm.frames.load());
        }
    }
    // The share stops offering; what it left drains.
    Advance(1000);
    collect();
    EXPECT_EQ(norm.buffer.count.load(), 0u);

    // The queue emptying says "resumed" also when nothing was suspended (the first frame's first
    // packet leaves at once); the last word is "resumed".
    ASSERT_FALSE(flags.empty()) << "the encoder was never suspended";
    EXPECT_EQ(flags.back(), 0u);
    size_t suspensions = 0;
    for (size_t i = 0; i < flags.size(); ++i)
    {
        if (flags[i] == 0)
            continue;
        ++suspensions;
        // A suspension is always followed by a resumption before the next one.
        ASSERT_LT(i + 1, flags.size());
        EXPECT_EQ(flags[i + 1], 0u) << i;
    }
    EXPECT_LE(mostFrames, 2u);
    // About one frame in three is offered: the link carries what the share offers.
    EXPECT_GE(suspensions, 10u);
    EXPECT_GT(skipped, offered);
    const auto wire = Wire(RUX_SOURCETYPE_VIDEO);
    EXPECT_EQ(wire.size(), offered * kPacketsPerFrame);
    // And the link never went idle for want of a frame: it sent close to its whole capacity.
    const uint64_t sentBits = offered * kPacketsPerFrame * 1040 * 8;
    EXPECT_GE(sentBits, kLinkBitsPerSecond * kSeconds * 9 / 10);
}

// The send statistics of a slot: its allocation, the type's last target, the bits offered,
// retransmitted and sent in the last second, and the NORM queue's delay; and the statistics query
// of each queue. The expected figures come from what was sent and what left for the wire.
TEST_F(ShapedSendingTest, SendStatisticsAndQueueStatisticsReadTheSlot)
{
    RuxClientMediaSessionSetTargetEncodeBitRate(&session, RUX_SOURCETYPE_VIDEO, 64000);
    RuxRateShaperSetSetAvailableBandwidth(&session.shaperSet, RUX_SOURCETYPE_VIDEO, 400000);
    // Two new packets and a retransmission on the NORM queue; all leave within 100 ms.
    EXPECT_EQ(Send(kVideo, 400, false, 1000, 1), 1040u);
    EXPECT_EQ(Send(kVideo, 401, false, 1000, 1), 1040u);
    EXPECT_EQ(Send(kVideo, 400, false, 1000, 1, true), 1040u);
    Advance(100);
    const auto wire = Wire(RUX_SOURCETYPE_VIDEO);
    ASSERT_EQ(wire.size(), 3u);
    uint64_t sentBits = 0;
    for (const auto& m : wire) sentBits += (m.bytes.size() + 28) * 8;
    uint32_t figures[6] = {1, 1, 1, 1, 1, 1};
    RuxClientMediaSessionGetSendStatistics(&session, RUX_SOURCETYPE_VIDEO, 1, 0, &figures[0],
                                           &figures[1], &figures[2], &figures[3], &figures[4],
                                           &figures[5]);
    EXPECT_EQ(figures[0], 400000u);
    EXPECT_EQ(figures[1], 64000u);
    EXPECT_EQ(figures[2], 2u * 1040 * 8);  // a retransmission is not offered
    EXPECT_EQ(figures[3], (wire[2].bytes.size() + 28) * 8);
    EXPECT_EQ(figures[4], sentBits);
    EXPECT_EQ(figures[5], 0u);  // the queue is empty
    // Type 5 (the total) and above: every figure 0.
    for (RuxSourceType type : {RuxSourceType{5}, RuxSourceType{9}})
    {
        uint32_t none[6] = {1, 1, 1, 1, 1, 1};
        RuxClientMediaSessionGetSendStatistics(&session, type, 1, 0, &none[0], &none[1], &none[2],
                                               &none[3], &none[4], &none[5]);
        for (uint32_t v : none) EXPECT_EQ(v, 0u) << type;
    }

    // 8 kbit/s: of four packets one leaves, three wait in the NORM queue.
    RuxRateShaperSetSetAvailableBandwidth(&session.shaperSet, RUX_SOURCETYPE_VIDEO, 8000);
    Advance(1000);
    for (uint16_t i = 0; i < 4; ++i) EXPECT_EQ(Send(kVideo, 500 + i, false, 1000, 1), 1040u);
    Advance(5);
    ASSERT_EQ(Wire(RUX_SOURCETYPE_VIDEO).size(), 4u);
    struct Query
    {
        RuxSourceType type;
        uint32_t queue, which, kind;
        uint32_t answer, delay, packets;
    };
    // Predicted: 3 × 1040 bytes at 8 kbit/s; actual: the oldest waited 5 ms. The LOW queue is
    // empty; audio and message slots do not shape; queue 3 and which 2 are no queries.
    const Query queries[] = {
        {RUX_SOURCETYPE_VIDEO, 1, 0, 0, RUX_CLIENT_QUEUE_STATS_READ, 3120, 3},
        {RUX_SOURCETYPE_VIDEO, 1, 1, 0, RUX_CLIENT_QUEUE_STATS_READ, 5, 3},
        {RUX_SOURCETYPE_VIDEO, 0, 1, 0, RUX_CLIENT_QUEUE_STATS_READ, 0, 0},
        {RUX_SOURCETYPE_AUDIO, 1, 1, 0, RUX_CLIENT_QUEUE_STATS_NO_SHAPER, 0, 0},
        {RUX_SOURCETYPE_MESSAGE, 1, 1, 0, RUX_CLIENT_QUEUE_STATS_NO_SHAPER, 0, 0},
        {RuxSourceType{5}, 1, 1, 0, RUX_CLIENT_QUEUE_STATS_NO_SHAPER, 0, 0},
        {RUX_SOURCETYPE_VIDEO, 3, 1, 0, RUX_CLIENT_QUEUE_STATS_BAD_QUERY, 0, 0},
        {RUX_SOURCETYPE_VIDEO, 1, 2, 0, RUX_CLIENT_QUEUE_STATS_BAD_QUERY, 0, 0},
    };
    for (const Query& q : queries)
    {
        SCOPED_TRACE(testing::Message() << q.type << " " << q.queue << " " << q.which);
        uint32_t delay = 99, packets = 99, dropped = 99;
        int32_t level = 99;
        EXPECT_EQ(RuxClientMediaSessionGetQueueStats(&session, q.type, q.queue, q.which, q.kind,
                                                     &delay, &packets, &dropped, &level),
                  q.answer);
        EXPECT_EQ(delay, q.delay);
        EXPECT_EQ(packets, q.packets);
        EXPECT_EQ(dropped, 0u);
        // The drop level is reported while the queue holds packets: the top level at first.
        EXPECT_EQ(level, q.packets ? 8 : 0);
    }
    // The send statistics' queue figure is the NORM queue's delay of the same question.
    RuxClientMediaSessionGetSendStatistics(&session, RUX_SOURCETYPE_VIDEO, 0, 0, &figures[0],
                                           &figures[1], &figures[2], &figures[3], &figures[4],
                                           &figures[5]);
    EXPECT_EQ(figures[0], 8000u);
    EXPECT_EQ(figures[5], 3120u);
}
}  // namespace
