/*
 * Drives a client media session with hand-built RTP packets and sender reports, then checks what
 * the receiver of that source computes from them. ReceiverTest sets up a video and an audio
 * connection whose decoders share one script, so a test can replace decoding through
 * script.onPacket or read the script's events. A packet goes in through Deliver, reaches the
 * scripted decoder, and comes out as receiver state, statistics, log lines or a frame handed to
 * KeepFrame. Time moves only when a test advances the clock, which makes exact rates possible. The
 * receivers keep state between calls, so the order of packets and queries within a test is part of
 * what it checks.
 */
#include "RuxClientReceiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "RuxAudioVolumeControl.h"
#include "RuxClientSessionFixture.h"
#include "RuxLogCapture.h"
#include "RuxMediaFrame.h"
#include "RuxPcmFrame.h"

using cltest::Fields;
using cltest::kLocalPort;
using cltest::MediaSessionTest;
using mptest::Bytes;

namespace
{
// The application connection of the decoder test takes this port for RTP and the next one for
// RTCP.
constexpr uint16_t kLocalPortData = kLocalPort + 20;

// GoogleTest owns the environment once it is added, so nothing deletes it here. The pointer exists
// only to make the registration run during static initialization.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new cltest::ClientEnvironment);

class ReceiverTest : public MediaSessionTest
{
protected:
    void SetUp() override
    {
        MediaSessionTest::SetUp();
        video = Add(RUX_SOURCETYPE_VIDEO, {{96, "H264", 90000}});
        audio = Add(RUX_SOURCETYPE_AUDIO, {{0, "PCMU", 8000}});
        ASSERT_TRUE(video && audio);
        // Plug-ins are registered by codec name, so this one also serves the application
        // connection that a later test adds with H264.
        ASSERT_TRUE(RuxClientMediaSessionRegisterDecoderPlugIn(
            &session, "H264", &cltest::kScriptedDecoderOps, &script));
        ASSERT_TRUE(RuxClientMediaSessionRegisterDecoderPlugIn(
            &session, "PCMU", &cltest::kScriptedDecoderOps, &script));
    }
    RuxMediaConnection* video = nullptr;
    RuxMediaConnection* audio = nullptr;
};

// ---- Arithmetic ----

TEST_F(ReceiverTest, ElapsedTimeFollowsTheTimestampsAcrossStepsBackAndTheWrap)
{
    // The two vectors pair up by index. Elapsed time counts from the first timestamp a receiver is
    // given, which is why the rows begin with 0.
    struct Case
    {
        const char* what;
        uint32_t clockRate;
        std::vector<uint32_t> timestamps;
        std::vector<RuxTime> elapsed;
    };
    // A full turn of the 32-bit timestamp at 90000 ticks a second lasts 47721.858844444 s, and
    // three seconds less is 47718.858844444 s. The shifted product is about 4.29e18, which still
    // fits 64 bits.
    const RuxTime wrapForward =
        -RuxTimeFromSeconds(3) + static_cast<RuxTime>((uint64_t{1000000000} << 32) / 90000);
    // The second and third rows bracket the limit between a step back and a wrap: 180000 ticks
    // back gives a negative time, while 270000 ticks back is taken as a long way forward.
    const Case cases[] = {
        {"forward", 90000, {0, 90000, 180000}, {0, RuxTimeFromSeconds(1), RuxTimeFromSeconds(2)}},
        {"two seconds back", 90000, {180000, 0}, {0, -RuxTimeFromSeconds(2)}},
        {"three seconds back is the wrap", 90000, {270000, 0}, {0, wrapForward}},
        {"clock rate 0 uses 90000", 0, {0, 45000}, {0, RuxTimeFromMilliseconds(500)}},
    };
    uint32_t id = 100;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        LogCapture log("warning");
        // A new source for each row, so that the first timestamp of the row becomes the starting
        // point instead of one left over from the row before.
        RuxClientReceiver* r = Register(RUX_SOURCETYPE_VIDEO, ++id);
        ASSERT_NE(r, nullptr);
        for (size_t i = 0; i < c.timestamps.size(); ++i)
            EXPECT_EQ(RuxClientReceiverGetElapsedTime(r, c.timestamps[i], c.clockRate),
                      c.elapsed[i])
                << i;
        // The text names timestamp 45000, so it matches only the second call of the clock rate 0
        // row. The rows with a real rate must not log it.
        const std::string warning =
            "Clock rate is 0 in calculation of elapsed time for RTP "
            "timestamp 45000 for source " +
            std::to_string(id);
        EXPECT_EQ(log.Count(RUX_LOG_WARNING, warning), c.clockRate == 0 ? 1u : 0u);
    }
    // The wrap row is 2^32 - 270000 ticks forward, to the nanosecond of the truncation.
    EXPECT_EQ(wrapForward,
              static_cast<RuxTime>(((uint64_t{1} << 32) - 270000) * 1000000000ull / 90000));
}

TEST_F(ReceiverTest, CaptureTimesComeFromTheLastSenderReportAndNtpZeroMakesThemInfinite)
{
    RuxClientReceiver* r = Register(RUX_SOURCETYPE_VIDEO, 7);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(RuxClientReceiverGetCaptureTime(r, 0), RUX_TIME_INFINITE);  // no report yet
    Deliver(video, Fields().Seq(1).Pt(96).Ts(5000).Ssrc(7));              // the decoder's rate
    // The report is constructed inside the subpacket and is released by destructing the whole
    // subpacket at the end of the test.
    RuxRtcpSubpacket packet;
    RuxRtcpSr& sr = *RuxRtcpSrConstruct(&packet.sr, RuxAllocatorGetDefault());
    sr.ssrc = 7;
    // 2024-01-01 00:00:00 UTC and a half second, in NTP form.
    const uint64_t seconds = 2208988800ull + 1704067200ull;
    sr.ntpTimestamp = seconds << 32 | 0x80000000u;
    sr.rtpTimestamp = 5000;
    RuxClientReceiverProcessSenderReport(r, &sr);
    const RuxTime base = RuxTimeFromSeconds(1704067200) + RuxTimeFromMilliseconds(500);
    struct Row
    {
        uint32_t timestamp;
        RuxTime expected;
    };
    // Capture time is the report's time plus the signed tick distance from its RTP timestamp. One
    // tick is 11111.1 ns, cut to 11111 in both directions. The last row wraps below zero to
    // 4294702296 and must still read as three seconds earlier, unlike elapsed time, where the same
    // distance counts as a wrap.
    for (const Row& row :
         {Row{5000, base}, Row{5000 + 90000, base + RuxTimeFromSeconds(1)}, Row{5001, base + 11111},
          Row{4999, base - 11111}, Row{5000u - 90000u * 3u, base - RuxTimeFromSeconds(3)}})
        EXPECT_EQ(RuxClientReceiverGetCaptureTime(r, row.timestamp), row.expected) << row.timestamp;
    // A report without wall clock time drops the earlier mapping instead of leaving it in use:
    // even timestamp 5000, answered a moment ago, becomes infinite. The next report with a real
    // time restores it.
    sr.ntpTimestamp = 0;
    RuxClientReceiverProcessSenderReport(r, &sr);
    EXPECT_EQ(RuxClientReceiverGetCaptureTime(r, 5000), RUX_TIME_INFINITE);
    EXPECT_EQ(RuxClientReceiverGetCaptureTime(r, 95000), RUX_TIME_INFINITE);
    sr.ntpTimestamp = seconds << 32;
    RuxClientReceiverProcessSenderReport(r, &sr);
    EXPECT_EQ(RuxClientReceiverGetCaptureTime(r, 5000), RuxTimeFromSeconds(1704067200));
    RuxRtcpSubpacketDestruct(&packet);
}

TEST(ReceiverStatistics, ReorderedCountsFirstRequestsWithdrawnBeforeTheyWentOut)
{
    struct Case
    {
        uint64_t newRequests;
        uint64_t firstSent;
        uint64_t reordered;
    };
    // The count is new requests less first NACKs sent, so 10 and 7 give 3. With 5 and 9 the
    // unsigned difference would wrap to a huge number, so the result has to stop at 0.
    for (const Case& c : {Case{10, 7, 3}, Case{7, 7, 0}, Case{5, 9, 0}, Case{0, 0, 0}})
    {
        RuxClientReceiverStatistics s;
        RuxClientReceiverStatisticsConstruct(&s);
        s.newNackRequests = c.newRequests;
        s.firstNacksSent = c.firstSent;
        EXPECT_EQ(RuxClientReceiverStatisticsGetReorderedCount(&s), c.reordered)
            << c.newRequests << " " << c.firstSent;
    }
    RuxClientReceiverStatistics s;
    RuxClientReceiverStatisticsConstruct(&s);
    s.classBytes[2] = 9;
    EXPECT_EQ(RuxClientReceiverStatisticsGetClassBytes(&s, 2), 9u);
    EXPECT_EQ(RuxClientReceiverStatisticsGetClassBytes(&s, 3), 0u);
}

TEST_F(ReceiverTest, ThirtyFramesASecondGiveTheCountsRatesAndFrameRate)
{
    RuxClientReceiver* r = Register(RUX_SOURCETYPE_VIDEO, 9);
    ASSERT_NE(r, nullptr);
    // 30 frames of two packets (1000 and 400 payload bytes) in one second of the test clock.
    for (uint16_t frame = 0; frame < 30; ++frame)
    {
        // 3000 ticks are one thirtieth of a second at 90000. Both packets of a frame carry the
        // same timestamp, which is why 60 packets make 30 frames.
        const uint32_t ts = 3000u * frame;
        Deliver(video, Fields().Seq(2 * frame).Pt(96).Ts(ts).Ssrc(9).Payload(Bytes(1000, 1)));
        Deliver(video, Fields().Seq(2 * frame + 1).Pt(96).Ts(ts).Ssrc(9).Payload(Bytes(400, 2)));
        clock.Advance(RuxTimeFromMilliseconds(1000) / 30);
    }
    // Thirty steps of 33333333 ns add up to 999999990 ns, just under a second, so the first packet
    // still counts in the rates.
    RuxClientReceiverStatistics s;
    ASSERT_TRUE(RuxClientMediaSessionGetReceiverStatistics(&session, 9, &s));
    EXPECT_EQ(s.packetsReceived, 60u);
    EXPECT_EQ(s.payloadBytesReceived, 30u * 1400);
    EXPECT_EQ(s.bytesReceived, 30u * (1400 + 2 * 12));
    EXPECT_EQ(s.packetRate, 60u);
    // The bit rate counts 28 bytes a packet beyond the 12-byte RTP header, which bytesReceived
    // leaves out: 30 * 1480 * 8 = 355200 bits, against 42720 bytes received.
    EXPECT_EQ(s.bitRate, 30u * (1400 + 2 * (12 + 28)) * 8);
    EXPECT_EQ(s.receivedFrameRate, 30u);
    // A second later, nothing new: the rates have gone, the counts stay.
    clock.AdvanceSeconds(1);
    ASSERT_TRUE(RuxClientMediaSessionGetReceiverStatistics(&session, 9, &s));
    EXPECT_EQ(s.packetsReceived, 60u);
    EXPECT_EQ(s.packetRate, 0u);
    EXPECT_EQ(s.bitRate, 0u);
    EXPECT_EQ(s.receivedFrameRate, 0u);
}

// ---- Audio energy ----

// The decoder of these tests turns every packet into a 160-sample PCM frame (none for sequence
// number 99: a decoder's empty block).
void DecodeToPcm(RuxDecoder* d, const RuxRtpHeader* header)
{
    std::vector<int16_t> samples(RuxRtpHeaderGetSequenceNumber(header) == 99 ? 0 : 160);
    // A square wave that starts at -3000. The tests rebuild the same samples to work out the level
    // they expect, so a change here has to be made there too.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>((i % 2 ? 1 : -1) * 3000);
    RuxPcmFrame pcm;
    ASSERT_TRUE(RuxPcmFrameConstruct(&pcm, 16, 8000, 1, RuxAllocatorGetDefault()));
    ASSERT_TRUE(RuxPcmFrameSetSamples(&pcm, static_cast<uint32_t>(samples.size()), samples.data()));
    RuxMediaFrame frame;
    ASSERT_TRUE(
        RuxMediaFrameConstruct(&frame, &pcm, 0, RUX_TIME_INFINITE, RuxAllocatorGetDefault()));
    // The frame and its samples are locals destructed right after this call, so whoever wants
    // something from them has to take it before the call returns.
    RuxDecoderProcessMedia(d, RuxMediaFrameGetFrameBase(&frame));
    RuxMediaFrameDestruct(&frame);
    RuxPcmFrameDestruct(&pcm);
}

struct FrameSeen
{
    bool hasVolume;
    int32_t volume;
    bool speech;
};
// Shared by the two energy tests, so each clears it before its first packet.
std::vector<FrameSeen> g_frames;

// Copies the values out of the frame instead of keeping its pointer. A frame that is not a media
// frame is passed over without an entry.
bool KeepFrame(RuxClientMediaSession*, uint32_t, void*, void*, uint32_t, RuxFrameBase* frame)
{
    RuxMediaFrame* m = RuxFrameBaseGetMediaFrame(frame);
    if (m)
        g_frames.push_back(
            {RuxMediaFrameHasVolume(m), RuxMediaFrameGetVolume(m), RuxMediaFrameGetSpeech(m)});
    return true;
}

TEST_F(ReceiverTest, TheEnergyExtensionGivesTheFrameItsLevelAndSpeechAndRanksTheSource)
{
    g_frames.clear();
    script.onPacket = DecodeToPcm;
    RuxClientMediaSessionSetMediaReceivedCallback(&session, KeepFrame);
    RuxClientReceiver* r = Register(RUX_SOURCETYPE_AUDIO, 0x77);
    ASSERT_NE(r, nullptr);
    // A source has no rank until an energy level has arrived for it. As the one audio source here,
    // it then becomes number 1.
    EXPECT_EQ(RuxClientReceiverGetEnergyRank(r), -1);
    // Energy element (ID 8, one byte): speech bit set, level 20 (-20 dBFS), then padding.
    const Bytes energy = {0x80, 0x80 | 20, 0x00, 0x00};
    // Profile 0xBEDE selects the one-byte element form: 0x80 is ID 8 in the high four bits and
    // length minus one, 0, in the low four. The data byte is 0x94, and two zero bytes fill the
    // 32-bit word.
    Deliver(audio, Fields().Seq(1).Pt(0).Ssrc(0x77).Ext(true).Profile(0xBEDE).Body(energy).Payload(
                       Bytes(160, 0xFF)));
    ASSERT_EQ(g_frames.size(), 1u);
    EXPECT_TRUE(g_frames[0].hasVolume);
    EXPECT_EQ(g_frames[0].volume, -20);
    EXPECT_TRUE(g_frames[0].speech);
    EXPECT_EQ(RuxClientReceiverGetSpeech(r), 1u);
    EXPECT_EQ(RuxClientReceiverGetEnergyRank(r), 1);
    // Without the extension the volume is measured on the samples and speech is set.
    Deliver(audio, Fields().Seq(2).Pt(0).Ssrc(0x77).Payload(Bytes(160, 0xFF)));
    ASSERT_EQ(g_frames.size(), 2u);
    std::vector<int16_t> samples(160);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>((i % 2 ? 1 : -1) * 3000);
    EXPECT_EQ(g_frames[1].volume, RuxVolumeAdjustGetVolume(samples.data(), 160, 1, true));
    EXPECT_TRUE(g_frames[1].speech);
    // An empty block has nothing to measure: it passes on without a volume (the level routine
    // would stop the program on it).
    Deliver(audio, Fields().Seq(99).Pt(0).Ssrc(0x77).Payload(Bytes(160, 0xFF)));
    ASSERT_EQ(g_frames.size(), 3u);
    EXPECT_FALSE(g_frames[2].hasVolume);
}

// Each packet's energy element gives its decoded frame the level the far end reported, in dB of
// full scale as a level measured on the samples would be, while the source's ranking energy is
// the smoothed linear power of those levels (10^((level + 96) / 10), the loudest step 95).
TEST_F(ReceiverTest, EachEnergyElementSetsItsFrameLevelWhileTheRankingEnergyIsSmoothed)
{
    g_frames.clear();
    script.onPacket = DecodeToPcm;
    RuxClientMediaSessionSetMediaReceivedCallback(&session, KeepFrame);
    RuxClientReceiver* r = Register(RUX_SOURCETYPE_AUDIO, 0x78);
    ASSERT_NE(r, nullptr);
    // What the decoded samples (a square wave of 3000) measure: the level their sender reports.
    std::vector<int16_t> samples(160);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>((i % 2 ? 1 : -1) * 3000);
    const int32_t measured = RuxVolumeAdjustGetVolume(samples.data(), 160, 1, true);
    // 3000 squared is 9000000, or 69.54 dB, floored to 69, so the level is -27. Stopping here on a
    // mismatch matters because a row below packs this value into the element's seven bits.
    ASSERT_EQ(measured, -96 + int32_t(std::floor(10 * std::log10(3000.0 * 3000.0))));
    struct Row
    {
        uint8_t element;  // the one data byte: bit 7 speech, bits 6..0 dB below full scale
        int32_t volume;
        bool speech;
    };
    const Row rows[] = {
        {0x80 | 20, -20, true},
        {0x05, -5, false},
        {uint8_t(0x80 | -measured), measured, true},
        {0x80, 0, true},
        {0x00 | 60, -60, false},
        {0x80 | 96, -96, true},
        // The element reaches 127 dB down; a frame's level ends at silence.
        {0x80 | 127, -96, true},
        {0x7F, -96, false},
    };
    uint64_t energy = 0;
    // The rows use sequence numbers 10 to 17, well clear of 99, for which the scripted decoder
    // gives an empty block.
    uint16_t seq = 10;
    for (const Row& row : rows)
    {
        const size_t before = g_frames.size();
        Deliver(audio, Fields()
                           .Seq(seq++)
                           .Pt(0)
                           .Ssrc(0x78)
                           .Ext(true)
                           .Profile(0xBEDE)
                           .Body(Bytes{0x80, row.element, 0x00, 0x00})
                           .Payload(Bytes(160, 0xFF)));
        // Exactly one new frame for the packet, so that back() below is this row's frame and not
        // an older one.
        ASSERT_EQ(g_frames.size(), before + 1) << int(row.element);
        EXPECT_TRUE(g_frames.back().hasVolume);
        EXPECT_EQ(g_frames.back().volume, row.volume) << int(row.element);
        EXPECT_EQ(g_frames.back().speech, row.speech) << int(row.element);
        const int32_t level = -int32_t(row.element & 0x7F);
        // Level 0 would give step 96 and is held at 95. Level -127 would give -31 and is held at
        // 0, whose power of 1 divided by 10 adds nothing.
        const int32_t step = std::clamp(level + 96, 0, 95);
        // The comparison is exact, so the order of the integer operations counts: 19 / 10 * 9 is
        // 9, but 19 * 9 / 10 is 17. The first row, step 76, gives 39810717 / 10 = 3981071. The
        // second, step 91, gives 398107 * 9 + 125892541 = 129475504.
        energy = energy / 10 * 9 + uint64_t(std::llround(std::pow(10.0, step / 10.0))) / 10;
        EXPECT_EQ(RuxClientReceiverGetEnergy(r), energy) << int(row.element);
    }
    EXPECT_EQ(RuxClientReceiverGetEnergyRank(r), 1);
}

// ---- Decoder choice ----

TEST_F(ReceiverTest, ANewPayloadTypeReplacesTheDecoderAndTheRepairTypesAreLookedUpAgain)
{
    cltest::Description::Codec h264{96, "H264", 90000};
    RuxTransportAddress rtp = Address(kLocalPortData);
    RuxTransportAddress rtcp = Address(kLocalPortData + 1);
    // Both types name the same codec, so a change of decoder between them can come only from the
    // payload type number. Each has its own RTX type, 98 for 96 and 99 for 97.
    cltest::Description d(RUX_SOURCETYPE_APPLICATION, &rtp, &rtcp, {h264, {97, "H264", 90000}});
    d.AddRtx(98, 90000, 96);
    d.AddRtx(99, 90000, 97);
    RuxTransportAddressDestruct(&rtp);
    RuxTransportAddressDestruct(&rtcp);
    RuxMediaConnection* data = RuxClientMediaSessionAddMediaConnection(&session, d.get());
    ASSERT_NE(data, nullptr);
    RuxMedia fec;
    RuxMediaConstructUlpFec(&fec, 100, 90000, RuxAllocatorGetDefault());
    // FEC is set for the source type and not for one payload type, so the lookup gives 100 before
    // and after the switch.
    ASSERT_TRUE(RuxClientMediaSessionSetMedia(&session, RUX_SOURCETYPE_APPLICATION, &fec));
    RuxMediaDestruct(&fec);

    RuxClientReceiver* r = Register(RUX_SOURCETYPE_APPLICATION, 5);
    ASSERT_NE(r, nullptr);
    // Which RTX type applies depends on the media type in use, and that is unknown until the first
    // packet.
    EXPECT_EQ(RuxClientReceiverGetRtxPayloadType(r), RUX_CLIENT_RECEIVER_NO_PAYLOAD_TYPE);
    LogCapture log("info");
    Deliver(data, Fields().Seq(1).Pt(96).Ssrc(5));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Created H264 decoder for source 5"), 1u);
    EXPECT_EQ(RuxClientReceiverGetRtxPayloadType(r), 98u);
    EXPECT_EQ(RuxClientReceiverGetFecPayloadType(r), 100u);
    Deliver(data, Fields().Seq(2).Pt(96).Ssrc(5));
    // A second packet of the same type keeps the decoder, so the owner hears nothing new.
    EXPECT_EQ(owner.Events(), std::vector<std::string>{"decoder created 5"});
    Deliver(data, Fields().Seq(3).Pt(97).Ssrc(5));
    // The owner is told of the loss before the replacement, while the plug-in's own events below
    // run the other way round. The two orders are separate promises.
    EXPECT_EQ(owner.Events(), (std::vector<std::string>{"decoder created 5", "decoder destroyed 5",
                                                        "decoder created 5"}));
    EXPECT_EQ(RuxClientReceiverGetRtxPayloadType(r), 99u);
    EXPECT_EQ(RuxClientReceiverGetFecPayloadType(r), 100u);
    // The plug-in builds the new decoder before the old one is given up.
    EXPECT_EQ(script.Events(),
              (std::vector<std::string>{"create 5 96", "create 5 97", "destroy 5"}));
    // A payload type the local list does not have: no decoder, the current one stays.
    Deliver(data, Fields().Seq(4).Pt(111).Ssrc(5));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Received unexpected payload type 111 from source 5"), 1u);
    EXPECT_EQ(owner.Events().size(), 3u);
    // The packets with sequence numbers 1 to 3 reached a decoder. The one with type 111 was
    // refused before it got that far.
    EXPECT_EQ(script.Packets().size(), 3u);
}
}  // namespace
