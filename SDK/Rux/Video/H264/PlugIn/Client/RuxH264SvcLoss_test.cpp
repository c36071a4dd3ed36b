// Our encoder plug-in feeding our decoder plug-in over an in-memory RTP path that loses 5 % of
// the packets at random (seeded). What the decoder asks for is answered the way a sender would:
// a NACK from a 1024-packet cache of the packets sent, a FIR with an intra frame. Every picture
// the encoder keeps as a reference (a slice with nal_ref_idc > 0, ITU-T H.264 7.4.1) must be
// shown, equal to the encoder's own reconstruction of it.
//
// The run is on a test clock that moves 40 ms a frame, the pace of the camera that SendImage
// stands for. On the real clock a slow machine (sanitizers, a loaded CI host) feeds the frames at
// a few per second, and both ends then rightly act on that: the encoder plug-in measures the
// incoming frame rate and codes fewer temporal levels with more bits per frame (other packets,
// other losses), and the receive cache drops packets above TL0 that waited longer than their
// level's packet age. What reaches the decoder would then depend on the machine, not the seed.
// The time-based display rules stay off, as in the ffmpeg test; they and the packet age have
// their own tests on the test clock.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "RuxH264PlugIn.h"
#include "RuxH264PlugInTesting.h"
#include "RuxH264SvcDecoderPlugIn.h"
#include "RuxH264SvcEncoderPlugIn.h"
#include "RuxH264SvcEncoderPlugInInternal_.h"
#include "RuxMallocAllocator.h"
#include "RuxRtpPacketCache.h"
#include "RuxSvcDecoderTesting.h"
#include "RuxTestClock.h"
#include "RuxVideoFrame.h"
#include "RuxYuv420Image.h"

namespace
{
using plugintest::Bytes;
using plugintest::NalsOf;

constexpr uint32_t kWidth = 352;
constexpr uint32_t kHeight = 288;
constexpr uint32_t kFrames = 40;
constexpr uint32_t kCacheSize = 1024;
constexpr double kLoss = 0.05;
constexpr uint64_t kFramePeriodMs = 40;  // SendImage's camera: 25 frames per second

// Rows of the visible w x h window of a plane, one after the other.
void AppendPlane(Bytes* out, const uint8_t* start, uint64_t pitch, uint64_t w, uint64_t h)
{
    for (uint64_t row = 0; row < h; ++row)
        out->insert(out->end(), start + row * pitch, start + row * pitch + w);
}

// The receiving end: the recording receiver with NACK, FIR and display wired to this path.
// NACKs and FIRs may come from the decoder's own thread, so they are only queued here and
// answered by the test's thread between packets, as a sender's thread would.
struct LossReceiver
{
    RuxRecordingReceiver recording;
    RuxClientReceiverServices services;
    std::mutex mutex;
    std::vector<uint16_t> nacks;     // asked, not yet answered
    std::set<uint16_t> outstanding;  // asked and not withdrawn
    size_t nacksAsked = 0;
    size_t firs = 0;  // not yet answered
    size_t firsAsked = 0;
    std::map<uint32_t, Bytes> shown;  // non-interpolated pictures by RTP timestamp

    LossReceiver()
    {
        current = this;
        services = *recording.base.services;
        services.processMedia = Show;
        services.sendNack = Nack;
        services.clearNack = ClearNack;
        services.isSendingNack = IsSendingNack;
        services.sendFir = Fir;
        services.getElapsedTime = ElapsedIsTimestamp;
        recording.base.services = &services;
    }
    // The one receiver of the running test (the service table has no user data of its own).
    static inline LossReceiver* current = nullptr;
    static LossReceiver* Of(RuxClientReceiver*) { return current; }
    ~LossReceiver() { current = nullptr; }

    static bool Show(RuxClientReceiver* r, RuxFrameBase* base)
    {
        auto* frame = reinterpret_cast<RuxVideoFrame*>(base);
        if (!RuxVideoFrameGetInterpolated(frame))
        {
            const auto* image = static_cast<const RuxYuv420Image*>(RuxVideoFrameGetData(frame));
            const uint64_t w = RuxYuv420ImageGetWidth(image);
            const uint64_t h = RuxYuv420ImageGetHeight(image);
            Bytes packed;
            AppendPlane(&packed, RuxYuv420ImageGetStartPixelY(image),
                        RuxYuv420ImageGetPitchY(image), w, h);
            AppendPlane(&packed, RuxYuv420ImageGetStartPixelU(image),
                        RuxYuv420ImageGetPitchU(image), w / 2, h / 2);
            AppendPlane(&packed, RuxYuv420ImageGetStartPixelV(image),
                        RuxYuv420ImageGetPitchV(image), w / 2, h / 2);
            std::lock_guard<std::mutex> lock(Of(r)->mutex);
            Of(r)->shown[static_cast<uint32_t>(RuxVideoFrameGetCaptureTime(frame))] =
                std::move(packed);
        }
        return RuxRecordingReceiver::ProcessMedia(r, base);
    }
    static bool Nack(RuxClientReceiver* r, uint16_t seq)
    {
        std::lock_guard<std::mutex> lock(Of(r)->mutex);
        Of(r)->nacks.push_back(seq);
        Of(r)->outstanding.insert(seq);
        ++Of(r)->nacksAsked;
        return true;
    }
    static bool ClearNack(RuxClientReceiver* r, uint16_t seq)
    {
        std::lock_guard<std::mutex> lock(Of(r)->mutex);
        return Of(r)->outstanding.erase(seq) != 0;
    }
    static bool IsSendingNack(RuxClientReceiver* r, uint16_t seq)
    {
        std::lock_guard<std::mutex> lock(Of(r)->mutex);
        return Of(r)->outstanding.count(seq) != 0;
    }
    static void Fir(RuxClientReceiver* r)
    {
        std::lock_guard<std::mutex> lock(Of(r)->mutex);
        ++Of(r)->firs;
        ++Of(r)->firsAsked;
    }
    static RuxTime ElapsedIsTimestamp(RuxClientReceiver*, uint32_t ts, uint32_t) { return ts; }
};

// The encoder's top-layer reconstruction of each coded frame, by the frame's index.
struct Reconstructions
{
    uint32_t frame = 0;  // index of the frame being coded
    std::map<uint32_t, Bytes> byFrame;

    static void Hook(void* userData, uint32_t, const RuxH264Picture* picture)
    {
        auto* self = static_cast<Reconstructions*>(userData);
        // Layers come bottom up, so the last one of a frame is its top layer; a lower layer of a
        // stream the test did not ask for is no picture of the camera's size.
        if (picture->width != kWidth || picture->height != kHeight)
            return;
        Bytes& out = self->byFrame[self->frame];
        out.clear();
        AppendPlane(&out, picture->lumaStart, picture->lumaPitch, kWidth, kHeight);
        for (const uint8_t* chroma : picture->chromaStart)
            AppendPlane(&out, chroma, picture->chromaPitch, kWidth / 2, kHeight / 2);
    }
};

// What the payloads of a frame say of it: a slice NAL unit (1, 5 or 20) with nal_ref_idc > 0
// makes it a reference (ITU-T H.264 7.4.1); temporal_id is the top three bits of the third
// extension byte of a prefix or SVC NAL unit (G.7.3.1.1).
struct FrameKind
{
    bool reference = false;
    uint32_t temporalId = 7;
    std::set<int> nalTypes;
};
void Classify(const Bytes& payload, FrameKind* kind)
{
    for (const Bytes& nal : NalsOf(payload))
    {
        const int type = nal[0] & 0x1F;
        kind->nalTypes.insert(type);
        if ((type == 1 || type == 5 || type == 20) && (nal[0] & 0x60) != 0)
            kind->reference = true;
        if ((type == 14 || type == 20) && nal.size() >= 4)
            kind->temporalId = std::min<uint32_t>(kind->temporalId, nal[3] >> 5);
    }
}

// A picture that moves and has texture, so that motion search and residuals have work: a
// diagonal ramp drifting right and a bright square crossing it.
void Paint(RuxYuv420Image* image, uint32_t frame)
{
    RuxPlane* planes[3] = {&image->y, &image->u, &image->v};
    for (uint32_t p = 0; p < 3; ++p)
    {
        const uint32_t w = p ? kWidth / 2 : kWidth;
        const uint32_t h = p ? kHeight / 2 : kHeight;
        const uint32_t scale = p ? 2 : 1;
        const uint64_t pitch = RuxPlaneGetPitch(planes[p]);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
            {
                const uint32_t sx = x * scale + 5 * frame;
                const uint32_t sy = y * scale;
                const bool square = sx % 160 < 48 && (sy + 2 * frame) % 120 < 40;
                const uint32_t luma = square ? 235 : (sx + 3 * sy) % 200 + 16;
                planes[p]->startPixel[y * pitch + x] =
                    static_cast<uint8_t>(p == 0 ? luma : 96 + 40 * p + (square ? 30 : sx / 16));
            }
    }
}

class EncoderToDecoderLoss : public plugintest::PlugInFixture
{
protected:
    EncoderToDecoderLoss() { allocator_ = RuxMallocAllocatorGetDefault(); }

    void SetUp() override
    {
        PlugInFixture::SetUp();
        ASSERT_TRUE(RuxPacketCacheInitialize());
        packetCacheUp_ = true;
        ASSERT_NE(RuxRtpPacketCacheConstruct(&cache_, kCacheSize, allocator_), nullptr);
        cacheBuilt_ = true;
        RuxH264PlugInSetClockRateCheck(false);
        RuxH264PlugInSetMaxDisplayLag(RUX_SOURCETYPE_VIDEO, RUX_TIME_INFINITE);
    }
    void BeforeUninitialize() override
    {
        if (decoder_)
            RuxH264SvcDecoderPlugInGetOps()->destroy(decoder_);
        decoder_ = nullptr;
        if (cacheBuilt_)
            RuxRtpPacketCacheDestruct(&cache_);
        cacheBuilt_ = false;
        if (packetCacheUp_)
            RuxPacketCacheUninitialize();
        packetCacheUp_ = false;
        RuxH264PlugInSetClockRateCheck(true);
        RuxH264PlugInSetMaxDisplayLag(RUX_SOURCETYPE_VIDEO, kVideoLag);
    }
    static constexpr RuxTime kVideoLag = 350000000;

    // An encoder of one 352 x 288 spatial layer (its temporal layers as configured by default) for
    // the codec and a decoder for the same codec.
    void Build(const char* codec = "H264-SVC")
    {
        Make(codec);
        ASSERT_NE(p_, nullptr);
        RuxH264SvcEncoderPlugInSetSynchronous(p_, 1);
        sender_.sentBytes = 1;
        ConfigureOneLayer(kWidth, kHeight, 1);
        RuxH264EncoderSetReconstructionHook_(&p_->encoder, Reconstructions::Hook, &recon_);

        receiver_.recording.source = &source_;
        decoder_ = RuxH264SvcDecoderPlugInGetOps()->create(
            &source_, &codec_, receiver_.recording.Get(), nullptr, allocator_);
        ASSERT_NE(decoder_, nullptr);
        EXPECT_EQ(RuxH264SvcDecoderPlugInGetOps()->getPacketCacheSize(decoder_),
                  std::string(codec) == "H264" ? 0u : kCacheSize);
    }

    void Deliver(const RuxRtpHeader* header, RuxMediaPayload* payload)
    {
        EXPECT_TRUE(RuxH264SvcDecoderPlugInGetOps()->receivePacket(decoder_, header, payload));
    }

    // Answers what the decoder asked since the last call: each NACK the encoder plug-in agrees
    // to with the cached packet (the receiver counts it received before the plug-in sees it),
    // each FIR by asking the encoder for intra.
    void Answer()
    {
        std::vector<uint16_t> nacks;
        size_t firs = 0;
        {
            std::lock_guard<std::mutex> lock(receiver_.mutex);
            nacks.swap(receiver_.nacks);
            firs = receiver_.firs;
            receiver_.firs = 0;
        }
        if (firs)
            RuxH264SvcEncoderPlugInGetOps()->processFir(encoder_);
        for (uint16_t seq : nacks)
        {
            if (!RuxH264SvcEncoderPlugInGetOps()->processNack(encoder_, seq))
                continue;
            RuxRtpPacketCacheEntry* entry = RuxRtpPacketCacheGetEntry(&cache_, seq);
            if (!entry || !RuxRtpPacketCacheEntryHasPayload(entry))
                continue;
            {
                std::lock_guard<std::mutex> lock(receiver_.mutex);
                receiver_.outstanding.erase(seq);
            }
            ++retransmitted_;
            unrecovered_[RuxRtpHeaderGetTimestamp(RuxRtpPacketCacheEntryGetHeader(entry))].erase(
                seq);
            Deliver(RuxRtpPacketCacheEntryGetHeader(entry),
                    RuxRtpPacketCacheEntryGetPayload(entry));
        }
    }

    // Puts the payloads the encoder sent since the last call on the path: RTP headers with the
    // next sequence numbers and the plug-in's timestamps, stored in the cache, then lost or
    // delivered. Answers the RTP timestamp of the frame and what kind of frame it is.
    std::pair<uint32_t, FrameKind> Transmit()
    {
        const std::vector<RuxRecordedPayload> payloads = sender_.Payloads();
        FrameKind kind;
        for (size_t i = taken_; i < payloads.size(); ++i)
        {
            const RuxRecordedPayload& sent = payloads[i];
            timestamp_ += sent.info.timestampIncrement;
            Classify(sent.bytes, &kind);
            svctest::TestPacket packet(seq_, timestamp_, sent.bytes);
            RuxRtpHeaderSetPayloadType(&packet.header, 96);
            RuxRtpHeaderSetSsrc(&packet.header, 0x5A5A0002);
            RuxRtpHeaderSetMarker(&packet.header, sent.info.marker);
            EXPECT_TRUE(RuxRtpPacketCacheAddEntry(&cache_, &packet.header, &packet.payload, true,
                                                  seq_ == kFirstSeq));
            ++seq_;
            if (loss_(random_) < lossRate_)
            {
                ++lost_;
                unrecovered_[timestamp_].insert(static_cast<uint16_t>(seq_ - 1));
            }
            else
                Deliver(&packet.header, &packet.payload);
            Answer();
        }
        taken_ = payloads.size();
        return {timestamp_, kind};
    }

    // Codes and transmits kFrames moving pictures, one a camera period apart; answers, by RTP
    // timestamp, the index of each frame the encoder coded and what kind of frame it is.
    void Run(std::map<uint32_t, uint32_t>* frameOfTimestamp, std::map<uint32_t, FrameKind>* kinds)
    {
        RuxSvcDecoder* svc = &RuxH264SvcDecoderPlugInFromDecoder(decoder_)->baseSvcDecoder;
        RuxAllocator* a = allocator_;
        RuxYuv420Image image;
        ASSERT_TRUE(RuxYuv420ImageConstruct(&image, kWidth, kHeight, a, a));
        for (uint32_t i = 0; i < kFrames; ++i)
        {
            if (i > 0)
                clock_.AdvanceMilliseconds(kFramePeriodMs);
            ASSERT_TRUE(RuxYuv420ImageMakeExclusive(&image));
            Paint(&image, i);
            recon_.frame = i;
            SendImage(&image, i);
            const size_t before = taken_;
            const auto [ts, kind] = Transmit();
            if (taken_ == before)
                continue;  // the encoder skipped the frame
            (*frameOfTimestamp)[ts] = i;
            (*kinds)[ts] = kind;
            // Requests made on the decoder's thread are answered before the next frame.
            ASSERT_TRUE(svctest::WaitDecoderIdle(svc));
            Answer();
            ASSERT_TRUE(svctest::WaitDecoderIdle(svc));
        }
        RuxYuv420ImageDestruct(&image);
    }

    static constexpr uint16_t kFirstSeq = 65500;  // the run crosses 65535 -> 0
    RuxTestClock clock_;  // before the plug-ins start and after they stopped
    LossReceiver receiver_;
    Reconstructions recon_;
    RuxDecoder* decoder_ = nullptr;
    RuxRtpPacketCache cache_{};
    bool cacheBuilt_ = false;
    bool packetCacheUp_ = false;
    std::mt19937 random_{20260417};
    std::uniform_real_distribution<double> loss_{0.0, 1.0};
    double lossRate_ = kLoss;
    size_t taken_ = 0;
    uint16_t seq_ = kFirstSeq;
    uint32_t timestamp_ = 3000000;
    size_t lost_ = 0;
    size_t retransmitted_ = 0;
    std::map<uint32_t, std::set<uint16_t>> unrecovered_;  // lost, not retransmitted, by timestamp
};

// The packet tracker asks again only for packets a TL0 frame may need (a lost packet of a
// higher temporal level costs that level until the next frame below it). So every TL0 picture
// must come out, and every other picture whose packets all arrived and whose references were
// shown; every reference shown is the encoder's reconstruction.
TEST_F(EncoderToDecoderLoss, EveryTl0PictureAndEveryReferenceShownIsTheEncodersReconstruction)
{
    Build();
    ASSERT_NE(decoder_, nullptr);
    std::map<uint32_t, uint32_t> frameOfTimestamp;
    std::map<uint32_t, FrameKind> kinds;  // by RTP timestamp
    Run(&frameOfTimestamp, &kinds);
    if (HasFatalFailure())
        return;

    std::lock_guard<std::mutex> lock(receiver_.mutex);
    SCOPED_TRACE(::testing::Message()
                 << lost_ << " lost, " << receiver_.nacksAsked << " NACKs, " << retransmitted_
                 << " retransmitted, " << receiver_.firsAsked << " FIRs, " << receiver_.shown.size()
                 << " shown of " << kinds.size());
    // The path did lose packets, TL0 ones among them, and the decoder got those back.
    EXPECT_GT(lost_, 0u);
    EXPECT_GT(retransmitted_, 0u);
    size_t tl0 = 0;
    size_t referencesShown = 0;
    size_t othersShown = 0;
    std::set<uint32_t> levels;
    std::set<uint32_t> levelsShown;
    // A picture above TL0 predicts from pictures of its own group, the latest TL0 picture and the
    // references after it, so it can be shown when those were.
    bool groupShown = true;
    for (const auto& [ts, kind] : kinds)
    {
        const uint32_t k = frameOfTimestamp[ts];
        SCOPED_TRACE(::testing::Message()
                     << "frame " << k << " timestamp " << ts << " T" << kind.temporalId);
        ASSERT_EQ(recon_.byFrame.count(k), 1u);
        const auto shown = receiver_.shown.find(ts);
        const bool isShown = shown != receiver_.shown.end();
        levels.insert(kind.temporalId);
        if (isShown)
            levelsShown.insert(kind.temporalId);
        if (kind.temporalId == 0)
        {
            ++tl0;
            groupShown = true;
            EXPECT_TRUE(kind.reference);
            EXPECT_TRUE(isShown) << "a TL0 picture was not shown";
        }
        else if (unrecovered_[ts].empty() && groupShown)
        {
            EXPECT_TRUE(isShown) << "a picture that arrived whole, its references shown, was not "
                                    "shown";
        }
        // The encoder finishes only what it keeps: a picture no one references is handed to the
        // hook before its deferred deblocking, so only references are compared.
        if (kind.reference && isShown)
        {
            ++referencesShown;
            EXPECT_TRUE(shown->second == recon_.byFrame[k]);
        }
        else if (isShown)
            ++othersShown;
        if (kind.reference && !isShown)
            groupShown = false;
    }
    EXPECT_GE(tl0, kFrames / 8);
    // References above TL0 were compared too, non-reference pictures were shown, and so were
    // pictures of every level the encoder coded.
    EXPECT_GT(referencesShown, tl0 + 4);
    EXPECT_GT(othersShown, 4u);
    EXPECT_EQ(levelsShown, levels);
}

// A far end that offers plain "H264" gets plain H.264 it can decode whole: after the operating
// mode the application sets for every camera (medium scalability, which in SVC mode adds a
// spatial layer and temporal levels), the encoder in AVC mode still codes one layer with no SVC
// NAL units, and the decoder made for "H264" shows every picture, each reference equal to the
// encoder's reconstruction of it.
TEST_F(EncoderToDecoderLoss, AnAvcStreamAfterAnOperatingModeIsShownWhole)
{
    lossRate_ = 0;
    Build("H264");
    ASSERT_NE(decoder_, nullptr);
    RuxH264OperatingMode mode;
    RuxH264OperatingModeConstructDefault(&mode);
    ASSERT_TRUE(RuxH264SvcEncoderPlugInSetOperatingMode(p_, &mode));
    std::map<uint32_t, uint32_t> frameOfTimestamp;
    std::map<uint32_t, FrameKind> kinds;  // by RTP timestamp
    Run(&frameOfTimestamp, &kinds);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(RuxH264EncoderGetNumSLyrs(&p_->encoder), 1u);
    std::lock_guard<std::mutex> lock(receiver_.mutex);
    EXPECT_EQ(receiver_.firsAsked, 0u);
    ASSERT_GE(kinds.size(), kFrames - 2);
    EXPECT_EQ(receiver_.shown.size(), kinds.size());
    size_t referencesCompared = 0;
    for (const auto& [ts, kind] : kinds)
    {
        const uint32_t k = frameOfTimestamp[ts];
        SCOPED_TRACE(::testing::Message() << "frame " << k << " timestamp " << ts);
        // Slices, SEI and parameter sets of plain H.264 only (ITU-T H.264 table 7-1).
        for (const int type : kind.nalTypes)
            EXPECT_TRUE(type == 1 || type == 5 || type == 6 || type == 7 || type == 8) << type;
        const auto shown = receiver_.shown.find(ts);
        EXPECT_NE(shown, receiver_.shown.end()) << "not shown";
        if (shown == receiver_.shown.end() || !kind.reference)
            continue;
        ++referencesCompared;
        ASSERT_EQ(recon_.byFrame.count(k), 1u);
        EXPECT_TRUE(shown->second == recon_.byFrame[k]);
    }
    EXPECT_GT(referencesCompared, kinds.size() / 2);
}
}  // namespace
